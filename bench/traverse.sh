#!/bin/sh
# Lists one tree of 100,000 files through the local folder traverser, with a
# bare readdir+statx walk (built with the benchmark) and with
# find DIR -printf '%s %T@\n', and prints the times and their ratios. With
# strace at hand it also counts the traverser's system calls per item.
# Builds a Release tree in build/bench.
# Usage: bench/traverse.sh [FILES] [RUNS]   (defaults 100000 and 5)
# BENCH_BUILD and BENCH_TREE as bench/common.sh says.
set -eu

FILES=${1:-100000}
RUNS=${2:-5}
. "$(dirname "$0")/common.sh"

BENCH="$BUILD/bench/traverse_bench"

# Warm the cache, then time everything on the same tree.
find "$TREE" >/dev/null
OUT=$("$BENCH" "$TREE" "$RUNS")
value() { echo "$OUT" | awk -v k="$1" '$1 == k { print $2 }'; }

best=""
i=0
while [ "$i" -lt "$RUNS" ]; do
  start=$(date +%s.%N)
  find "$TREE" -printf '%s %T@\n' >/dev/null
  end=$(date +%s.%N)
  t=$(awk "BEGIN { print $end - $start }")
  if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  i=$((i + 1))
done

items=$(value items)
bare=$(value bare)
trav=$(value traverser)
meta=$(value traverser-metadata)
echo "tree: $items items ($(value folders) folders), best of $RUNS runs"
awk -v b="$bare" -v t="$trav" -v m="$meta" -v f="$best" 'BEGIN {
  printf "bare readdir+statx walk      %8.3f s\n", b
  printf "find -printf                 %8.3f s   %5.2fx bare\n", f, f / b
  printf "traverser                    %8.3f s   %5.2fx bare   %5.2fx find\n", t, t / b, t / f
  printf "traverser, metadata listed   %8.3f s   %5.2fx bare   %5.2fx find\n", m, m / b, m / f
}'
echo "traverser heap allocations per item: $(value allocations-per-item)"

if command -v strace >/dev/null 2>&1; then
  calls=$(strace -f -c -o /dev/stdout "$BENCH" --once "$TREE" 2>/dev/null | awk '$NF == "total" { print $4 }')
  [ -n "$calls" ] && awk -v c="$calls" -v n="$items" 'BEGIN { printf "traverser system calls per item: %.2f\n", c / n }'
fi
