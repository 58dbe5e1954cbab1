# Shared by the benchmark scripts (sourced, not run): sets TOP and BUILD,
# bench_build TARGET... builds those benchmark programs in a Release tree,
# best and median COMMAND... time a command over rounds, and bench_work NAME
# makes the work folder.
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
# timed_rounds N COMMAND...: runs COMMAND N times, each after bench_clear
# (which the script defines: it removes the previous copy) and checked by
# bench_check, and prints the wall times. best COMMAND... prints the best of
# RUNS such times, median COMMAND... the median of ROUNDS; med_of TIME... is
# the median of the times given, ratio A B is A / B.
timed_rounds() {
  _left=$1
  shift
  _times=""
  while [ "$_left" -gt 0 ]; do
    bench_clear
    _start=$(now)
    "$@" >/dev/null
    _end=$(now)
    bench_check
    _times="$_times $(awk "BEGIN { print $_end - $_start }")"
    _left=$((_left - 1))
  done
  echo $_times
}
best() {
  _times=$(timed_rounds "$RUNS" "$@") || exit 1
  echo $_times | tr ' ' '\n' | sort -g | head -n 1
}
median() {
  _times=$(timed_rounds "$ROUNDS" "$@") || exit 1
  med_of $_times
}
med_of() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
