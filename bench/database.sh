#!/bin/sh
# Records 100,000 compared items into a new file-list database with
# RecordFileItem and inserts the same rows with one plain prepared statement
# in one transaction, and prints both times and their ratio. Builds a Release
# tree in build/bench.
# Usage: bench/database.sh [ITEMS]   (default 100000)
# BENCH_BUILD names another build folder (default build/bench).
set -eu

ITEMS=${1:-100000}
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}

cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
  -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target database_bench >/dev/null

"$BUILD/bench/database_bench" "$ITEMS"
