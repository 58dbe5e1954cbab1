# The program as the run benchmarks start it (sourced, not run). Reads
# PROGRAM and WORK (whose home, tmp, config, runtime and logs folders it
# uses, and settings.cfg as the settings file).
# prog ARG...: the program in a fresh home without a display (it picks the
# offscreen platform itself), under PREFIX and with MEMENV in its
# environment; fails the script on a status other than 0.
PREFIX=""
MEMENV=""
prog() {
  $PREFIX env -i HOME="$WORK/home" TMPDIR="$WORK/tmp" TEMP="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" \
    XDG_RUNTIME_DIR="$WORK/runtime" CORVELLE_RUNTIME_DIR="$WORK/runtime" PATH=/usr/bin:/bin $MEMENV \
    "$PROGRAM" "$@" "/INI=$WORK/settings.cfg" >/dev/null 2>"$WORK/stderr" || {
    echo "$(basename "$0"): $* failed:" >&2
    cat "$WORK/stderr" >&2
    exit 1
  }
}
# runx NAME: a /S run of the stored profile NAME.
runx() { prog "/RUNX=$1" /S "/LOGPATH=$WORK/logs"; }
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
