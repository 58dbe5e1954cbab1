#!/bin/sh
# GET and PUT of a large body over loopback, plain and TLS, by THTTPSend and
# by curl(1) on the same server in one run; prints times, ratios and the
# client's heap growth. Builds a Release tree in build/bench.
# Usage: bench/http_transfer.sh [MIB] [RUNS]   (defaults 1024 and 3)
# BENCH_BUILD names another build folder (default build/bench).
set -eu

. "$(dirname "$0")/build.sh"
bench_build http_transfer_bench

"$BUILD/bench/http_transfer_bench" "${1:-1024}" "${2:-3}"
