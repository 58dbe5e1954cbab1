# Shared by the benchmark scripts (sourced, not run): sets TOP and BUILD, and
# bench_build TARGET... builds those benchmark programs in a Release tree.
# BENCH_BUILD names another build folder (default build/bench).

TOP=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}

bench_build() {
  cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
    -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
  cmake --build "$BUILD" --target "$@" >/dev/null
}
