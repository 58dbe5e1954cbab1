# Shared by the benchmark scripts (sourced, not run): sets TOP and BUILD,
# bench_build TARGET... builds those benchmark programs in a Release tree, and
# best COMMAND... times a command RUNS times, bench_work NAME makes the work
# folder.
# BENCH_BUILD names another build folder (default build/bench), BENCH_JOBS
# the build jobs (default 3).

TOP=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}

bench_build() {
  cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
    -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
  cmake --build "$BUILD" -j "${BENCH_JOBS:-3}" --target "$@" >/dev/null
}

# bench_work NAME [ROOT]: WORK := a fresh folder NAME.XXXXXX under BENCH_DIR,
# else ROOT, else TMPDIR or /tmp (the caller removes it).
bench_work() {
  WORK=$(mktemp -d "${BENCH_DIR:-${2:-${TMPDIR:-/tmp}}}/$1.XXXXXX")
}

now() { date +%s.%N; }
# bench_check runs after each timed repeat, outside its time: a script sets it
# to check that the repeat's output is whole (it fails the script otherwise),
# so that no repeat counts whose work was left undone. By default it checks
# nothing.
bench_check() { :; }
# best COMMAND...: runs COMMAND RUNS times, each after bench_clear (which the
# script defines: it removes the previous copy) and checked by bench_check,
# and prints the best wall time.
best() {
  b=""
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    bench_clear
    s=$(now)
    "$@" >/dev/null
    e=$(now)
    bench_check
    t=$(awk "BEGIN { print $e - $s }")
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}
