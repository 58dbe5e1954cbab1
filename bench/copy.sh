#!/bin/sh
# Copies and digests one large file (1 GiB by default) with NxFileCopy and
# with cp(1) and md5sum(1), and prints the best times and their ratios. The
# copy syncs its result to disk before renaming it into place, so cp is timed
# both alone and followed by sync(1) of the copy. Builds a Release tree in
# build/bench.
# Then the engine's copier copies the same file once with each of its
# methods allowed first (FICLONE, copy_file_range, the read/write loop)
# against cp --reflink=auto (alone and followed by sync), in the same run;
# where the file system cannot clone, "clone" falls back and says so.
# Usage: bench/copy.sh [MIB] [RUNS]   (defaults 1024 and 3)
#        bench/copy.sh tree [FILES] [MIB] [RUNS]: a whole tree through the
#        engine's copier against cp -a (bench/copy_tree.sh)
# BENCH_BUILD names another build folder; BENCH_DIR the folder for the files
# (default: a new folder under TMPDIR or /tmp).
set -eu
if [ "${1:-}" = tree ]; then
  shift
  exec "$(dirname "$0")/copy_tree.sh" "$@"
fi

MIB=${1:-1024}
RUNS=${2:-3}
. "$(dirname "$0")/build.sh"
bench_build copy_bench copy_tree_bench
BENCH="$BUILD/bench/copy_bench"
COPIER="$BUILD/bench/copy_tree_bench"

if [ -n "${BENCH_DIR:-}" ]; then
  # A folder the caller named is kept; only the two files go afterwards.
  WORK=$BENCH_DIR
  trap 'rm -f "$WORK/source.bin" "$WORK/copy.bin"' EXIT INT TERM
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT INT TERM
fi
SRC="$WORK/source.bin"
DST="$WORK/copy.bin"
echo "making a file of $MIB MiB in $WORK ..."
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$SRC"

bench_clear() { rm -f "$DST"; }

cp_sync() { cp "$SRC" "$DST" && sync "$DST"; }

t_copy=$(best "$BENCH" copy "$SRC" "$DST")
cmp -s "$SRC" "$DST" || { echo "NxFileCopy: the copy differs from the source" >&2; exit 1; }
t_cp=$(best cp "$SRC" "$DST")
t_cp_sync=$(best cp_sync)
t_digest=$(best "$BENCH" digest "$SRC")
t_md5=$(best md5sum "$SRC")

ours=$("$BENCH" digest "$SRC" | awk '{ print $2 }')
theirs=$(md5sum "$SRC" | awk '{ print toupper($1) }')
[ "$ours" = "$theirs" ] || { echo "digests differ: $ours / $theirs" >&2; exit 1; }

printf "file: %d MiB, best of %d runs\n" "$MIB" "$RUNS"
printf "NxFileCopy copy:   %.3f s\n" "$t_copy"
printf "cp:                %.3f s   ratio %.2f\n" "$t_cp" "$(awk "BEGIN { print $t_copy / $t_cp }")"
printf "cp + sync:         %.3f s   ratio %.2f\n" "$t_cp_sync" "$(awk "BEGIN { print $t_copy / $t_cp_sync }")"
printf "NxFileCopy digest: %.3f s\n" "$t_digest"
printf "md5sum:            %.3f s   ratio %.2f\n" "$t_md5" "$(awk "BEGIN { print $t_digest / $t_md5 }")"
echo "(target: each ratio at most 1.5)"

# The copier's methods against cp --reflink=auto, on the same files.
reflink() { cp --reflink=auto "$SRC" "$DST"; }
reflink_sync() { cp --reflink=auto "$SRC" "$DST" && sync "$DST"; }
t_reflink=$(best reflink)
t_reflink_sync=$(best reflink_sync)
printf "cp --reflink=auto:        %.3f s\n" "$t_reflink"
printf "cp --reflink=auto + sync: %.3f s\n" "$t_reflink_sync"
for method in clone range loop; do
  used=$(bench_clear; "$COPIER" file "$SRC" "$DST" "$method" | awk '{ print $2 }')
  t=$(best "$COPIER" file "$SRC" "$DST" "$method")
  cmp -s "$SRC" "$DST" || { echo "copier ($method): the copy differs from the source" >&2; exit 1; }
  printf "copier, %-5s (used %-5s): %.3f s   ratio to cp --reflink=auto %.2f, to it + sync %.2f\n" \
    "$method" "$used" "$t" "$(awk "BEGIN { print $t / $t_reflink }")" "$(awk "BEGIN { print $t / $t_reflink_sync }")"
done
echo "(target: clone at most 1.2 x cp --reflink=auto where the file system clones)"
