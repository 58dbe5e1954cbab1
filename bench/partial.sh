#!/bin/sh
# Partial file updating against a full copy, in one run: a file (1 GiB by
# default) is copied by two stored profiles of the program, one with
# partial file updating, one without; then one MiB inside it changes and
# each profile runs once more. Prints, for those second runs, the bytes
# written (write_bytes of /proc/<pid>/io, read while the program runs), the
# wall time, their ratios, the file system and whether the working copy was
# cloned (FICLONE). Builds a Release tree in build/bench.
# Usage: bench/partial.sh [MIB]   (default 1024)
# BENCH_BUILD names another build folder; BENCH_DIR the folder for the files
# (default: a new folder under TMPDIR or /tmp).
set -eu
MIB=${1:-1024}
TOP=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD:-"$TOP/build/bench"}
cmake -S "$TOP" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVELLE_BENCH=ON \
  -DCORVELLE_TESTS=OFF -DCORVELLE_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j 4 --target CorvelleSynchronizer >/dev/null
EXE="$BUILD/bin/CorvelleSynchronizer"

if [ -n "${BENCH_DIR:-}" ]; then
  WORK=$BENCH_DIR/partial-bench.$$
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-partial.XXXXXX")
fi
trap 'rm -rf "$WORK"' EXIT INT TERM
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/left" "$WORK/partial" "$WORK/full" "$WORK/logs"
export HOME="$WORK/home" TMPDIR="$WORK/tmp" XDG_CONFIG_HOME="$WORK/home/.config" QT_QPA_PLATFORM=offscreen
CFG="$WORK/settings.cfg"

echo "making a file of $MIB MiB in $WORK ..."
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$WORK/left/big.bin"
touch -d '2024-01-01 12:00' "$WORK/left/big.bin"

for P in partial full; do
  extra=""
  [ "$P" = partial ] && extra=PartialFileUpdating
  # shellcheck disable=SC2086
  "$EXE" ADD "/INI=$CFG" "/NEWNAME=$P" "/LEFT=$WORK/left/" "/RIGHT=$WORK/$P/" /MODE=LODESTATE \
    LeftToRight RightToLeft $extra >/dev/null
  "$EXE" "/INI=$CFG" "/RUNX=$P" /S "/LOGPATH=$WORK/logs" >/dev/null
done
rm -f "$WORK"/logs/*

# One MiB in the middle changes.
head -c 1048576 /dev/urandom |
  dd of="$WORK/left/big.bin" bs=1048576 seek=$((MIB / 2)) conv=notrunc status=none
touch -d '2024-01-02 12:00' "$WORK/left/big.bin"
sync

# run NAME: runs the profile, prints "<seconds> <bytes written>".
run() {
  s=$(date +%s.%N)
  "$EXE" "/INI=$CFG" "/RUNX=$1" /S "/LOGPATH=$WORK/logs" >/dev/null &
  pid=$!
  wb=0
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^write_bytes/ { print $2 }' "/proc/$pid/io" 2>/dev/null || true)
    [ -n "$v" ] && wb=$v
    sleep 0.02
  done
  wait "$pid"
  e=$(date +%s.%N)
  echo "$(awk "BEGIN { print $e - $s }") $wb"
}

set -- $(run partial)
t_part=$1 w_part=$2
set -- $(run full)
t_full=$1 w_full=$2
cmp -s "$WORK/left/big.bin" "$WORK/partial/big.bin" || { echo "the partial update differs from the source" >&2; exit 1; }
cmp -s "$WORK/left/big.bin" "$WORK/full/big.bin" || { echo "the full copy differs from the source" >&2; exit 1; }
line=$(grep -h "Partial update of" "$WORK"/logs/* || true)
[ -n "$line" ] || { echo "the second run did not update partially" >&2; exit 1; }
cloned=no
case $line in *"base cloned"*) cloned=yes ;; esac

printf "file: %d MiB, 1 MiB changed; file system %s, FICLONE of the working copy: %s\n" \
  "$MIB" "$(stat -f -c %T "$WORK")" "$cloned"
printf "%s\n" "$line"
printf "full copy:      %8.3f s  %12d bytes written\n" "$t_full" "$w_full"
printf "partial update: %8.3f s  %12d bytes written\n" "$t_part" "$w_part"
printf "ratios (partial / full): time %.3f, bytes %.4f\n" \
  "$(awk "BEGIN { print $t_part / $t_full }")" "$(awk "BEGIN { print ($w_full > 0) ? $w_part / $w_full : 0 }")"
