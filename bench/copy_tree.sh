#!/bin/sh
# Copies a tree of many files (100,000 files, 3.2 GB by default) through the
# engine's copier (FileCopy, one copier) and with cp -a on the same file
# system in the same run, and prints the best times and their ratio. The
# copier syncs each file's data before renaming it into place, so cp -a is
# timed alone and followed by sync(1) too. Builds a Release tree in
# build/bench.
# Usage: bench/copy_tree.sh [FILES] [MIB] [RUNS]   (defaults 100000 3277 3)
# BENCH_BUILD names another build folder; BENCH_DIR the folder for the trees
# (default: a new folder under TMPDIR or /tmp).
set -eu

FILES=${1:-100000}
MIB=${2:-3277}
RUNS=${3:-3}
. "$(dirname "$0")/build.sh"
bench_build copy_tree_bench
BENCH="$BUILD/bench/copy_tree_bench"

if [ -n "${BENCH_DIR:-}" ]; then
  WORK=$BENCH_DIR
  trap 'rm -rf "$WORK/source" "$WORK/copy"' EXIT INT TERM
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT INT TERM
fi
SRC="$WORK/source"
DST="$WORK/copy"
echo "making $FILES files of $MIB MiB in all in $WORK ..."
"$BENCH" make "$SRC" "$FILES" "$MIB"

bench_clear() { rm -rf "$DST" && sync; }

cp_sync() { cp -a "$SRC" "$DST" && sync; }

t_copy=$(best "$BENCH" copy "$SRC" "$DST")
diff -r "$SRC" "$DST" >/dev/null || { echo "FileCopy: the copy differs from the source" >&2; exit 1; }
t_cp=$(best cp -a "$SRC" "$DST")
t_cp_sync=$(best cp_sync)

printf "tree: %d files, %d MiB, best of %d runs\n" "$FILES" "$MIB" "$RUNS"
printf "FileCopy (1 copier): %.3f s\n" "$t_copy"
printf "cp -a:               %.3f s   ratio %.2f\n" "$t_cp" "$(awk "BEGIN { print $t_copy / $t_cp }")"
printf "cp -a + sync:        %.3f s   ratio %.2f\n" "$t_cp_sync" "$(awk "BEGIN { print $t_copy / $t_cp_sync }")"
echo "(target: at most 1.0 with one copier, 0.6 with parallel copiers)"
