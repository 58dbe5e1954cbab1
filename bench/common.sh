# Shared start of the benchmark scripts (sourced, not run): builds the
# benchmark programs in a Release tree and finds or makes the tree to list.
# Reads FILES; sets TOP, BUILD and TREE. BENCH_BUILD names another build
# folder (default build/bench); BENCH_TREE names an existing tree to list
# instead of making a fresh one (a fresh one is removed again on exit).

. "$(dirname "$0")/build.sh"
bench_build traverse_bench list_rows_bench

if [ -n "${BENCH_TREE:-}" ]; then
  TREE=$BENCH_TREE
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT INT TERM
  TREE="$WORK/tree"
  echo "making $FILES files in $TREE ..."
  "$BUILD/bench/traverse_bench" --make "$TREE" "$FILES"
fi
