#!/bin/sh
# The fixed cost of a "/RUNX= /S" run without a display: a profile over two
# empty folders, run as cron or a script would, against two baselines timed
# in the same rounds: the program's own --version (the process, its libraries
# and the command line, no Qt application) and "/STOPTIMER" with no scheduler
# listening (the Qt application on the offscreen platform, no window). What a
# /S run costs beyond /STOPTIMER is its own start-up (the settings; no window
# object is made) and the run. Each figure is the median of ROUNDS runs.
# Usage: bench/fixed_cost.sh [ROUNDS]   (default 21)
# BENCH_CPUS=LIST pins everything to those cores; BENCH_BUILD names another
# build folder (default build/bench, a Release build).
set -eu

if [ -z "${BENCH_PINNED:-}" ] && [ -n "${BENCH_CPUS:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" sh "$0" "$@"
fi

ROUNDS=${1:-21}
. "$(dirname "$0")/build.sh"
bench_build CorvelleSynchronizer
PROGRAM="$BUILD/bin/CorvelleSynchronizer"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-fixed.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/logs" "$WORK/left" "$WORK/right"
mkdir -m 700 "$WORK/runtime"
. "$(dirname "$0")/program.sh"

# median COMMAND...: the median wall time of ROUNDS runs of COMMAND.
median() {
  i=0
  while [ "$i" -lt "$ROUNDS" ]; do
    s=$(now)
    "$@"
    e=$(now)
    awk "BEGIN { print $e - $s }"
    i=$((i + 1))
  done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

add Empty "$WORK/left" "$WORK/right" /LeftToRight
runx Empty
version() { prog --version; }
stoptimer() { prog /STOPTIMER; }
t_version=$(median version)
t_stop=$(median stoptimer)
t_run=$(median runx Empty)

printf "median of %d rounds, no display\n" "$ROUNDS"
printf "%-34s %8.3f s\n" "--version" "$t_version"
printf "%-34s %8.3f s  %5sx --version\n" "/STOPTIMER (Qt application)" "$t_stop" "$(ratio "$t_stop" "$t_version")"
printf "%-34s %8.3f s  %5sx --version  %5sx /STOPTIMER\n" "/RUNX= /S over two empty folders" "$t_run" \
  "$(ratio "$t_run" "$t_version")" "$(ratio "$t_run" "$t_stop")"
printf "beyond the Qt application: %.3f s\n" "$(awk "BEGIN { print $t_run - $t_stop }")"
