#!/bin/sh
# Runs the program as a user would (profiles stored with ADD, run with
# "/RUNX= /S" offscreen) on a tree sized like real files (bench/gen_tree.py)
# and prints, side by side with baselines measured in the same run:
#  - a run with no change (left to right) against find over both trees
#    (target 1.1x);
#  - a two-way day of work (both sides edited with different seeds) against
#    the same run repeated once there is nothing left to do (target 2 s on
#    100,000 files);
#  - the fixed cost of a /S run of a profile over two empty folders (target
#    0.25 s), beside starting the program for a switch it serves at once;
#  - the peak memory per compared file (peak RSS of the two-way run less that
#    of the empty run; target 250 bytes).
# The machine may be shared: timings are the best of RUNS where a run can be
# repeated, and still noisy.
# Usage: bench/run_sync.sh [FILES] [RUNS]   (defaults 100000 and 3)
# BENCH_BUILD as bench/build.sh says; BENCH_WORK names the folder for the trees
# (default a fresh one under TMPDIR, removed on exit).
set -eu

FILES=${1:-100000}
RUNS=${2:-3}
. "$(dirname "$0")/build.sh"
bench_build CorvelleSynchronizer
PROGRAM="$BUILD/bin/CorvelleSynchronizer"

if [ -n "${BENCH_WORK:-}" ]; then
  WORK=$BENCH_WORK
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-runs.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT INT TERM
fi
L="$WORK/left"
R="$WORK/right"
E1="$WORK/empty-left"
E2="$WORK/empty-right"
rm -rf "$L" "$R" "$E1" "$E2" "$WORK/home" "$WORK/logs"
mkdir -p "$E1" "$E2" "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs"
chmod 700 "$WORK/runtime"
CFG="$WORK/settings.cfg"
rm -f "$CFG"

# prog ARG...: the program in a fresh home, offscreen; fails the script on a
# status other than 0.
PREFIX=""
prog() {
  $PREFIX env -i HOME="$WORK/home" TMPDIR="$WORK/tmp" TEMP="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" \
    XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin \
    "$PROGRAM" "$@" "/INI=$CFG" >/dev/null 2>"$WORK/stderr" || {
    echo "run_sync.sh: $* failed:" >&2
    cat "$WORK/stderr" >&2
    exit 1
  }
}
runx() { prog "/RUNX=$1" /S "/LOGPATH=$WORK/logs"; }
now() { date +%s.%N; }
# timed COMMAND...: runs it, prints its wall time.
timed() {
  s=$(now)
  "$@"
  e=$(now)
  awk "BEGIN { print $e - $s }"
}
# best COMMAND...: the best wall time of RUNS runs.
best() {
  b=""
  i=0
  while [ "$i" -lt "$RUNS" ]; do
    t=$(timed "$@")
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
    i=$((i + 1))
  done
  echo "$b"
}
# peak_kb COMMAND...: the peak resident size of one run in KiB.
peak_kb() {
  PREFIX="/usr/bin/time -f %M -o $WORK/peak"
  "$@"
  PREFIX=""
  tail -n 1 "$WORK/peak"
}
two_finds() { find "$L" "$R" -printf '%s %T@\n' >/dev/null; }

echo "making $FILES files ..."
python3 "$(dirname "$0")/gen_tree.py" "$L" --files "$FILES" >/dev/null
cp -a "$L" "$R"
find "$L" "$R" >/dev/null

prog ADD /NEWNAME=Same "/LEFT=$L/" "/RIGHT=$R/" LeftToRight
prog ADD /NEWNAME=Both "/LEFT=$L/" "/RIGHT=$R/" LeftToRight RightToLeft
prog ADD /NEWNAME=Empty "/LEFT=$E1/" "/RIGHT=$E2/" LeftToRight

# Fixed cost: a profile over two empty folders, and a switch served at once.
runx Empty
fixed=$(best runx Empty)
start=$(best prog /AUTORUNOFF)
empty_kb=$(peak_kb runx Empty)

# No change, one way.
runx Same
find_t=$(best two_finds)
same_t=$(best runx Same)

# Two-way: the first run records the database; then a day of edits on both.
runx Both
python3 "$(dirname "$0")/gen_tree.py" "$L" --edit --seed 11 >/dev/null
python3 "$(dirname "$0")/gen_tree.py" "$R" --edit --seed 12 >/dev/null
find "$L" "$R" >/dev/null
day_t=$(timed runx Both)
again_t=$(best runx Both)
both_kb=$(peak_kb runx Both)
compared=$(find "$L" -mindepth 1 | wc -l)

echo "$FILES files, $compared items per side; best of $RUNS where repeatable; shared machine: timings are noisy"
awk -v f="$find_t" -v s="$same_t" -v d="$day_t" -v a="$again_t" -v x="$fixed" -v st="$start" \
  -v ek="$empty_kb" -v bk="$both_kb" -v n="$compared" -v files="$FILES" 'BEGIN {
  printf "no change:  find over both trees %8.3f s   run %8.3f s   %5.2fx (target 1.10)\n", f, s, s / f
  printf "two-way:    same run repeated    %8.3f s   day %8.3f s   %5.2fx (target %.2f s on %d files)\n", a, d, d / a, 2 * files / 100000, files
  printf "fixed cost: /AUTORUNOFF start    %8.3f s   empty /S run %8.3f s (target 0.25 s)\n", st, x
  printf "memory:     empty run peak %d KiB, two-way run peak %d KiB, %.0f bytes per compared file (target 250)\n", ek, bk, (bk - ek) * 1024 / n
}'
