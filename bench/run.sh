#!/bin/sh
# The program against other synchronizers on one tree, in one run: profiles
# stored with ADD and run with "/RUNX= /S", each time the median of ROUNDS
# rounds, beside the same work done by
#  - a first copy (Exact Mirror into an empty folder, the default 3 copiers
#    and 1 copier): cp -a, cp -a && sync, rsync -a and rclone sync with 8
#    transfers; each copy starts from an empty destination with the disk
#    synced and the source read into the page cache (rclone drops the cache
#    of what it reads, so the source is read again before every copy);
#  - a run with no change (one way, the copy is whole): rsync -a, rclone sync
#    and two find walks over both trees;
#  - a two-way day of work (a Lodestate profile, which keeps a file-list
#    database; both sides edited by bench/gen_tree.py --edit with their own
#    seeds, then synced to the disk): Unison on a copy of the same pair with
#    the same edits;
#  - the system calls per copied small file (strace -c -f of a first copy of
#    2,000 files of 4 KiB with one copier, less the traced run repeated with
#    nothing to do), and the fixed cost of a /S run over two empty folders;
#  - the memory per file: the peak of a first copy of 300,000 files of 16
#    bytes and of a run with nothing to do on them, over the files and over
#    the files added to a quarter of them, beside rsync -a's peak.
# Below 1 in the ratio columns is faster than the peer.
# Usage: bench/run.sh [--tmpfs] [--full] [--more] [FILES] [ROUNDS]
#   --tmpfs  the trees on tmpfs (/dev/shm), where the CPU is the limit
#   --full   the full tree sizes: 100,000 files on disk, 30,000 on tmpfs
#            (default 20,000 files, a run of a few minutes)
#   --more   then bench/run_targets.sh on a tree of the same size (the rows of
#            earlier targets: four copiers, memory, deletions, ...)
# BENCH_MEMFILES sets the files of the memory rows (default 300000; 0 leaves
# them out).
# BENCH_CPUS=LIST pins everything to those cores (taskset -c LIST), to keep
# the benchmark off cores that other work uses.
# BENCH_BUILD names another build folder (default build/bench); BENCH_PROGRAM
# a program to time instead of the one built there (a baseline's copy, to
# time it beside the peers in the same conditions); BENCH_DIR the folder for
# the trees (default a fresh one under TMPDIR, or /dev/shm with
# --tmpfs; removed on exit either way).
set -eu

if [ -z "${BENCH_PINNED:-}" ] && [ -n "${BENCH_CPUS:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" sh "$0" "$@"
fi

TMPFS=0 FULL=0 MORE=0
while [ $# -gt 0 ]; do
  case $1 in
    --tmpfs) TMPFS=1 ;;
    --full) FULL=1 ;;
    --more) MORE=1 ;;
    --*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [ "$FULL" = 1 ]; then DEFAULT_FILES=$([ "$TMPFS" = 1 ] && echo 30000 || echo 100000); else DEFAULT_FILES=20000; fi
FILES=${1:-$DEFAULT_FILES}
ROUNDS=${2:-3}
MEMFILES=${BENCH_MEMFILES:-300000}
. "$(dirname "$0")/build.sh"
bench_build CorvelleSynchronizer
PROGRAM=${BENCH_PROGRAM:-"$BUILD/bin/CorvelleSynchronizer"}
for Tool in rsync rclone unison strace; do
  command -v "$Tool" >/dev/null || { echo "run.sh: $Tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

if [ "$TMPFS" = 1 ]; then bench_work corvelle-peers /dev/shm; else bench_work corvelle-peers; fi
trap 'rm -rf "$WORK"' EXIT INT TERM
L="$WORK/left"
R="$WORK/right"
UL="$WORK/unison-left"
UR="$WORK/unison-right"
E1="$WORK/empty-left"
E2="$WORK/empty-right"
SMALL="$WORK/small"
SMALLDST="$WORK/smallcopy"
mkdir -p "$E1" "$E2" "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs" "$WORK/unison"
chmod 700 "$WORK/runtime"
: >"$WORK/rclone.conf"

. "$TOP/bench/program.sh"
cp_plain() { cp -a "$L" "$R"; }
cp_sync() { cp -a "$L" "$R" && sync; }
rsync_copy() { rsync -a "$L/" "$R/"; }
rclone_copy() { rclone --config "$WORK/rclone.conf" sync --transfers 8 "$L" "$R" 2>/dev/null; }
two_finds() { find "$L" "$R" -printf '%s %T@\n' >/dev/null; }
unison_run() {
  env HOME="$WORK/home" UNISON="$WORK/unison" unison "$UL" "$UR" -batch -auto -times -silent \
    -confirmbigdel=false -ui text >/dev/null 2>&1 || {
    # 1: some items skipped (conflicts both sides changed), still a run.
    [ $? -eq 1 ] || { echo "run.sh: unison failed" >&2; exit 1; }
  }
}
same_trees() {
  diff -r "$1" "$2" >/dev/null || { echo "run.sh: $3: the copy differs from the source" >&2; exit 1; }
}

bench_clear() { :; }
clear_copy() { rm -rf "$R" && sync && find "$L" -type f -print0 | xargs -0 cat >/dev/null; }

echo "making $FILES files in $WORK ..."
python3 "$TOP/bench/gen_tree.py" "$L" --files "$FILES" >/dev/null
small_files "$SMALL" 2000
MIB=$(du -sm "$L" | cut -f1)

add One "$L" "$R" /MODE=EXACTMIRROR /MaxParallelCopiers=1
add Default "$L" "$R" /MODE=EXACTMIRROR
add Same "$L" "$R" LeftToRight
add Lode "$L" "$R" LeftToRight RightToLeft /MODE=LODESTATE
add Small "$SMALL" "$SMALLDST" /MODE=EXACTMIRROR /MaxParallelCopiers=1
add Empty "$E1" "$E2" LeftToRight

# First copies, each into an empty folder.
bench_clear() { clear_copy; }
bench_check() { same_trees "$L" "$R" "$what"; }
what="cp -a"; t_cp=$(median cp_plain)
what="cp -a && sync"; t_cp_sync=$(median cp_sync)
what="rsync -a"; t_rsync=$(median rsync_copy)
what="rclone sync"; t_rclone=$(median rclone_copy)
what="one copier"; t_one=$(median runx One)
what="default copiers"; t_default=$(median runx Default)
bench_clear() { :; }
bench_check() { :; }

# No change, one way (the copy above is whole and keeps the times).
runx Same
find "$L" "$R" >/dev/null
n_find=$(median two_finds)
n_rsync=$(median rsync_copy)
n_rclone=$(median rclone_copy)
n_same=$(median runx Same)

# Two-way day: the Lodestate profile records its database on the pair, and
# Unison its archive on a copy of the same pair; then each round edits both
# pairs alike and times each synchronizer on its own pair.
runx Lode
rm -rf "$UL" "$UR"
cp -a "$L" "$UL"
cp -a "$R" "$UR"
unison_run
sync
day_ours=""
day_unison=""
k=0
while [ "$k" -lt "$ROUNDS" ]; do
  for Pair in "$L $R" "$UL $UR"; do
    set -- $Pair
    python3 "$TOP/bench/gen_tree.py" "$1" --edit --seed $((11 + 2 * k)) >/dev/null
    python3 "$TOP/bench/gen_tree.py" "$2" --edit --seed $((12 + 2 * k)) >/dev/null
    find "$1" "$2" >/dev/null
  done
  # The edits reach the disk first: a durable run would otherwise also
  # write back the other pair's edits (and the pairs' copies made above).
  sync
  s=$(now); runx_twoway Lode; e=$(now)
  day_ours="$day_ours $(awk "BEGIN { print $e - $s }")"
  s=$(now); unison_run; e=$(now)
  day_unison="$day_unison $(awk "BEGIN { print $e - $s }")"
  k=$((k + 1))
done
d_ours=$(med_of $day_ours)
d_unison=$(med_of $day_unison)

# System calls per copied small file.
total_of() { awk '$NF == "total" { print $4 }' "$1"; }
PREFIX="strace -f -c -o $WORK/first.strace"; runx Small
PREFIX="strace -f -c -o $WORK/again.strace"; runx Small
PREFIX=""
calls=$(awk "BEGIN { print ($(total_of "$WORK/first.strace") - $(total_of "$WORK/again.strace")) / 2000 }")

# The fixed cost of a /S run.
runx Empty
fixed=$(median runx Empty)

# Memory per file: the peak resident size (bench/program.sh peak_kb) of a first
# copy with the default copiers of MEMFILES files of 16 bytes, and of the
# same profile run again with nothing to do, over the files; per added file
# less the same runs on a quarter of the files; beside rsync -a's peak for
# the same first copy.
mem_first() {  # PROFILE DESTINATION
  rm -rf "$2"
  runx "$1"
  [ "$(find "$2" -type f | wc -l)" -eq "$(find "$WORK/mem-$1" -type f | wc -l)" ] ||
    { echo "run.sh: $1: the first copy is incomplete" >&2; exit 1; }
}
mem_row=""
if [ "$MEMFILES" -gt 0 ]; then
  tiny_files "$WORK/mem-Mem" "$MEMFILES"
  tiny_files "$WORK/mem-MemQ" $((MEMFILES / 4))
  add Mem "$WORK/mem-Mem" "$WORK/mem-right" /MODE=EXACTMIRROR
  add MemQ "$WORK/mem-MemQ" "$WORK/mem-qright" /MODE=EXACTMIRROR
  m_first=$(peak_kb mem_first Mem "$WORK/mem-right")
  m_same=$(peak_kb runx Mem)
  m_first_q=$(peak_kb mem_first MemQ "$WORK/mem-qright")
  m_same_q=$(peak_kb runx MemQ)
  rm -rf "$WORK/mem-right"
  /usr/bin/time -f %M -o "$WORK/peak" rsync -a "$WORK/mem-Mem/" "$WORK/mem-right/"
  m_rsync=$(tail -n 1 "$WORK/peak")
  same_trees "$WORK/mem-Mem" "$WORK/mem-right" "rsync -a (memory)"
  mem_row=$(awk -v n="$MEMFILES" -v f="$m_first" -v fq="$m_first_q" -v s="$m_same" -v sq="$m_same_q" -v r="$m_rsync" 'BEGIN {
    a = n - int(n / 4)
    printf "memory, first copy of %d files: peak %d KiB, %.0f B per file, %.0f B per added file; rsync -a %d KiB, %.0f B per file (target <= 120 B per file)\n", n, f, f * 1024 / n, (f - fq) * 1024 / a, r, r * 1024 / n
    printf "memory, no change on %d files:  peak %d KiB, %.0f B per file, %.0f B per added file (target <= 60 B per file)", n, s, s * 1024 / n, (s - sq) * 1024 / a
  }')
  rm -rf "$WORK/mem-Mem" "$WORK/mem-MemQ" "$WORK/mem-right" "$WORK/mem-qright"
fi

where=$([ "$TMPFS" = 1 ] && echo "tmpfs" || echo "disk")
printf "tree: %d files, %d MiB on %s (%s); median of %d rounds; below 1 is faster than the peer\n" \
  "$FILES" "$MIB" "$where" "$WORK" "$ROUNDS"
printf "%-30s %8s | %-12s %-16s %-12s %-12s %-12s %-12s\n" "work" "ours s" "cp -a" "cp -a && sync" "rsync -a" \
  "rclone (8)" "Unison" "two finds"
cell() { printf "%6.2f %5s" "$1" "$(ratio "$2" "$1")x"; }
printf "%-30s %8.3f | %s %s    %s %s\n" "first copy, 3 copiers" "$t_default" "$(cell "$t_cp" "$t_default")" \
  "$(cell "$t_cp_sync" "$t_default")" "$(cell "$t_rsync" "$t_default")" "$(cell "$t_rclone" "$t_default")"
printf "%-30s %8.3f | %s %s    %s %s\n" "first copy, 1 copier" "$t_one" "$(cell "$t_cp" "$t_one")" \
  "$(cell "$t_cp_sync" "$t_one")" "$(cell "$t_rsync" "$t_one")" "$(cell "$t_rclone" "$t_one")"
printf "%-30s %8.3f | %-12s %-16s %s %s %-12s %s\n" "no change" "$n_same" "" "" "$(cell "$n_rsync" "$n_same")" \
  "$(cell "$n_rclone" "$n_same")" "" "$(cell "$n_find" "$n_same")"
printf "%-30s %8.3f | %-12s %-16s %-12s %-12s %s\n" "two-way day (Lodestate)" "$d_ours" "" "" "" "" \
  "$(cell "$d_unison" "$d_ours")"
printf "system calls per small copied file: %.1f (target <= 12)\n" "$calls"
printf "fixed cost of an empty /S run: %.3f s (target <= 0.05)\n" "$fixed"
[ -z "$mem_row" ] || echo "$mem_row"
if [ "$TMPFS" = 1 ]; then
  echo "targets on tmpfs: first copy, 3 copiers <= 0.6x cp -a and <= 0.35x rsync and rclone; 1 copier <= 1.0x cp -a;"
  echo "  no change <= 0.8x the two finds and <= 0.7x rsync; two-way day <= 0.5x Unison"
else
  echo "targets on disk: first copy <= 0.8x cp -a && sync and <= 0.9x rclone; no change <= 0.8x the two finds;"
  echo "  two-way day <= 2 s at 100,000 files and <= 0.5x Unison"
fi

if [ "$MORE" = 1 ]; then
  rm -rf "$WORK"
  BENCH_DIR=${BENCH_DIR:-$(dirname "$WORK")} sh "$TOP/bench/run_targets.sh" "$FILES" "$ROUNDS"
fi
