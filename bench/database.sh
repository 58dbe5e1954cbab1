#!/bin/sh
# Records 100,000 compared items into a new file-list database with
# RecordFileItem and inserts the same rows with one plain prepared statement
# in one transaction, then looks every recorded item up as a run's listing
# does (ReadEntryOfListing) beside one plain query over the same rows, and
# prints the times and both ratios. Builds a Release tree in build/bench.
# Usage: bench/database.sh [ITEMS]   (default 100000)
# BENCH_BUILD names another build folder (default build/bench).
set -eu

ITEMS=${1:-100000}
. "$(dirname "$0")/build.sh"
bench_build database_bench

"$BUILD/bench/database_bench" "$ITEMS"
