#!/bin/sh
# Fills the preview tree with ROWS rows (whole and collapsed), pages through
# them drawing the viewport, and measures the heap per row, each against a
# QTreeWidget holding the same rows as plain text in the same run. Builds a
# Release tree in build/bench (BENCH_BUILD as bench/build.sh says).
# Usage: bench/preview_tree.sh [ROWS]   (default 100000)
set -eu
ROWS=${1:-100000}
. "$(dirname "$0")/build.sh"
bench_build preview_tree_bench
QT_QPA_PLATFORM=offscreen "$BUILD/bench/preview_tree_bench" "$ROWS"
