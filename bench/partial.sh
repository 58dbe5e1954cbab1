#!/bin/sh
# Partial file updating against a full copy, in one run: a file (1 GiB by
# default) is copied by two stored profiles of the program, one with
# partial file updating, one without; then, in each of several rounds, one
# MiB inside it changes and each profile runs once more, in turns first.
# Before each timing the dirty data go to disk, the disk gets a few seconds
# to finish what its lower layers still write (a virtual disk goes on
# writing the last run's data after sync returns, which slows whichever
# run comes second), and the source and the destination leave the page
# cache. Prints, per round and as best and
# median over the rounds, the bytes written (write_bytes of /proc/<pid>/io,
# read while the program runs), the wall times and their ratios, the file
# system and whether the working copy was cloned (FICLONE). Each round also
# measures what no partial update can go below: the source read alone from
# disk (dd in blocks of 8 MiB, after the same cache drop), printed as a
# ratio to the full copy. Builds a Release tree in build/bench.
# Usage: bench/partial.sh [MIB]   (default 1024)
# BENCH_ROUNDS the number of rounds (default 5); BENCH_SETTLE the seconds
# of that pause (default 5, 0 for none); BENCH_BUILD names another
# build folder; BENCH_DIR the folder for the copies (default: a new folder
# under TMPDIR or /tmp); BENCH_SOURCE_DIR a folder for the source file, on
# another file system than BENCH_DIR where that one clones: a full copy
# within one such file system is a clone too and writes next to nothing.
# BENCH_SOURCE_DIR=/dev/shm puts the source on tmpfs, where reading it costs
# no disk time: the ratios then show the program's own costs.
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
if [ -n "${BENCH_SOURCE_DIR:-}" ]; then
  LEFT=$BENCH_SOURCE_DIR/partial-source.$$
else
  LEFT=$WORK/left
fi
trap 'rm -rf "$WORK" "$LEFT"' EXIT INT TERM
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/runtime" "$LEFT" "$WORK/partial" "$WORK/full" "$WORK/logs"
chmod 700 "$WORK/runtime"
export HOME="$WORK/home" TMPDIR="$WORK/tmp" XDG_CONFIG_HOME="$WORK/home/.config" XDG_RUNTIME_DIR="$WORK/runtime" \
  QT_QPA_PLATFORM=offscreen
CFG="$WORK/settings.cfg"

echo "making a file of $MIB MiB in $WORK ..."
head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$LEFT/big.bin"
touch -d '2024-01-01 12:00' "$LEFT/big.bin"

for P in partial full; do
  extra=""
  [ "$P" = partial ] && extra=PartialFileUpdating
  # shellcheck disable=SC2086
  "$EXE" ADD "/INI=$CFG" "/NEWNAME=$P" "/LEFT=$LEFT/" "/RIGHT=$WORK/$P/" /MODE=LODESTATE \
    LeftToRight RightToLeft $extra >/dev/null
  "$EXE" "/INI=$CFG" "/RUNX=$P" /S "/LOGPATH=$WORK/logs" >/dev/null
done
rm -f "$WORK"/logs/*

# drop FILE...: the file's pages leave the page cache (after a sync they
# are clean), so that neither timing finds what the other one read or wrote.
drop() {
  for f in "$@"; do
    if [ -f "$f" ]; then dd if="$f" iflag=nocache count=0 status=none 2>/dev/null || true; fi
  done
}

# run NAME: runs the profile, prints "<seconds> <bytes written>". Before the
# clock starts, dirty data of earlier steps reach the disk, the disk
# settles and the files of the copy leave the page cache.
run() {
  sync
  sleep "$SETTLE"
  drop "$LEFT/big.bin" "$WORK/$1/big.bin"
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

# readalone: the seconds dd takes to read the source from disk.
readalone() {
  sync
  sleep "$SETTLE"
  drop "$LEFT/big.bin"
  s=$(date +%s.%N)
  dd if="$LEFT/big.bin" of=/dev/null bs=8M status=none
  e=$(date +%s.%N)
  awk "BEGIN { print $e - $s }"
}

# Each round changes another MiB of the source and times both profiles,
# the partial update first in odd rounds and second in even ones.
ROUNDS=${BENCH_ROUNDS:-5}
SETTLE=${BENCH_SETTLE:-5}
RESULTS="$WORK/results"
: >"$RESULTS"
cloned=no
round=1
while [ "$round" -le "$ROUNDS" ]; do
  head -c 1048576 /dev/urandom |
    dd of="$LEFT/big.bin" bs=1048576 seek=$(((MIB / 2 + round * 37) % MIB)) conv=notrunc status=none
  touch -d "2024-01-01 12:00 $round days" "$LEFT/big.bin"
  rm -f "$WORK"/logs/*
  if [ $((round % 2)) -eq 1 ]; then
    P=$(run partial)
    F=$(run full)
  else
    F=$(run full)
    P=$(run partial)
  fi
  t_part=${P% *} w_part=${P#* } t_full=${F% *} w_full=${F#* }
  t_read=$(readalone)
  cmp -s "$LEFT/big.bin" "$WORK/partial/big.bin" || { echo "the partial update differs from the source" >&2; exit 1; }
  cmp -s "$LEFT/big.bin" "$WORK/full/big.bin" || { echo "the full copy differs from the source" >&2; exit 1; }
  line=$(grep -h "Partial update of" "$WORK"/logs/* || true)
  [ -n "$line" ] || { echo "round $round did not update partially" >&2; exit 1; }
  case $line in *"base cloned"*) cloned=yes ;; esac
  [ "$round" -eq 1 ] && printf "%s\n" "$line"
  echo "$t_part $t_full $w_part $w_full $t_read" >>"$RESULTS"
  printf "round %d (%s first): partial %7.3f s %11d bytes, full %7.3f s %11d bytes, time ratio %.3f; read alone %.3f s\n" \
    "$round" "$([ $((round % 2)) -eq 1 ] && echo partial || echo full)" "$t_part" "$w_part" "$t_full" "$w_full" \
    "$(awk "BEGIN { print $t_part / $t_full }")" "$t_read"
  round=$((round + 1))
done

printf "file: %d MiB, 1 MiB changed a round; file system of the copies %s, of the source %s; FICLONE of the working copy: %s\n" \
  "$MIB" "$(stat -f -c %T "$WORK")" "$(stat -f -c %T "$LEFT")" "$cloned"
# Best and median over the rounds: of each side's times, of the ratios of
# the rounds, and of the bytes ratio.
awk -v rounds="$ROUNDS" '
function median(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function best(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] < m) m = a[i]; return m }
{ n++; tp[n] = $1; tf[n] = $2; r[n] = $1 / $2; b[n] = ($4 > 0) ? $3 / $4 : 0; wp[n] = $3; wf[n] = $4
  rd[n] = $5; rr[n] = $5 / $2 }
END {
  printf "full copy:      best %7.3f s, median %7.3f s, median %12d bytes written\n", best(tf, n), median(tf, n), median(wf, n)
  printf "partial update: best %7.3f s, median %7.3f s, median %12d bytes written\n", best(tp, n), median(tp, n), median(wp, n)
  printf "ratios (partial / full) over %d rounds: time best %.3f, median %.3f; bytes median %.4f\n", n, best(r, n), median(r, n), median(b, n)
  printf "reading the source alone: median %.3f s = %.3f x the full copy (median of the rounds)\n", median(rd, n), median(rr, n)
}' "$RESULTS"
