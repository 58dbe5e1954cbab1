#!/bin/sh
# Builds a compared list of about a million rows from one real tree of
# 100,000 files listed ten times under different folder names, and prints the
# peak heap bytes per row and whether a run would split such a job into parts
# under the default memory limit. Builds a Release tree in build/bench.
# Usage: bench/rows.sh [FILES] [COPIES]   (defaults 100000 and 10)
# BENCH_BUILD and BENCH_TREE as bench/common.sh says.
set -eu

FILES=${1:-100000}
COPIES=${2:-10}
. "$(dirname "$0")/common.sh"

OUT=$("$BUILD/bench/list_rows_bench" "$TREE" "$COPIES")
value() { echo "$OUT" | awk -v k="$1" '$1 == k { print $2 }'; }
echo "compared list: $(value rows) rows ($COPIES listings of the tree), $(value row-size) bytes per row object"
echo "peak heap: $(value heap-peak) bytes, $(value peak-bytes-per-row) bytes per row"
echo "memory estimate of the run: $(value estimate) bytes; split into job parts at 500,000,000: $(value split-under-default-limit)"
