#!/bin/sh
# Prepares a two-way profile over two identical trees of 100,000 files (the
# layout of bench/traverse.sh) as an attended run, and prints its time beside
# two find walks of the same trees (one per side), with the ratio, and the
# peak heap above the start per compared row. Targets: at most 1.3 times the
# two walks, at most 300 bytes per compared row. The preparation includes the
# move search, the decision passes and the preview. Last, 5,000 files are
# renamed and 5,000 moved on the right and the time of that preparation is
# printed (no target).
# Usage: bench/prepare.sh [FILES] [RUNS]   (defaults 100000 and 3)
# BENCH_BUILD as bench/common.sh says; BENCH_TREE is not used.
set -eu

FILES=${1:-100000}
RUNS=${2:-3}
unset BENCH_TREE
. "$(dirname "$0")/common.sh"
bench_build prepare_bench

RIGHT="$WORK/right"
"$BUILD/bench/traverse_bench" --make "$RIGHT" "$FILES"
find "$TREE" "$RIGHT" >/dev/null

best_find=""
best_prep=""
bytes=""
rows=""
i=0
while [ "$i" -lt "$RUNS" ]; do
  start=$(date +%s.%N)
  find "$TREE" -printf '%s %T@\n' >/dev/null
  find "$RIGHT" -printf '%s %T@\n' >/dev/null
  end=$(date +%s.%N)
  t=$(awk "BEGIN { print $end - $start }")
  if [ -z "$best_find" ] || awk "BEGIN { exit !($t < $best_find) }"; then best_find=$t; fi
  OUT=$("$BUILD/bench/prepare_bench" "$TREE" "$RIGHT")
  p=$(echo "$OUT" | awk '$1 == "seconds" { print $2 }')
  rows=$(echo "$OUT" | awk '$1 == "rows" { print $2 }')
  bytes=$(echo "$OUT" | awk '$1 == "bytes-per-row" { print $2 }')
  if [ -z "$best_prep" ] || awk "BEGIN { exit !($p < $best_prep) }"; then best_prep=$p; fi
  i=$((i + 1))
done

echo "two trees of $FILES files, $rows compared rows, best of $RUNS runs"
awk -v f="$best_find" -v p="$best_prep" -v b="$bytes" 'BEGIN {
  printf "two find walks        %8.3f s\n", f
  printf "BuildFileList         %8.3f s   %5.2fx the two walks (target 1.30)\n", p, p / f
  printf "peak heap per row     %8.1f bytes (target 300)\n", b
}'

# Renamed and moved files on one side: the move search and the rename pass
# on a list with thousands of one-sided rows.
mkdir -p "$RIGHT/moved"
find "$RIGHT" -name '*.dat' | head -10000 | awk -v r="$RIGHT" '
  NR <= 5000 { printf "%s\n%s.renamed\n", $0, $0; next }
  { n = split($0, p, "/"); printf "%s\n%s/moved/%s_%s/%s\n", $0, r, p[n - 2], p[n - 1], p[n] }' |
  while read -r from && read -r to; do mkdir -p "${to%/*}" && mv "$from" "$to"; done
OUT=$("$BUILD/bench/prepare_bench" "$TREE" "$RIGHT" --moves)
m=$(echo "$OUT" | awk '$1 == "seconds" { print $2 }')
printf "5,000 renamed and 5,000 moved on the right: %8.3f s (no target)\n" "$m"
