# The program as the run benchmarks start it (sourced, not run). Reads
# PROGRAM and WORK (whose home, tmp, config, runtime and logs folders it
# uses, and settings.cfg as the settings file); peak_kb measures a run's
# memory.
# prog ARG...: the program in a fresh home without a display (it picks the
# offscreen platform itself), under PREFIX and with MEMENV in its
# environment; fails the script on a status other than 0. With CONFLICTS_OK
# set, a two-way run whose only shortfall is conflicts left unresolved (both
# sides edited one file: status 51) counts as done, as Unison's status 1 does.
PREFIX=""
MEMENV=""
CONFLICTS_OK=""
prog() {
  $PREFIX env -i HOME="$WORK/home" TMPDIR="$WORK/tmp" TEMP="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" \
    XDG_RUNTIME_DIR="$WORK/runtime" CORVELLE_RUNTIME_DIR="$WORK/runtime" PATH=/usr/bin:/bin $MEMENV \
    "$PROGRAM" "$@" "/INI=$WORK/settings.cfg" >/dev/null 2>"$WORK/stderr" || {
    status=$?
    if [ "$status" = 51 ] && [ -n "$CONFLICTS_OK" ] && grep -q "left unresolved" "$WORK/stderr" &&
      ! grep -qiE "fail|error|not copied|cancel" "$WORK/stderr"; then
      return 0
    fi
    echo "$(basename "$0"): $* failed:" >&2
    cat "$WORK/stderr" >&2
    exit 1
  }
}
# peak_kb COMMAND...: the peak resident size of a run in KiB, with the
# C library handing freed memory back to the system (fixed thresholds), so
# that memory freed before the rows grow does not hide them. The median of
# three runs: how far the listing readers get ahead of the walk (up to
# 16,384 items a side) changes from run to run by a MiB or more, which on a
# small tree alone moves the bytes per file by 60 or so. The runs are not
# part of a pipeline: a run that fails (or a check of COMMAND that fails)
# fails the caller's command substitution, and with it the script, rather
# than leaving an empty figure that the rows would print as 0.
peak_kb() {
  PREFIX="/usr/bin/time -f %M -o $WORK/peak"
  MEMENV="MALLOC_MMAP_THRESHOLD_=65536 MALLOC_TRIM_THRESHOLD_=65536"
  : >"$WORK/peaks"
  for k in 1 2 3; do
    rm -f "$WORK/peak"
    "$@" >/dev/null
    kb=$(tail -n 1 "$WORK/peak" 2>/dev/null || :)
    case $kb in
      '' | *[!0-9]*) echo "$(basename "$0"): $*: no peak was measured" >&2; exit 1 ;;
    esac
    echo "$kb" >>"$WORK/peaks"
  done
  PREFIX=""
  MEMENV=""
  sort -n "$WORK/peaks" | sed -n 2p
}
# runx NAME: a /S run of the stored profile NAME.
runx() { prog "/RUNX=$1" /S "/LOGPATH=$WORK/logs"; }
# runx_twoway NAME: runx of a two-way profile after both sides were edited.
runx_twoway() { CONFLICTS_OK=1; runx "$1"; CONFLICTS_OK=""; }
# add NAME LEFT RIGHT SETTING...: stores a profile.
add() {
  name=$1 left=$2 right=$3
  shift 3
  prog ADD "/NEWNAME=$name" "/LEFT=$left/" "/RIGHT=$right/" "$@"
}
# small_files DIR COUNT: COUNT files of 4 KiB, 100 to a folder.
small_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "wb") as f:
        f.write(os.urandom(4096))
PY
}
# tiny_files DIR COUNT: COUNT files of 16 bytes, 100 to a folder (for the
# memory rows: the bytes per file the program holds, not the data).
tiny_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%04d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%03d.txt" % (i % 100)), "wb") as f:
        f.write(b"%016d" % i)
PY
}
