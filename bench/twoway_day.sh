#!/bin/sh
# A two-way day (a Lodestate profile, which keeps a file-list database; both
# sides edited by bench/gen_tree.py --edit with their own seeds) of this
# build against another build of the program in the same run: two copies of
# one pair get the same edits each round, each program runs on its own copy,
# and the order of the two alternates from round to round. The edits are
# synced to the disk before the timed runs, so that neither run writes back
# the other's edits.
# Prints each round and the medians, and the ratio ours / base (below 1 is
# faster than the base); for each run of the program also its phases from
# its run log: the start and the listing up to the copy phase, the copy
# phase, and what follows it up to the end (the database's close), and their
# medians.
# Usage: BENCH_BASE=PROGRAM bench/twoway_day.sh [FILES] [ROUNDS]
#   BENCH_BASE  the base build's CorvelleSynchronizer (e.g. one built from
#               main into another folder), or "unison": Unison syncs the
#               base pair (-batch -auto -times, its archive in the work
#               folder), so the ratio is ours / Unison's
# BENCH_CPUS=LIST pins everything to those cores; BENCH_BUILD names another
# build folder for this build (default build/bench), or BENCH_OURS a program
# built already; BENCH_DIR the folder for the trees (default a fresh one under
# TMPDIR; removed on exit).
set -eu

if [ -z "${BENCH_PINNED:-}" ] && [ -n "${BENCH_CPUS:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" sh "$0" "$@"
fi

FILES=${1:-20000}
ROUNDS=${2:-5}
BASE=${BENCH_BASE:?BENCH_BASE names the base build of CorvelleSynchronizer}
. "$(dirname "$0")/build.sh"
if [ -n "${BENCH_OURS:-}" ]; then
  OURS=$BENCH_OURS
else
  bench_build CorvelleSynchronizer
  OURS="$BUILD/bin/CorvelleSynchronizer"
fi

bench_work corvelle-twoway
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs"
chmod 700 "$WORK/runtime"
. "$TOP/bench/program.sh"

echo "making $FILES files in $WORK ..."
python3 "$TOP/bench/gen_tree.py" "$WORK/base-left" --files "$FILES" >/dev/null
cp -a "$WORK/base-left" "$WORK/base-right"
cp -a "$WORK/base-left" "$WORK/ours-left"
cp -a "$WORK/base-left" "$WORK/ours-right"
# unison_run: Unison on the base pair; 1 (items skipped: changed on both
# sides) is still a run.
unison_run() {
  env HOME="$WORK/home" UNISON="$WORK/unison" unison "$WORK/base-left" "$WORK/base-right" -batch -auto -times \
    -silent -confirmbigdel=false -ui text >/dev/null 2>&1 || {
    [ $? -eq 1 ] || { echo "twoway_day.sh: unison failed" >&2; exit 1; }
  }
}
if [ "$BASE" = unison ]; then
  mkdir -p "$WORK/unison"
  unison_run
else
  # Edits of one file on both sides are resolved the same way by both
  # builds (left to right): a build whose ADD leaves such a conflict
  # unresolved would otherwise end its runs with 51.
  PROGRAM=$BASE
  add Base "$WORK/base-left" "$WORK/base-right" LeftToRight RightToLeft /MODE=LODESTATE /DateConflictAction=dcaCopySource2Dest
  runx Base
fi
PROGRAM=$OURS
add Ours "$WORK/ours-left" "$WORK/ours-right" LeftToRight RightToLeft /MODE=LODESTATE /DateConflictAction=dcaCopySource2Dest
runx Ours
sync

# Seconds of the day now (the run log's clock).
day_now() { date +%H:%M:%S.%N | awk -F'[:.]' '{ printf "%.3f", $1 * 3600 + $2 * 60 + $3 + ("0." $4) }'; }
# timed NAME PROGRAM: the wall time of a /S run of profile NAME; the run's
# phases go to $WORK/phases.NAME ("listing copying end", in seconds).
timed() {
  PROGRAM=$2
  rm -f "$WORK/phases.$1"
  s=$(now)
  d0=$(day_now)
  if [ "$2" = unison ]; then unison_run; else runx "$1"; fi
  d1=$(day_now)
  e=$(now)
  if [ "$2" != unison ]; then
    # The log lines carry HH:MM:SS.mmm (milliseconds not padded).
    cat "$(ls -t "$WORK/logs/$1 - "*.log | head -1)" | tr -d '\r' | awk -v d0="$d0" -v d1="$d1" '
      function t(s,  a, b) { split(s, a, ":"); split(a[3], b, "."); return a[1] * 3600 + a[2] * 60 + b[1] + b[2] / 1000 }
      /: About to start copying/ { if (!f) f = t($1) }
      /: Copying Pass Complete/ { c = t($1) }
      END { if (f && c) printf "%.3f %.3f %.3f\n", f - d0, c - f, d1 - c }' >"$WORK/phases.$1"
  fi
  awk "BEGIN { print $e - $s }"
}
# phases NAME: " (listing X s, copying Y s, end Z s)" of the last timed run.
phases() {
  [ -s "$WORK/phases.$1" ] || return 0
  awk '{ printf " (listing %.3f s, copying %.3f s, end %.3f s)", $1, $2, $3 }' "$WORK/phases.$1"
}
t_base="" t_ours=""
k=0
while [ "$k" -lt "$ROUNDS" ]; do
  for Side in base ours; do
    python3 "$TOP/bench/gen_tree.py" "$WORK/$Side-left" --edit --seed $((11 + 2 * k)) >/dev/null
    python3 "$TOP/bench/gen_tree.py" "$WORK/$Side-right" --edit --seed $((12 + 2 * k)) >/dev/null
  done
  sync
  find "$WORK/base-left" "$WORK/base-right" "$WORK/ours-left" "$WORK/ours-right" >/dev/null
  if [ $((k % 2)) -eq 0 ]; then
    b=$(timed Base "$BASE"); o=$(timed Ours "$OURS")
  else
    o=$(timed Ours "$OURS"); b=$(timed Base "$BASE")
  fi
  printf "round %d: base %.3f s%s, ours %.3f s%s\n" "$k" "$b" "$(phases Base)" "$o" "$(phases Ours)"
  t_base="$t_base $b" t_ours="$t_ours $o"
  for N in Base Ours; do [ -s "$WORK/phases.$N" ] && cat "$WORK/phases.$N" >>"$WORK/allphases.$N"; done
  k=$((k + 1))
done
med_of() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
mb=$(med_of $t_base)
mo=$(med_of $t_ours)
printf "two-way day, %d files, median of %d rounds: base %.3f s, ours %.3f s, %.2fx the base\n" \
  "$FILES" "$ROUNDS" "$mb" "$mo" "$(awk "BEGIN { print $mo / $mb }")"
for N in Base Ours; do
  [ -s "$WORK/allphases.$N" ] || continue
  printf "%s phases, medians: listing %.3f s, copying %.3f s, end %.3f s\n" "$N" \
    "$(med_of $(cut -d' ' -f1 "$WORK/allphases.$N"))" "$(med_of $(cut -d' ' -f2 "$WORK/allphases.$N"))" \
    "$(med_of $(cut -d' ' -f3 "$WORK/allphases.$N"))"
done
