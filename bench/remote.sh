#!/usr/bin/env bash
# Remote transfers side by side on loopback: the program as a user runs it
# (profiles stored with ADD, run with "/RUNX= /S" offscreen) against each
# protocol's own client straight after on the same server, for a tree up, the
# tree down, one big file up and down. Servers are started as the tests start
# them (sshd, pyftpdlib through tests/remote/ftp_test_server.py, Apache with
# mod_dav, s3rver from tests/servers, an rsync daemon); peers are sftp -b,
# lftp mirror --parallel=1, curl, rclone copy --transfers 1 and rsync -a
# (scripts/setup installs them; a missing one is skipped with a line).
# Prints the median of RUNS times of each and the program / peer ratios, for
# the default copiers and for one; the runs of a case go round by round,
# every series (program, earlier program, peer) once a round. Builds a
# Release tree in build/bench.
# Usage: bench/remote.sh [FILES] [TREE_MIB] [BIG_MIB] [RUNS]
#   (defaults 400 80 256 3; the issue's figures are 1910 361 1024)
# BENCH_ONLY picks back-ends (default "sftp sftpnc ftp ftplist ftpv dav s3
# rsyncd rsyncdch rsyncssh"; sftpnc is SFTP with the profile's SSH options set
# to no compression, as the peer runs, and is left out of the count of targets
# met; ftplist is the FTP server without MLSD; ftpv is vsftpd; rsyncd is the
# rsync daemon as the tests set it up (no chroot), rsyncdch the daemon with its
# default chroot (root only); rsync stands for the three rsync back-ends);
# BENCH_PREFIX runs the program under a tracer (see prog below; a sanitizer
# build under strace needs ASAN_OPTIONS=detect_leaks=0, which is passed on);
# BENCH_SFTP_SETTINGS adds profile settings to the SFTP profiles (e.g. the
# SSH options without compression, which the peer does not use:
# "/AdvancedSSHSettings=0/YY/2013261823/7/255/16383/8192/32768/131072/32");
# BENCH_LOGS names a folder that receives, for each run of the program, the
# part of the server's request log (FTP commands, Apache's requests) written
# during it, as PROFILE.N.log (N counts the runs of that profile);
# BENCH_BUILD names another build folder; BENCH_PROGRAM a built program to
# measure instead (nothing is built then); BENCH_BEFORE a second built
# program (an earlier version) measured in the same run, after the program
# and before the peer, with its own table; BENCH_DIR the folder for the trees;
# BENCH_CPUS=LIST pins everything (the servers, the program and the peers) to
# those cores (taskset -c LIST).
set -eu

if [ -z "${BENCH_PINNED:-}" ] && [ -n "${BENCH_CPUS:-}" ]; then
  BENCH_PINNED=1 exec taskset -c "$BENCH_CPUS" bash "$0" "$@"
fi

FILES=${1:-400}
TREE_MIB=${2:-80}
BIG_MIB=${3:-256}
RUNS=${4:-3}
ONLY=${BENCH_ONLY:-"sftp sftpnc ftp ftplist ftpv dav s3 rsyncd rsyncdch rsyncssh"}
ONLY=$(printf ' %s ' $ONLY | sed 's/ rsync / rsyncd rsyncdch rsyncssh /g')
BEFORE=${BENCH_BEFORE:-}
. "$(dirname "$0")/build.sh"
if [ -n "${BENCH_PROGRAM:-}" ]; then
  PROGRAM=$BENCH_PROGRAM
else
  bench_build CorvelleSynchronizer
  PROGRAM="$BUILD/bin/CorvelleSynchronizer"
fi

bench_work corvelle-remote
# Apache runs as nobody under root and must reach its folder.
chmod 755 "$WORK"
PIDS=""
# The script's own standard error, for messages written while a command's
# is redirected.
exec 3>&2
cleanup() {
  rc=$?
  set +e
  # A run that fails inside once ends the script with its messages still in
  # cmd.err.
  [ "$rc" -eq 0 ] || [ ! -s "$WORK/cmd.err" ] || cat "$WORK/cmd.err" >&3
  for p in $PIDS; do kill "$p" 2>/dev/null || true; done
  # vsftpd's listener does not end on SIGTERM.
  [ -z "${VSFTPD_PID:-}" ] || kill -KILL "$VSFTPD_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/config" "$WORK/runtime" "$WORK/logs"
chmod 700 "$WORK/runtime"
CFG="$WORK/settings.cfg"
TREE="$WORK/tree"
BIGDIR="$WORK/big"
BACK="$WORK/back"
USER_NAME=$(id -un)

# ---- Helpers ----

# BENCH_PREFIX: a command the program runs under (strace, perf record), with
# {} replaced by the profile's name, e.g. "strace -f -tt -o /tmp/trace.{}".
PREFIX=""
prog() {
  $PREFIX env -i HOME="$WORK/home" TMPDIR="$WORK/tmp" TEMP="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" \
    XDG_RUNTIME_DIR="$WORK/runtime" QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin ${ASAN_OPTIONS:+"ASAN_OPTIONS=$ASAN_OPTIONS"} \
    "$PROGRAM" "$@" "/INI=$CFG" >/dev/null 2>"$WORK/stderr" || {
    echo "remote.sh: $* failed:" >&2
    cat "$WORK/stderr" >&2
    tail -n 30 "$WORK"/logs/* >&2 2>/dev/null || true
    exit 1
  }
}
# SERVER_LOG: the request log of the server being measured (for BENCH_LOGS).
SERVER_LOG=""
runx() {
  rm -f "$WORK"/logs/*
  PREFIX=${BENCH_PREFIX:+$(printf '%s' "$BENCH_PREFIX" | sed "s/{}/$1/g")}
  start=0
  if [ -n "${BENCH_LOGS:-}" ] && [ -n "$SERVER_LOG" ] && [ -f "$SERVER_LOG" ]; then start=$(stat -c %s "$SERVER_LOG"); fi
  prog "/RUNX=$1" /S "/LOGPATH=$WORK/logs"
  PREFIX=""
  if [ -n "${BENCH_LOGS:-}" ] && [ -n "$SERVER_LOG" ] && [ -f "$SERVER_LOG" ]; then
    mkdir -p "$BENCH_LOGS"
    n=1
    while [ -e "$BENCH_LOGS/$1.$n.log" ]; do n=$((n + 1)); done
    tail -c +$((start + 1)) "$SERVER_LOG" >"$BENCH_LOGS/$1.$n.log"
  fi
}
# setting SECTION NAME VALUE: one value of the settings file, as the store
# keeps it (short plain text in VALUE, anything else in BINVALUE).
# Sections are stored by their names in capitals.
setting() {
  set -- "$(printf '%s' "$1" | tr '[:lower:]' '[:upper:]')" "$2" "$3"
  sqlite3 "$CFG" "INSERT OR IGNORE INTO SECTIONS (SECTIONNAME) VALUES ('$1');
    INSERT INTO DATA (NAME, VALUE, BINVALUE, SECTIONID) VALUES ('$2',
      CASE WHEN length('$3') <= 100 THEN '$3' END, CASE WHEN length('$3') > 100 THEN CAST('$3' AS BLOB) END,
      (SELECT ID FROM SECTIONS WHERE SECTIONNAME = '$1'))
    ON CONFLICT (NAME, SECTIONID) DO UPDATE SET VALUE = excluded.VALUE, BINVALUE = excluded.BINVALUE;"
}
# add NAME LEFT RIGHT SETTING...: a profile, the default copiers and one.
add() {
  name=$1 left=$2 right=$3
  shift 3
  prog ADD "/NEWNAME=$name" "/LEFT=$left/" "/RIGHT=$right" /MODE=EXACTMIRROR "$@"
  prog ADD "/NEWNAME=${name}1" "/LEFT=$left/" "/RIGHT=$right" /MODE=EXACTMIRROR /MaxParallelCopiers=1 "$@"
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {  # PORT PID
  for _ in $(seq 1 500); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; then
      return 0
    fi
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}
have() { command -v "$1" >/dev/null 2>&1; }
# peer TOOL FUNCTION: FUNCTION when TOOL is installed, else "-" (no peer).
peer() { if have "$1"; then echo "$2"; else echo -; fi; }
now() { date +%s.%N; }
# ports_settle: waits (at most a minute, the time a closed connection
# stays in TIME_WAIT) while closed loopback connections hold half the
# local port range or more. An FTP tree opens a data connection per file;
# a few thousand files in every series of a round use up the range, and an
# FTP server that cannot bind a passive port any more drops the session.
PORTS=$(awk '{ print $2 - $1 + 1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 28232)
ports_settle() {
  for _ in $(seq 1 120); do
    [ "$(ss -Htan state time-wait 2>/dev/null | wc -l)" -ge $((PORTS / 2)) ] || return 0
    sleep 0.5
  done
}
# once SERIES COMMAND...: one run of COMMAND, after clear (set by the
# caller), free ports (ports_settle) and a sync of the work folder's file
# system (what the run before left unwritten, the peers and the servers
# sync nothing, is not charged to the data sync of the next run); its wall
# time is added to SERIES.
once() {
  series=$1
  shift
  clear
  ports_settle
  sync -f "$WORK"
  s=$(now)
  "$@" >/dev/null 2>"$WORK/cmd.err" || {
    echo "remote.sh: $* failed:" >&2
    cat "$WORK/cmd.err" >&2
    exit 1
  }
  e=$(now)
  awk "BEGIN { print $e - $s }" >>"$WORK/series.$series"
}
median() { sort -g "$WORK/series.$1" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
same() {  # A B WHAT
  diff -r "$1" "$2" >"$WORK/diff" 2>&1 || {
    echo "remote.sh: $3: the copy differs from the source:" >&2
    head -n 5 "$WORK/diff" >&2
    grep -h -i -m 20 "error\|fail\|cannot\|denied" "$WORK"/logs/* >&2 2>/dev/null || true
    exit 1
  }
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }

RESULTS="$WORK/results"
: >"$RESULTS"
# measure BACKEND CASE PROFILE CHECK_FROM CHECK_TO PEER...: the program with
# the default copiers and with one, then the peer (none when PEER is "-").
measure() {
  backend=$1 case=$2 profile=$3 from=$4 to=$5
  shift 5
  rm -f "$WORK"/series.*
  # Round by round, each series once a round: a change in the machine's
  # load while a case is measured falls on every series alike.
  for _ in $(seq 1 "$RUNS"); do
    once def runx "$profile"
    [ -z "$from" ] || same "$from" "$to" "$backend $case"
    once one runx "${profile}1"
    [ -z "$from" ] || same "$from" "$to" "$backend $case, one copier"
    if [ -n "$BEFORE" ]; then
      # A failed run ends the script (once's exit ends only its subshell).
      (PROGRAM=$BEFORE && once before runx "$profile") || exit 1
      (PROGRAM=$BEFORE && once before1 runx "${profile}1") || exit 1
      [ -z "$from" ] || same "$from" "$to" "$backend $case, before, one copier"
    fi
    [ "$1" = "-" ] || once peer "$@"
  done
  t_def=$(median def) t_one=$(median one) t_peer=""
  [ "$1" = "-" ] || t_peer=$(median peer)
  b_def=- b_one=-
  [ -z "$BEFORE" ] || { b_def=$(median before) && b_one=$(median before1); }
  printf '%s %s %s %s %s %s %s\n' "$backend" "$case" "$t_def" "$t_one" "${t_peer:--}" "$b_def" "$b_one" >>"$RESULTS"
  printf '  %-13s %-9s program %8.2f s, one copier %8.2f s, peer %s s%s\n' "$backend" "$case" "$t_def" "$t_one" \
    "${t_peer:--}" "$([ -z "$BEFORE" ] || printf '; before %s s, one copier %s s' "$b_def" "$b_one")"
}

# add_four PREFIX TREE_URL BIG_URL SETTING...: the profiles of a back-end's
# four cases, PREFIX{Up,Down,BigUp,BigDown} (and each with one copier).
add_four() {
  prefix=$1 tree_url=$2 big_url=$3
  shift 3
  add "${prefix}Up" "$TREE" "$tree_url" "$@" /LeftToRight
  add "${prefix}Down" "$BACK" "$tree_url" "$@" /RightToLeft
  add "${prefix}BigUp" "$BIGDIR" "$big_url" "$@" /LeftToRight
  add "${prefix}BigDown" "$BACK" "$big_url" "$@" /RightToLeft
}
# empty DIR: DIR made empty for an upload (given to nobody under root when
# OWNER says so: Apache runs as nobody). UP_MKDIR=no leaves it absent.
OWNER=""
UP_MKDIR=yes
empty() {
  rm -rf "$1"
  [ "$UP_MKDIR" = no ] || mkdir -p "$1"
  [ -z "$OWNER" ] || [ "$UP_MKDIR" = no ] || chown "$OWNER" "$1"
}
# four BACKEND PREFIX TOOL UP_TREE UP_BIG: the four cases of a back-end with
# add_four's profiles; the peer is the functions up, down, big_up and
# big_down when TOOL is installed. UP_TREE and UP_BIG are the server's
# folders the uploads land in; with CHECK_UP=no they are not compared (the
# downloads check what arrived).
CHECK_UP=yes
four() {
  backend=$1 prefix=$2 tool=$3 up_tree=$4 up_big=$5
  have "$tool" || echo "  $tool: not installed (scripts/setup installs it); no peer"
  check() { if [ "$CHECK_UP" = yes ]; then echo "$1"; fi; }
  clear() { empty "$up_tree"; }
  measure "$backend" "tree up" "${prefix}Up" "$(check "$TREE")" "$up_tree" "$(peer "$tool" up)"
  clear() { clear_back; }
  measure "$backend" "tree down" "${prefix}Down" "$TREE" "$BACK" "$(peer "$tool" down)"
  clear() { empty "$up_big"; }
  measure "$backend" "big up" "${prefix}BigUp" "$(check "$BIGDIR")" "$up_big" "$(peer "$tool" big_up)"
  clear() { clear_back; }
  measure "$backend" "big down" "${prefix}BigDown" "$BIGDIR" "$BACK" "$(peer "$tool" big_down)"
  # The server's copies and the last download go: the next back-end finds
  # the room they took (a work folder on tmpfs holds one back-end at a time).
  rm -rf "$up_tree" "$up_big"
  clear_back
}

# ---- The trees ----

echo "making $FILES files of $TREE_MIB MiB and one of $BIG_MIB MiB in $WORK ..."
python3 - "$TREE" "$FILES" "$TREE_MIB" <<'EOF'
import os, random, sys
root, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1)
raw = [rng.lognormvariate(10.0, 1.6) for _ in range(count)]
scale = mib * 1048576 / sum(raw)
folders = [""]
while len(folders) < max(1, count // 25):
    parent = rng.choice(folders)
    if parent.count("/") < 3:
        folders.append(os.path.join(parent, "d%03d" % len(folders)))
for i, r in enumerate(raw):
    folder = os.path.join(root, rng.choice(folders))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(rng.randbytes(int(r * scale)))
EOF
mkdir -p "$BIGDIR"
head -c $((BIG_MIB * 1048576)) /dev/urandom >"$BIGDIR/big.bin"
# Whole seconds: every back-end keeps those.
find "$TREE" "$BIGDIR" -exec touch -d @1700000000 {} +

# Down runs copy into BACK (emptied first); up runs into the server's folder.
clear_back() { rm -rf "$BACK" && mkdir "$BACK"; }

# ---- SFTP, and rsync over SSH ----

sshd_start() {
  S="$WORK/ssh"
  mkdir -p "$S/root"
  ssh-keygen -q -t ed25519 -N '' -C bench -f "$S/host_key"
  ssh-keygen -q -t ed25519 -N '' -C bench -f "$S/user_key"
  cp "$S/user_key.pub" "$S/authorized_keys"
  [ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
  SSH_PORT=$(free_port)
  cat >"$S/sshd_config" <<EOF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $S/host_key
PidFile $S/sshd.pid
AuthorizedKeysFile $S/authorized_keys
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PubkeyAuthentication yes
MaxStartups 100
Subsystem sftp internal-sftp -d /
EOF
  /usr/sbin/sshd -D -e -f "$S/sshd_config" 2>"$S/sshd.log" &
  PIDS="$PIDS $!"
  wait_port "$SSH_PORT" $! || { echo "remote.sh: cannot start sshd: $(cat "$S/sshd.log")" >&2; exit 1; }
  echo "[127.0.0.1]:$SSH_PORT $(cat "$S/host_key.pub")" >"$S/known_hosts"
  FINGERPRINT=$(awk '{ print $2 }' "$S/host_key.pub" | base64 -d | sha256sum | cut -c1-64 | sed 's/../&:/g; s/:$//')
  setting Certificates name1 userkey
  setting Certificates cert1 "$S/user_key.pub"
  setting Certificates key1 "$S/user_key"
  setting Main KnownSSHHosts "127.0.0.1:$SSH_PORT=$FINGERPRINT"
  SSH_OPTS="-o IdentitiesOnly=yes -i $S/user_key -o UserKnownHostsFile=$S/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes"
}
sftp_batch() {  # COMMANDS
  printf '%s\n' "$1" | sftp -q -b - -P "$SSH_PORT" $SSH_OPTS "$USER_NAME@127.0.0.1" >/dev/null
}

# sftp_four BACKEND PREFIX SETTING...: the SFTP cases with the profiles'
# extra settings.
sftp_four() {
  backend=$1 prefix=$2
  shift 2
  R="$S/root/right"
  mkdir -p "$R"
  add_four "$prefix" "sftp://$USER_NAME@127.0.0.1:$SSH_PORT$R/tree" "sftp://$USER_NAME@127.0.0.1:$SSH_PORT$R/big" \
    "/RightFTPSettings=YNNN/0/3/0/2/0/$SSH_PORT/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N" "$@"
  up() { sftp_batch "put -rp $TREE/. $R/tree"; }
  down() { sftp_batch "get -rp $R/tree/. $BACK"; }
  big_up() { sftp_batch "put -p $BIGDIR/big.bin $R/big/big.bin"; }
  big_down() { sftp_batch "get -p $R/big/big.bin $BACK/big.bin"; }
  four "$backend" "$prefix" sftp "$R/tree" "$R/big"
}
bench_sftp() { sftp_four sftp Sftp ${BENCH_SFTP_SETTINGS:-}; }
# The profile's SSH options as their defaults, compression level 0.
bench_sftpnc() { sftp_four sftp-nc SftpNc "/AdvancedSSHSettings=0/YY/2013261823/7/255/16383/8192/32768/131072/32"; }

bench_rsyncssh() {
  R="$S/root/rsync"
  mkdir -p "$R" "$WORK/home/.ssh"
  chmod 700 "$WORK/home/.ssh"
  # rsync's ssh knows the server from the user's known hosts.
  cp "$S/known_hosts" "$WORK/home/.ssh/known_hosts"
  add_four Rssh "rsync://$USER_NAME@127.0.0.1:$SSH_PORT$R/tree" "rsync://$USER_NAME@127.0.0.1:$SSH_PORT$R/big" \
    "/RightFTPSettings=YNNN/0/13/0/2/0/$SSH_PORT/0/0/0/0/,:/0/0/0/0/0/0/userkey:/N"
  # Not "e": once keeps its clock readings in s and e.
  rsh="ssh -p $SSH_PORT $SSH_OPTS"
  at="$USER_NAME@127.0.0.1:$R"
  up() { rsync -a -e "$rsh" "$TREE/" "$at/tree/"; }
  down() { rsync -a -e "$rsh" "$at/tree/" "$BACK/"; }
  big_up() { rsync -a -e "$rsh" "$BIGDIR/" "$at/big/"; }
  big_down() { rsync -a -e "$rsh" "$at/big/" "$BACK/"; }
  four rsync-ssh Rssh rsync "$R/tree" "$R/big"
}

# ---- rsync daemon ----

# rsyncd_server NAME CHROOT PREFIX: the back-end NAME on an rsync daemon
# whose module has "use chroot = CHROOT", its profiles named after PREFIX.
rsyncd_server() {
  D="$WORK/$1"
  mkdir -p "$D/mod"
  echo "u:pw" >"$D/secrets" && chmod 600 "$D/secrets"
  ids=""
  [ "$(id -u)" -ne 0 ] || ids=$'uid = 0\ngid = 0'
  cat >"$D/rsyncd.conf" <<EOF
pid file = $D/rsyncd.pid
use chroot = $2
$ids
[mod]
path = $D/mod
read only = no
auth users = u
secrets file = $D/secrets
EOF
  port=$(free_port)
  rsync --daemon --no-detach "--config=$D/rsyncd.conf" --address=127.0.0.1 "--port=$port" 2>"$D/log" &
  PIDS="$PIDS $!"
  wait_port "$port" $! || { echo "remote.sh: cannot start the rsync daemon: $(cat "$D/log")" >&2; exit 1; }
  R="$D/mod"
  add_four "$3" "rsync://u:pw@127.0.0.1:$port/mod/tree" "rsync://u:pw@127.0.0.1:$port/mod/big" \
    "/RightFTPSettings=YNNN/0/14/0/0/0/$port/0/0/0/0/,:/0/0/0/0/0/0/:/N"
  export RSYNC_PASSWORD=pw
  at="rsync://u@127.0.0.1:$port/mod"
  up() { rsync -a "$TREE/" "$at/tree/"; }
  down() { rsync -a "$at/tree/" "$BACK/"; }
  big_up() { rsync -a "$BIGDIR/" "$at/big/"; }
  big_down() { rsync -a "$at/big/" "$BACK/"; }
  four "$1" "$3" rsync "$R/tree" "$R/big"
  unset RSYNC_PASSWORD
}
# The module as the tests configure it: without chroot, which any user can
# start. Such a daemon resolves each name of a file list one folder at a
# time (an open and a status read for every folder of the path, for each
# name), where a recursive copy reads each folder once.
bench_rsyncd() { rsyncd_server rsyncd no Rsyncd; }
# The daemon's own default, "use chroot = yes", which needs root; there the
# names of a file list are read as they stand.
bench_rsyncdch() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "  rsyncd-chroot: skipped, a daemon chroots only when started by root"
    return
  fi
  rsyncd_server rsyncd-chroot yes RsyncdCh
}

# ---- FTP (pyftpdlib) ----

# ftp_server NAME [SWITCH]: bench_ftp's back-end NAME on a pyftpdlib started
# with SWITCH.
ftp_server() {
  F="$WORK/$1"
  mkdir -p "$F/root"
  FTP_TEST_PASSWORD=pw /usr/bin/python3 "$TOP/tests/remote/ftp_test_server.py" --root "$F/root" --port-file "$F/port" \
    --user u --log "$F/protocol.log" ${BENCH_LOGS:+--log-commands} ${2:-} 2>"$F/log" &
  PIDS="$PIDS $!"
  pid=$!
  for _ in $(seq 1 500); do [ -s "$F/port" ] && break; sleep 0.02; done
  port=$(cat "$F/port" 2>/dev/null || true)
  [ -n "$port" ] && wait_port "$port" $pid || { echo "remote.sh: cannot start the FTP server: $(cat "$F/log")" >&2; exit 1; }
  R="$F/root"
  SERVER_LOG="$F/protocol.log"
  add_four "$3" "ftp://u:pw@127.0.0.1:$port/tree" "ftp://u:pw@127.0.0.1:$port/big"
  lf() { lftp -u u,pw -p "$port" -e "set cmd:fail-exit yes; $1; quit" 127.0.0.1; }
  up() { lf "mirror -R --parallel=1 $TREE/ /tree/"; }
  down() { lf "mirror --parallel=1 /tree/ $BACK/"; }
  big_up() { lf "put $BIGDIR/big.bin -o /big/big.bin"; }
  big_down() { lf "get /big/big.bin -o $BACK/big.bin"; }
  four "$1" "$3" lftp "$R/tree" "$R/big"
}
# Folders listed with MLSD (one request each, times to the second).
bench_ftp() { ftp_server ftp "" Ftp; }
# The same server without MLSD: LIST and an MDTM per listed file (as a
# server that offers no machine listing, and this program before it used
# MLSD).
bench_ftplist() { ftp_server ftp-list --no-mlsd FtpList; }

# vsftpd, which serves each connection in a process of its own (pyftpdlib
# serves all of them on one thread, so parallel copiers gain nothing there):
# anonymous with uploads, as the tests start it; LIST and an MDTM per file.
bench_ftpv() {
  F="$WORK/vsftpd"
  mkdir -p "$F/root"
  port=$(free_port)
  cat >"$F/vsftpd.conf" <<EOF2
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
run_as_launching_user=YES
ftp_username=$USER_NAME
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
anon_root=$F/root
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
ssl_enable=NO
ls_recurse_enable=YES
utf8_filesystem=YES
seccomp_sandbox=NO
max_per_ip=0
max_clients=0
xferlog_enable=NO
EOF2
  /usr/sbin/vsftpd "$F/vsftpd.conf" 2>"$F/log" &
  VSFTPD_PID=$!
  wait_port "$port" $! || { echo "remote.sh: cannot start vsftpd: $(cat "$F/log")" >&2; exit 1; }
  R="$F/root"
  SERVER_LOG=""
  # Run as the launching user, vsftpd does not change its root: a session
  # starts in anon_root, and the paths are relative to it.
  add_four FtpV "ftp://anonymous:x@127.0.0.1:$port/tree" "ftp://anonymous:x@127.0.0.1:$port/big"
  lf() { lftp -u anonymous,x -p "$port" -e "set cmd:fail-exit yes; $1; quit" 127.0.0.1; }
  up() { lf "mirror -R --parallel=1 $TREE/ tree/"; }
  down() { lf "mirror --parallel=1 tree/ $BACK/"; }
  big_up() { lf "put $BIGDIR/big.bin -o big/big.bin"; }
  big_down() { lf "get big/big.bin -o $BACK/big.bin"; }
  four ftp-vsftpd FtpV lftp "$R/tree" "$R/big"
}

# ---- WebDAV (Apache) ----

bench_dav() {
  W="$WORK/dav"
  mkdir -p "$W/root/dav" "$W/lock"
  chmod 777 "$W/root" "$W/lock"
  htpasswd -b -c "$W/htpasswd" u pw 2>/dev/null
  chmod 644 "$W/htpasswd"
  port=$(free_port)
  run_as=""
  if [ "$(id -u)" -eq 0 ]; then
    run_as=$'User nobody\nGroup nogroup'
    chown -R nobody "$W/root" "$W/lock"
  fi
  cat >"$W/httpd.conf" <<EOF
ServerRoot /usr/lib/apache2
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $W/httpd.pid
DefaultRuntimeDir $W
Mutex file:$W default
ErrorLog $W/error.log
LogLevel warn
LogFormat "%h %m %U %>s %B %{Depth}i" requests
CustomLog $W/access.log requests
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authn_core_module modules/mod_authn_core.so
LoadModule authn_file_module modules/mod_authn_file.so
LoadModule auth_basic_module modules/mod_auth_basic.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule authz_user_module modules/mod_authz_user.so
LoadModule dav_module modules/mod_dav.so
LoadModule dav_fs_module modules/mod_dav_fs.so
LoadModule dav_lock_module modules/mod_dav_lock.so
DAVLockDB $W/lock/DAVLock
DocumentRoot $W/root
$run_as
<Directory $W/root>
  Dav On
  AuthType Basic
  AuthName "dav"
  AuthUserFile $W/htpasswd
  Require valid-user
</Directory>
EOF
  /usr/sbin/apache2 -DFOREGROUND -f "$W/httpd.conf" 2>"$W/apache.log" &
  PIDS="$PIDS $!"
  wait_port "$port" $! || { echo "remote.sh: cannot start Apache: $(cat "$W/apache.log")" >&2; exit 1; }
  R="$W/root/dav"
  SERVER_LOG="$W/access.log"
  origin="http://127.0.0.1:$port"
  add_four Dav "http://u:pw@127.0.0.1:$port/dav/tree" "http://u:pw@127.0.0.1:$port/dav/big" \
    "/RightFTPSettings=YNNN/0/4/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"
  # curl's part: one process over one connection, the folders made with
  # MKCOL first, then every file by PUT (or GET); the names are known to it.
  (cd "$TREE" && find . -mindepth 1 -type d | sort) | sed 's|^\./||' >"$W/dirs"
  (cd "$TREE" && find . -type f | sort) | sed 's|^\./||' >"$W/files"
  awk -v o="$origin/dav/tree" '{ if (NR > 1) print "next"; printf "user = \"u:pw\"\nrequest = \"MKCOL\"\nurl = \"%s/%s/\"\n", o, $0 }' \
    "$W/dirs" >"$W/mkcol.cfg"
  awk -v o="$origin/dav/tree" -v t="$TREE" \
    '{ if (NR > 1) print "next"; printf "user = \"u:pw\"\nupload-file = \"%s/%s\"\nurl = \"%s/%s\"\n", t, $0, o, $0 }' \
    "$W/files" >"$W/put.cfg"
  awk -v o="$origin/dav/tree" -v b="$BACK" \
    '{ if (NR > 1) print "next"; printf "user = \"u:pw\"\nurl = \"%s/%s\"\noutput = \"%s/%s\"\ncreate-dirs\nremote-time\n", o, $0, b, $0 }' \
    "$W/files" >"$W/get.cfg"
  up() { { [ ! -s "$W/mkcol.cfg" ] || curl -sf -K "$W/mkcol.cfg"; } && curl -sf -K "$W/put.cfg"; }
  down() { curl -sf -K "$W/get.cfg"; }
  big_up() { curl -sf -u u:pw -T "$BIGDIR/big.bin" "$origin/dav/big/big.bin"; }
  big_down() { curl -sf -u u:pw -o "$BACK/big.bin" "$origin/dav/big/big.bin"; }
  [ "$(id -u)" -ne 0 ] || OWNER=nobody
  four webdav Dav curl "$R/tree" "$R/big"
  OWNER=""
}

# ---- S3 (s3rver) ----

bench_s3() {
  S3="$WORK/s3"
  # Started as the tests start it (tests/servers/s3rver.js).
  s3rver="$TOP/tests/servers/s3rver.js"
  [ -x "$TOP/tests/servers/node_modules/.bin/s3rver" ] || { echo "  s3: s3rver missing (scripts/setup runs npm ci in tests/servers); skipped"; return; }
  mkdir -p "$S3/data"
  port=$(free_port)
  "$s3rver" --silent --address 127.0.0.1 --port "$port" --directory "$S3/data" --configure-bucket bench \
    >"$S3/log" 2>&1 &
  PIDS="$PIDS $!"
  wait_port "$port" $! || { echo "remote.sh: cannot start s3rver: $(cat "$S3/log")" >&2; exit 1; }
  add_four S3 "s3://S3RVER:S3RVER{.:CRED:.}bench@127.0.0.1:$port/tree" \
    "s3://S3RVER:S3RVER{.:CRED:.}bench@127.0.0.1:$port/big" "/RightFTPSettings=YNNN/0/6/0/4/0/21/0/0/0/0/,:/0/0/0/0/0/0/:/N"
  export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other RCLONE_CONFIG_BENCH_ENV_AUTH=false \
    RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=S3RVER \
    RCLONE_CONFIG_BENCH_ENDPOINT="http://127.0.0.1:$port" RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE=true \
    RCLONE_CONFIG="$WORK/rclone.conf"
  : >"$WORK/rclone.conf"
  # A CA bundle named for other clients is not rclone's business over plain
  # HTTP (its S3 client refuses one it cannot apply).
  rc() { env -u AWS_CA_BUNDLE rclone copy --transfers 1 "$@"; }
  up() { rc "$TREE" bench:bench/tree; }
  down() { rc bench:bench/tree "$BACK"; }
  big_up() { rc "$BIGDIR" bench:bench/big; }
  big_down() { rc bench:bench/big "$BACK"; }
  # s3rver keeps each object as files under its data folder; the uploads
  # are checked by the downloads.
  UP_MKDIR=no CHECK_UP=no
  four s3 S3 rclone "$S3/data/bench/tree" "$S3/data/bench/big"
  UP_MKDIR=yes CHECK_UP=yes
}

# ---- Runs ----

prog ADD /NEWNAME=Warm "/LEFT=$WORK/home/" "/RIGHT=$WORK/tmp/" /LeftToRight
setting Main UnattendedDeleteAllIsOK_IfDelPercIs100 YES
case " $ONLY " in *" sftp "* | *" sftpnc "* | *" rsyncssh "*) sshd_start ;; esac
for b in $ONLY; do
  echo "$b:"
  "bench_$b"
done

echo
printf 'tree: %d files, %d MiB; big file: %d MiB; median of %d rounds; program / peer, each round running the\n' \
  "$FILES" "$TREE_MIB" "$BIG_MIB" "$RUNS"
echo "program, the earlier one and the peer in turn; each ratio against its target: ok (met) or OVER (missed)"
# table DEF ONE: the table of the result fields DEF and ONE (the program's
# default copiers and one copier, or the earlier program's).
# Targets: one copier at most 1.25x everywhere; the default copiers at most
# 0.8x on trees (parallel against the single-stream peer) and 1.25x on the
# big file (one file, one stream either way).
table() {
  printf '%-13s %-24s %-24s %-24s %-24s\n' back-end "tree up" "tree down" "big up" "big down"
  printf '%-13s %-24s %-24s %-24s %-24s\n' "" "default / one" "default / one" "default / one" "default / one"
  awk -v d="$1" -v o="$2" '
    function mark(r, t) { return sprintf("%.2f %s", r, r <= t ? "ok" : "OVER") }
    {
      key = $1; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      c = $2 " " $3
      if ($6 == "-") cell[key, c] = sprintf("%.1fs / %.1fs", $d, $o)
      else {
        tree = $2 == "tree"
        cell[key, c] = mark($d / $6, tree ? 0.8 : 1.25) " / " mark($o / $6, 1.25)
        if (key !~ /-nc$/) { cells += 2; met += ($d / $6 <= (tree ? 0.8 : 1.25)) + ($o / $6 <= 1.25) }
      }
    }
    END {
      split("tree up|tree down|big up|big down", cs, "|")
      for (i = 1; i <= n; i++) {
        line = sprintf("%-13s", order[i])
        for (j = 1; j <= 4; j++) line = line " " sprintf("%-24s", ((order[i], cs[j]) in cell) ? cell[order[i], cs[j]] : "-")
        print line
      }
      printf "%d of %d cells meet their targets (one copier <= 1.25x; default copiers <= 0.8x on trees, <= 1.25x on the big file)\n", met, cells
      if (("sftp-nc" in seen)) print "(sftp-nc, the SFTP profile without compression, is not counted)"
    }' "$RESULTS"
}
table 4 5
if [ -n "$BEFORE" ]; then
  echo
  echo "before ($BEFORE), against the same peer runs:"
  table 7 8
fi
