#!/bin/sh
# Lists a tree of 100,000 files through the local folder traverser and with
# find(1), and prints both times. Builds a Release tree in build/bench.
# Usage: bench/traverse.sh [FILES] [RUNS]   (defaults 100000 and 3)
# BENCH_BUILD names another build folder (default build/bench).
set -eu

FILES=${1:-100000}
RUNS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}

cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
  -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" --target traverse_bench >/dev/null

TREE=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench.XXXXXX")
trap 'rm -rf "$TREE"' EXIT INT TERM

# 100 folders of 10 subfolders, files spread evenly over the subfolders.
PER=$(( (FILES + 999) / 1000 ))
echo "making $FILES files in $TREE ..."
made=0
d=0
while [ "$d" -lt 100 ] && [ "$made" -lt "$FILES" ]; do
  s=0
  while [ "$s" -lt 10 ] && [ "$made" -lt "$FILES" ]; do
    dir="$TREE/d$d/s$s"
    mkdir -p "$dir"
    n=$PER
    [ $((made + n)) -gt "$FILES" ] && n=$((FILES - made))
    (cd "$dir" && seq -f "file%05g.dat" 1 "$n" | xargs touch)
    made=$((made + n))
    s=$((s + 1))
  done
  d=$((d + 1))
done

"$BUILD/bench/traverse_bench" "$TREE" "$RUNS"

best=""
i=0
while [ "$i" -lt "$RUNS" ]; do
  start=$(date +%s.%N)
  items=$(find "$TREE" -mindepth 1 | wc -l)
  end=$(date +%s.%N)
  t=$(awk "BEGIN { print $end - $start }")
  if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  i=$((i + 1))
done
printf "find:      %d items best of %d runs: %.3f s\n" "$items" "$RUNS" "$best"
