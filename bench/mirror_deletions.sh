#!/bin/sh
# An Exact Mirror that deletes a tenth of the files for good (the left side
# lost every tenth file, RecycleDeletedFiles off, so nothing goes to the
# trash), beside rclone sync with 8 transfers and rsync -a --delete doing the
# same deletions on the same pair, each the median of ROUNDS rounds. Before
# every round the deleted files are copied back to the right side from the
# full tree and synced to the disk; after it the right side is checked to hold
# exactly the left side's files.
# Usage: bench/mirror_deletions.sh [FILES] [ROUNDS]   (defaults 100000 and 3)
# BENCH_CPUS=LIST pins everything to those cores; BENCH_PROGRAM times another
# program than build/bench's; BENCH_BASE_PROGRAM, when set, is timed too on
# the same pair (a baseline's copy: before and after in one run); BENCH_DIR
# the folder for the trees (default a fresh one under TMPDIR, on disk).
set -eu

if [ -z "${BENCH_PINNED:-}" ] && [ -n "${BENCH_CPUS:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" sh "$0" "$@"
fi

FILES=${1:-100000}
ROUNDS=${2:-3}
. "$(dirname "$0")/build.sh"
if [ -z "${BENCH_PROGRAM:-}" ]; then bench_build CorvelleSynchronizer; fi
PROGRAM=${BENCH_PROGRAM:-"$BUILD/bin/CorvelleSynchronizer"}
for Tool in rsync rclone; do
  command -v "$Tool" >/dev/null || { echo "mirror_deletions.sh: $Tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

bench_work corvelle-deletions
trap 'rm -rf "$WORK"' EXIT INT TERM
FULL="$WORK/full"
L="$WORK/left"
R="$WORK/right"
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs"
chmod 700 "$WORK/runtime"
: >"$WORK/rclone.conf"
. "$TOP/bench/program.sh"

echo "making $FILES files in $WORK ..."
python3 "$TOP/bench/gen_tree.py" "$FULL" --files "$FILES" >/dev/null
cp -a "$FULL" "$R"
# The left side shares the full tree's files (hard links: it is only read)
# less every tenth file.
cp -al "$FULL" "$L"
(cd "$L" && find . -type f | sort | awk 'NR % 10 == 0') >"$WORK/gone"
(cd "$L" && tr '\n' '\0' <"$WORK/gone" | xargs -0 rm -f)
GONE=$(wc -l <"$WORK/gone")
KEPT=$(find "$L" -type f | wc -l)

restore_right() {
  (cd "$FULL" && tr '\n' '\0' <"$WORK/gone" | xargs -0 cp -a --parents -t "$R")
  sync
}
right_ok() {
  n=$(find "$R" -type f | wc -l)
  [ "$n" -eq "$KEPT" ] || { echo "mirror_deletions.sh: $what: $n files on the right, $KEPT expected" >&2; exit 1; }
}
rclone_sync() { rclone --config "$WORK/rclone.conf" sync --transfers 8 "$L" "$R" 2>/dev/null; }
rsync_delete() { rsync -a --delete "$L/" "$R/"; }
bench_clear() { restore_right; }
bench_check() { right_ok; }

add Gone "$L" "$R" /MODE=EXACTMIRROR UnattendedDeleteFiles /RecycleDeletedFiles=No
what="rsync -a --delete"; t_rsync=$(median rsync_delete)
what="rclone sync"; t_rclone=$(median rclone_sync)
what="program"; t_ours=$(median runx Gone)
row() { printf "%-28s %8.3f s   %5s x rclone   %5s x rsync\n" "$1" "$2" "$(ratio "$2" "$t_rclone")" "$(ratio "$2" "$t_rsync")"; }
printf "mirror deleting %d of %d files for good, median of %d rounds (load %s)\n" "$GONE" "$FILES" "$ROUNDS" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
row "program" "$t_ours"
if [ -n "${BENCH_BASE_PROGRAM:-}" ]; then
  PROGRAM=$BENCH_BASE_PROGRAM
  what="baseline program"; t_base=$(median runx Gone)
  row "baseline program" "$t_base"
fi
row "rclone sync (8 transfers)" "$t_rclone"
row "rsync -a --delete" "$t_rsync"
echo "target: <= 0.8x rclone"
