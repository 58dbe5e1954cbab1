#!/bin/sh
# A first copy through the program (a profile stored with ADD, run with
# /RUNX= /S offscreen) on a tree sized like real files (gen_tree.py), side by
# side in one run with cp -a and cp -a followed by sync(1); the program with
# one copier, with the default copiers (3) and with four. Then the system
# calls and futex waits per copied small file (strace -c -f over 2,000 files
# of 4 KiB, less a run of the same profile with nothing to do), and the copy
# phase with four copiers against one (each run less the no-change run).
# Figures are ratios against the baselines measured here; the machine's other
# load makes single timings noisy.
# Usage: bench/run_copy.sh [FILES] [RUNS]   (defaults 100000 and 1)
# BENCH_BUILD names another build folder; BENCH_DIR the folder for the trees.
set -eu

FILES=${1:-100000}
RUNS=${2:-1}
. "$(dirname "$0")/build.sh"
bench_build CorvelleSynchronizer
PROG="$BUILD/bin/CorvelleSynchronizer"

if [ -n "${BENCH_DIR:-}" ]; then
  WORK=$BENCH_DIR/run_copy
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/corvelle-bench.XXXXXX")
fi
trap 'rm -rf "$WORK"' EXIT INT TERM
SRC="$WORK/source"
DST="$WORK/copy"
SMALL="$WORK/small"
SMALLDST="$WORK/smallcopy"
CFG="$WORK/bench.cfg"
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/logs"
chmod 700 "$WORK/tmp"
export QT_QPA_PLATFORM=offscreen HOME="$WORK/home" TMPDIR="$WORK/tmp" TEMP="$WORK/tmp"
export XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_STATE_HOME="$WORK/home/.local/state" XDG_RUNTIME_DIR="$WORK/tmp"

echo "making $FILES files in $SRC ..."
python3 "$TOP/bench/gen_tree.py" "$SRC" --files "$FILES" >/dev/null
python3 - "$SMALL" <<'EOF'
import os, sys
root = sys.argv[1]
for i in range(2000):
    d = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "wb") as f:
        f.write(os.urandom(4096))
EOF
MIB=$(du -sm "$SRC" | cut -f1)

add() {  # NAME LEFT RIGHT [SETTING...]
  name=$1 left=$2 right=$3
  shift 3
  "$PROG" ADD "/INI=$CFG" "/NEWNAME=$name" "/LEFT=$left/" "/RIGHT=$right/" /MODE=EXACTMIRROR "$@" >/dev/null
}
add One "$SRC" "$DST" /MaxParallelCopiers=1
add Default "$SRC" "$DST"
add Four "$SRC" "$DST" /MaxParallelCopiers=4
add Small "$SMALL" "$SMALLDST" /MaxParallelCopiers=1

run_profile() { "$PROG" "/INI=$CFG" "/RUNX=$1" /S "/LOGPATH=$WORK/logs" 2>/dev/null; }
bench_clear() { rm -rf "$DST" && sync; }
cp_plain() { cp -a "$SRC" "$DST"; }
cp_sync() { cp -a "$SRC" "$DST" && sync; }
same_trees() {
  diff -r "$SRC" "$DST" >/dev/null || { echo "$1: the copy differs from the source" >&2; exit 1; }
}

t_one=$(best run_profile One); same_trees "one copier"
t_default=$(best run_profile Default); same_trees "default copiers"
t_four=$(best run_profile Four); same_trees "four copiers"
# The same profile with nothing to do: the fixed part of a run (listing both
# sides, comparing, the database), taken off to leave the copy phase.
# (The last run above left a whole copy.)
t_nochange=$(bench_clear() { :; }; best run_profile Four)
t_cp=$(best cp_plain)
t_cp_sync=$(best cp_sync)

# System calls per copied small file: a traced first copy less a traced run
# with nothing to copy, over 2,000 files.
count_calls() {  # OUT: strace -c summary of one run of Small
  strace -f -c -o "$1" "$PROG" "/INI=$CFG" /RUNX=Small /S "/LOGPATH=$WORK/logs" >/dev/null 2>&1 || true
}
# strace -c columns: % time, seconds, usecs/call, calls, [errors,] name.
total_of() { awk '$NF == "total" { print $4 }' "$1"; }
futex_of() { awk '$NF == "futex" { print $4 }' "$1"; }
rm -rf "$SMALLDST"
count_calls "$WORK/first.strace"
count_calls "$WORK/again.strace"
calls_first=$(total_of "$WORK/first.strace")
calls_again=$(total_of "$WORK/again.strace")
futex_first=$(futex_of "$WORK/first.strace"); futex_first=${futex_first:-0}
futex_again=$(futex_of "$WORK/again.strace"); futex_again=${futex_again:-0}

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
printf "tree: %d files, %d MiB, best of %d runs (a shared machine: timings are noisy)\n" "$FILES" "$MIB" "$RUNS"
printf "cp -a:                       %8.3f s\n" "$t_cp"
printf "cp -a && sync:               %8.3f s\n" "$t_cp_sync"
printf "program, 1 copier:           %8.3f s   %s x cp -a && sync (target <= 1.0)\n" "$t_one" "$(ratio "$t_one" "$t_cp_sync")"
printf "program, default copiers:    %8.3f s   %s x cp -a (target <= 1.0)\n" "$t_default" "$(ratio "$t_default" "$t_cp")"
printf "program, 4 copiers:          %8.3f s   %s x cp -a\n" "$t_four" "$(ratio "$t_four" "$t_cp")"
printf "run with nothing to copy:    %8.3f s\n" "$t_nochange"
copy_one=$(awk "BEGIN { print $t_one - $t_nochange }")
copy_four=$(awk "BEGIN { print $t_four - $t_nochange }")
printf "copy phase, 1 / 4 copiers:   %8.3f / %.3f s   4 copiers %s x faster (target >= 2.5)\n" \
  "$copy_one" "$copy_four" "$(ratio "$copy_one" "$copy_four")"
printf "system calls per small file: %8.1f   (%d in the first copy, %d with nothing to copy; target <= 15)\n" \
  "$(awk "BEGIN { print ($calls_first - $calls_again) / 2000 }")" "$calls_first" "$calls_again"
printf "futex calls per small file:  %8.2f   (target <= 0.2)\n" \
  "$(awk "BEGIN { print ($futex_first - $futex_again) / 2000 }")"
