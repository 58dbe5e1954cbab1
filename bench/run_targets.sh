#!/bin/sh
# Runs the program as a user would (profiles stored with ADD, run with
# "/RUNX= /S" offscreen) on a tree sized like real files (bench/gen_tree.py)
# and prints, side by side with baselines measured in the same run:
#  - a first Exact Mirror copy with one copier against cp -a followed by
#    sync(1) (target 1.0x), with the default copiers (3) against plain cp -a
#    (target 1.0x), and with four copiers; four cp -a at once, each over a
#    quarter of the tree, as the limit of what four copiers can gain, and
#    the same followed by sync(1), which no copy whose data reach the disk
#    before its names can beat (the source is read into the page cache
#    before each of these copies);
#  - the copy phase (a first copy less a run with nothing to do) with four
#    copiers against one (target 2.5x faster);
#  - a run with no change against find over both trees (target 1.1x);
#  - a two-way day of work (both sides edited with different seeds) against
#    the same run repeated once there is nothing left to do (target 2 s on
#    100,000 files);
#  - the same day for a two-way profile with a file-list database (edited
#    once more with other seeds) against that run repeated;
#  - the fixed cost of a /S run of a profile over two empty folders (target
#    0.25 s), beside starting the program for a switch it serves at once,
#    and the transactions that run writes to the settings file (target 1);
#  - the memory per compared file: the peak RSS of a two-way run with nothing
#    to do on the tree less that on a tree of a quarter of the files, over
#    the difference in items (the peak of a small run is mostly what any run
#    holds: the program, its libraries and transient buffers that the rows
#    reuse later, so a run's peak over that of an empty run says little;
#    the peaks are taken with the C library trimming freed memory);
#    target 250 bytes;
#  - the system calls and futex calls per copied small file (strace -c -f of a
#    first copy of 2,000 files of 4 KiB with one copier, less a traced run of
#    the same profile with nothing to do; targets 15 and 0.2).
#  - a day of deletions: 2,000 of 4,000 small files deleted on the left, then
#    an Exact Mirror run deletes them on the right into the trash (with the
#    copies batched, and for a profile whose copies are each made durable on
#    their own), and into the folder for deleted files; each against the
#    same run repeated with nothing to delete and against mv of the same
#    files into one folder, with the syncs (fsync, fdatasync, syncfs) and
#    system calls per deletion (strace -c -f, less the traced run repeated).
# The machine may be shared: timings are the best of RUNS where a run can be
# repeated, and still noisy.
# Usage: bench/run_targets.sh [FILES] [RUNS]   (defaults 100000 and 1; bench/run.sh --more runs it)
# BENCH_BUILD names another build folder (default build/bench); BENCH_DIR the
# folder for the trees (default a fresh one under TMPDIR; removed on exit
# either way).
set -eu

FILES=${1:-100000}
RUNS=${2:-1}
. "$(dirname "$0")/build.sh"
bench_build CorvelleSynchronizer
PROGRAM="$BUILD/bin/CorvelleSynchronizer"

bench_work corvelle-run
trap 'rm -rf "$WORK"' EXIT INT TERM
L="$WORK/left"
R="$WORK/right"
E1="$WORK/empty-left"
E2="$WORK/empty-right"
L4="$WORK/quarter-left"
R4="$WORK/quarter-right"
SMALL="$WORK/small"
SMALLDST="$WORK/smallcopy"
DEL="$WORK/del-left"
DELFULL="$WORK/del-full"
DELDST="$WORK/del-right"
DELGONE="$WORK/del-deleted"
mkdir -p "$E1" "$E2" "$R4" "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs"
chmod 700 "$WORK/runtime"
CFG="$WORK/settings.cfg"

. "$TOP/bench/program.sh"
# bench_clear runs before each timed run (best): the copy benchmarks remove
# the previous copy, the others keep the trees.
bench_clear() { :; }
# The source is read once more after the copy before is removed: the page
# cache of some machines lets part of a tree go even with memory to spare,
# and a copy that reads from a disk busy writing waits for every read.
clear_copy() { rm -rf "$R" && sync && find "$L" -type f -print0 | xargs -0 cat >/dev/null; }
cp_plain() { cp -a "$L" "$R"; }
cp_sync() { cp -a "$L" "$R" && sync; }
# Four cp -a at once, each over a quarter of the tree (the entries two levels
# down, shared out by size beforehand): what the disk and the kernel allow
# four copiers.
split_quarters() {
  (cd "$L" && find . -mindepth 1 -maxdepth 2 \( -path './*/*' -o -not -type d -o -empty \) -print0 |
    du -s --files0-from=- | sort -rn |
    awk -F '\t' -v out="$WORK/quarter" '{ m = 0; for (i = 1; i < 4; i++) if (s[i] < s[m]) m = i;
      s[m] += $1; printf "%s%c", $2, 0 > (out m) }')
  for k in 0 1 2 3; do touch "$WORK/quarter$k"; done
}
# The folders of the first level are made before the four start: each holds
# entries of several quarters, and four cp --parents that make one folder at
# once fail with "File exists" and leave its entries out. A cp that fails
# fails the copy.
cp_four() {
  mkdir "$R"
  (cd "$L" && find . -mindepth 1 -maxdepth 1 -type d -print0) | (cd "$R" && xargs -0 -r mkdir)
  pids=""
  for k in 0 1 2 3; do
    (cd "$L" && xargs -0 -r cp -a --parents -t "$R" <"$WORK/quarter$k") &
    pids="$pids $!"
  done
  for p in $pids; do
    wait "$p" || { echo "run_targets.sh: one of the four cp -a failed" >&2; exit 1; }
  done
}
cp_four_sync() { cp_four && sync; }
same_trees() {
  diff -r "$L" "$R" >/dev/null || { echo "run_targets.sh: $1: the copy differs from the source" >&2; exit 1; }
}
two_finds() { find "$L" "$R" -printf '%s %T@\n' >/dev/null; }
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

echo "making $FILES files ..."
python3 "$TOP/bench/gen_tree.py" "$L" --files "$FILES" >/dev/null
python3 "$TOP/bench/gen_tree.py" "$L4" --files $((FILES / 4)) --seed 4 >/dev/null
small_files "$SMALL" 2000
small_files "$DEL" 4000
cp -a "$DEL" "$DELFULL"
find "$DEL" -name 'f*[02468].txt' -delete
MIB=$(du -sm "$L" | cut -f1)

add One "$L" "$R" /MODE=EXACTMIRROR /MaxParallelCopiers=1
add Default "$L" "$R" /MODE=EXACTMIRROR
add Four "$L" "$R" /MODE=EXACTMIRROR /MaxParallelCopiers=4
add Small "$SMALL" "$SMALLDST" /MODE=EXACTMIRROR /MaxParallelCopiers=1
add Same "$L" "$R" LeftToRight
add Both "$L" "$R" LeftToRight RightToLeft
add Lode "$L" "$R" LeftToRight RightToLeft /MODE=LODESTATE
add Empty "$E1" "$E2" LeftToRight
add Quarter "$L4" "$R4" LeftToRight RightToLeft
add DelTrash "$DEL" "$DELDST" /MODE=EXACTMIRROR UnattendedDeleteFiles RecycleDeletedFiles
add DelTrashKeep "$DEL" "$DELDST" /MODE=EXACTMIRROR UnattendedDeleteFiles RecycleDeletedFiles RecycleOverwrittenFiles
add DelFolder "$DEL" "$DELDST" /MODE=EXACTMIRROR UnattendedDeleteFiles MoveDeletedFilesIntoFolder \
  "/DeletedFilesFolderL=$DELGONE/" "/DeletedFilesFolderR=$DELGONE/"

# First copies, each into an empty folder (the copy before is removed and the
# disk synced first); the last one leaves a whole copy for the runs below.
# Each repeat's copy is checked whole before its time counts.
bench_clear() { clear_copy; }
bench_check() { same_trees "$what"; }
what="cp -a"; t_cp=$(best cp_plain)
what="cp -a && sync"; t_cp_sync=$(best cp_sync)
split_quarters
what="four cp -a"; t_cp_four=$(best cp_four)
what="four cp -a and sync"; t_cp_four_sync=$(best cp_four_sync)
what="one copier"; t_one=$(best runx One)
what="default copiers"; t_default=$(best runx Default)
what="four copiers"; t_four=$(best runx Four)
bench_clear() { :; }
bench_check() { :; }
# The same profile with nothing to do: the fixed part of a run (listing both
# sides, comparing, the database), taken off to leave the copy phase.
t_nochange=$(best runx Four)

# System calls per copied small file: a traced first copy less a traced run
# with nothing to copy.
count_calls() {  # OUT
  PREFIX="strace -f -c -o $1"
  runx Small
  PREFIX=""
}
# strace -c columns: % time, seconds, usecs/call, calls, [errors,] name.
total_of() { awk '$NF == "total" { print $4 }' "$1"; }
futex_of() { awk '$NF == "futex" { print $4 }' "$1"; }
count_calls "$WORK/first.strace"
count_calls "$WORK/again.strace"
calls_first=$(total_of "$WORK/first.strace")
calls_again=$(total_of "$WORK/again.strace")
futex_first=$(futex_of "$WORK/first.strace"); futex_first=${futex_first:-0}
futex_again=$(futex_of "$WORK/again.strace"); futex_again=${futex_again:-0}

# Fixed cost: a profile over two empty folders, and a switch served at once.
runx Empty
fixed=$(best runx Empty)
start=$(best prog /AUTORUNOFF)
empty_kb=$(peak_kb runx Empty)
# The settings file's transactions in one such run: its change counter
# (header bytes 24 to 27, one more for each transaction that wrote).
counter() { od -An -tu1 -j24 -N4 "$CFG" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
c0=$(counter)
runx Empty
settings_tx=$(( $(counter) - c0 ))

# No change, one way (the copy above is whole).
runx Same
find "$L" "$R" >/dev/null
find_t=$(best two_finds)
same_t=$(best runx Same)

# Two-way: the first run records the database; then a day of edits on both.
runx Both
# edit_both SEED SEED: a day of edits on the left and on the right tree.
edit_both() {
  python3 "$TOP/bench/gen_tree.py" "$L" --edit --seed "$1" >/dev/null
  python3 "$TOP/bench/gen_tree.py" "$R" --edit --seed "$2" >/dev/null
  find "$L" "$R" >/dev/null
}
# once COMMAND...: the wall time of one run of COMMAND.
once() {
  s=$(now)
  "$@" >/dev/null
  e=$(now)
  awk "BEGIN { print $e - $s }"
}
edit_both 11 12
day_t=$(once runx_twoway Both)
again_t=$(best runx_twoway Both)
both_kb=$(peak_kb runx_twoway Both)
compared=$(find "$L" -mindepth 1 | wc -l)
# The same day for a two-way profile that keeps a file-list database (its
# first run records the trees, then both sides are edited once more).
runx Lode
edit_both 13 14
lode_day_t=$(once runx_twoway Lode)
lode_again_t=$(best runx_twoway Lode)
# The same two-way run with nothing to do on a quarter of the files (the
# first run copies them across).
runx Quarter
runx Quarter
quarter_kb=$(peak_kb runx Quarter)
compared4=$(find "$L4" -mindepth 1 | wc -l)

# A day of deletions: the right side is whole again before each timed run,
# with an empty trash and folder for deleted files.
restore_right() {
  rm -rf "$DELDST" "$DELGONE" "$WORK/home/.local/share/Trash" "$WORK/mvto"
  cp -a "$DELFULL" "$DELDST"
  mkdir -p "$DELGONE" "$WORK/mvto"
  sync
}
mv_deleted() { (cd "$DELFULL" && find . -name 'f*[02468].txt') | (cd "$DELDST" && xargs mv -t "$WORK/mvto"); }
deleted_ok() {  # PROFILE: 2,000 files left on the right, 2,000 moved away
  left=$(find "$DELDST" -type f | wc -l)
  moved=$(find "$WORK/home/.local/share/Trash/files" "$DELGONE" "$WORK/mvto" -type f 2>/dev/null | wc -l)
  [ "$left" -eq 2000 ] && [ "$moved" -eq 2000 ] || { echo "run.sh: $1: $left files left, $moved moved" >&2; exit 1; }
}
syncs_of() { awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { n += $4 } END { print n + 0 }' "$1"; }
bench_clear() { restore_right; }
bench_check() { deleted_ok "$what"; }
what=mv; del_mv=$(best mv_deleted)
del_report=""
for P in DelTrash DelTrashKeep DelFolder; do
  what=$P; t=$(best runx $P)
  bench_clear() { :; }
  t_again=$(best runx $P)
  restore_right
  PREFIX="strace -f -c -o $WORK/del.strace"; runx $P
  PREFIX="strace -f -c -o $WORK/delagain.strace"; runx $P
  PREFIX=""
  bench_clear() { restore_right; }
  bench_check() { deleted_ok "$what"; }
  del_report="$del_report$(awk -v p="$P" -v t="$t" -v a="$t_again" -v m="$del_mv" \
    -v s1="$(syncs_of "$WORK/del.strace")" -v s0="$(syncs_of "$WORK/delagain.strace")" \
    -v c1="$(total_of "$WORK/del.strace")" -v c0="$(total_of "$WORK/delagain.strace")" 'BEGIN {
    printf "deletions, %-12s run %7.3f s   nothing to delete %7.3f s   mv %7.3f s   %5.2f x mv over the repeat   %.3f syncs, %.1f system calls per deletion\n", p ":", t, a, m, (t - a) / m, (s1 - s0) / 2000, (c1 - c0) / 2000
  }')
"
done
bench_clear() { :; }

copy_one=$(awk "BEGIN { print $t_one - $t_nochange }")
copy_four=$(awk "BEGIN { print $t_four - $t_nochange }")
printf "tree: %d files, %d MiB, %d items per side after the edits; best of %d where repeatable (a shared machine: timings are noisy)\n" \
  "$FILES" "$MIB" "$compared" "$RUNS"
printf "first copy, 1 copier:        %8.3f s   cp -a && sync %8.3f s   %s x (target <= 1.0)\n" "$t_one" "$t_cp_sync" "$(ratio "$t_one" "$t_cp_sync")"
printf "first copy, default copiers: %8.3f s   cp -a         %8.3f s   %s x (target <= 1.0)\n" "$t_default" "$t_cp" "$(ratio "$t_default" "$t_cp")"
printf "first copy, 4 copiers:       %8.3f s   cp -a         %8.3f s   %s x\n" "$t_four" "$t_cp" "$(ratio "$t_four" "$t_cp")"
printf "hardware limit: 4 cp -a at once %8.3f s   1 cp -a %8.3f s   %s x faster\n" "$t_cp_four" "$t_cp" "$(ratio "$t_cp" "$t_cp_four")"
printf "disk limit:     4 cp -a at once && sync %8.3f s (what a durable copy cannot go below)   1 cp -a && sync %8.3f s   %s x faster\n" \
  "$t_cp_four_sync" "$t_cp_sync" "$(ratio "$t_cp_sync" "$t_cp_four_sync")"
printf "copy phase, 1 / 4 copiers:   %8.3f / %.3f s (less %.3f s with nothing to copy)   4 copiers %s x faster (target >= 2.5)\n" \
  "$copy_one" "$copy_four" "$t_nochange" "$(ratio "$copy_one" "$copy_four")"
awk -v f="$find_t" -v s="$same_t" -v d="$day_t" -v a="$again_t" -v ld="$lode_day_t" -v la="$lode_again_t" -v x="$fixed" -v st="$start" \
  -v ek="$empty_kb" -v bk="$both_kb" -v n="$compared" -v qk="$quarter_kb" -v n4="$compared4" -v files="$FILES" 'BEGIN {
  printf "no change:   run %8.3f s   find over both trees %8.3f s   %5.2f x (target <= 1.1)\n", s, f, s / f
  printf "two-way day: run %8.3f s   same run repeated    %8.3f s   %5.2f x (target <= %.2f s on %d files)\n", d, a, d / a, 2 * files / 100000, files
  printf "two-way day with a file-list database: run %8.3f s   same run repeated %8.3f s\n", ld, la
  printf "fixed cost:  empty /S run %8.3f s   /AUTORUNOFF start %8.3f s (target <= 0.25 s)\n", x, st
  printf "memory:      two-way run peak %d KiB on %d items, %d KiB on %d items (empty run %d KiB): %.0f bytes per compared file (target <= 250)\n", bk, n, qk, n4, ek, (bk - qk) * 1024 / (n - n4)
}'
printf "settings:    %d transaction(s) writing the settings file per /S run (target 1; the mark a killed run leaves is one of them)\n" "$settings_tx"
printf "system calls per small file: %8.1f   (%d in the first copy, %d with nothing to copy; target <= 15)\n" \
  "$(awk "BEGIN { print ($calls_first - $calls_again) / 2000 }")" "$calls_first" "$calls_again"
printf "futex calls per small file:  %8.2f   (target <= 0.2)\n" \
  "$(awk "BEGIN { print ($futex_first - $futex_again) / 2000 }")"
printf "%s" "$del_report"
