#!/bin/sh
# GET and PUT of a large body over loopback, plain and TLS, by THTTPSend and
# by curl(1) on the same server in one run; prints times, ratios and the
# client's heap growth. Builds a Release tree in build/bench.
# Usage: bench/http_transfer.sh [MIB] [RUNS]   (defaults 1024 and 3)
# BENCH_BUILD names another build folder (default build/bench).
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}

cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
  -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target http_transfer_bench >/dev/null

"$BUILD/bench/http_transfer_bench" "${1:-1024}" "${2:-3}"
