#!/usr/bin/python3
# The loopback FTP server of the remote tests (Debian's python3-pyftpdlib):
# plain or explicit FTPS, one user whose password comes from the environment,
# and switches for canned listings, "truncated" listing replies, lenient
# listing options, the MD5 command, and misbehaviour: refused logins, a 450 on
# the first listing, a dropped or silent connection, a refused SIZE or MLST,
# name masks ignored, shifted listed times, times to the minute only, no
# machine listing (MLSD) and data connections never answered. Writes its port
# to --port-file.
import argparse
import stat
import hashlib
import logging
import os
import sys
import time

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--user", default="tester")
parser.add_argument("--cert")
parser.add_argument("--key")
# A folder of canned listings: the LIST of server folder F answers with the
# bytes of file F with "/" replaced by "_" plus ".txt" when it exists.
parser.add_argument("--canned")
# "recursive": the reply ending a LIST whose options hold "R" says
# "truncated"; "all": every LIST reply does.
parser.add_argument("--truncated", choices=["recursive", "all"])
# LIST options ("-alR" ...) list the current folder instead of failing.
parser.add_argument("--lenient-list", action="store_true")
parser.add_argument("--md5", action="store_true")
# Every login is refused with 530.
parser.add_argument("--refuse-login", action="store_true")
# The first LIST of the server's life answers 450.
parser.add_argument("--list-450-first", action="store_true")
# The first session's control connection is closed after N commands.
parser.add_argument("--drop-after", type=int, default=0)
# The first LIST of the server's life gets no answer (the client times out).
parser.add_argument("--silent-first-list", action="store_true")
# SIZE is refused with 550.
parser.add_argument("--refuse-size", action="store_true")
# MLST is answered 502 while FEAT still names it (and MLSD lists).
parser.add_argument("--refuse-mlst", action="store_true")
# LIST of a file name answers an empty listing (the server ignores masks).
parser.add_argument("--ignore-masks", action="store_true")
# Listed times (LIST, MLSD, MDTM) are N minutes ahead of the files' times.
parser.add_argument("--shift-minutes", type=int, default=0)
# Passive replies name a port whose listener never answers a connection;
# PORT and EPRT are refused.
parser.add_argument("--unanswered-data", action="store_true")
# MDTM, MFMT, MLST and MLSD are not offered: times come from LIST alone, to
# the minute (or to the day, for files older than half a year).
parser.add_argument("--minutes-only", action="store_true")
# The first upload of the server's life loses its connection once N bytes
# reached the file.
parser.add_argument("--drop-upload-after", type=int, default=0)
# Every STOR and APPE is refused with 553.
parser.add_argument("--refuse-stor", action="store_true")
# RNTO onto an existing file is refused with 550.
parser.add_argument("--refuse-rename-over", action="store_true")
# Each block of an upload waits N milliseconds (a slow line).
parser.add_argument("--upload-delay-ms", type=int, default=0)
# A file renamed to its final name (not ".incomplete") gets these bytes
# appended, as a server that stamps what arrives.
parser.add_argument("--stamp-renamed")
# With --cert: plain control and data connections are refused.
parser.add_argument("--tls-required", action="store_true")
# PASV and EPSV refused with 502: only active data connections work.
parser.add_argument("--refuse-passive", action="store_true")
# A folder without its owner's read permission lists as vsftpd lists a
# folder it cannot open, also for root: no data and "226 Transfer done (but
# failed to open directory)." (also in a recursive listing above it).
parser.add_argument("--vsftpd-unreadable", action="store_true")
# While the file named here exists and holds a server path, the next LIST of
# that folder sends no entries and a plain "226", as a server that fails a
# listing without saying so; the file is removed then.
parser.add_argument("--empty-once")
# No machine listing: FEAT names no MLST and MLSD is not understood (500),
# as vsftpd. The switches that shape LIST listings (canned, truncated,
# lenient, vsftpd-unreadable, ignored masks) imply it.
parser.add_argument("--no-mlsd", action="store_true")
parser.add_argument("--log")
# Every command and reply in the log, not only the transfers and changes.
parser.add_argument("--log-commands", action="store_true")
# A fixed port (a server started again where an earlier one listened).
parser.add_argument("--port", type=int, default=0)
args = parser.parse_args()

if args.log:
    logging.basicConfig(filename=args.log, level=logging.DEBUG if args.log_commands else logging.INFO)

Base = TLS_FTPHandler if args.cert else FTPHandler
no_mlsd = (args.no_mlsd or args.canned or args.truncated or args.lenient_list or args.vsftpd_unreadable
           or args.ignore_masks)

# What happened once in the server's life.
state = {"lists": 0, "sessions": 0, "dropped": False}

if args.unanswered_data:
    # One connection fills the queue of a listener that never accepts: the
    # system answers no further attempt.
    import socket
    unanswered = socket.socket()
    unanswered.bind(("127.0.0.1", 0))
    unanswered.listen(0)
    filler = socket.create_connection(unanswered.getsockname())


class DroppingFile:
    """An upload's file that is written slowly, or ends the session once the
    limit is reached."""

    def __init__(self, f, handler):
        self._f = f
        self._handler = handler
        self.name = f.name
        self.closed = False

    def write(self, data):
        if args.upload_delay_ms:
            time.sleep(args.upload_delay_ms / 1000.0)
        if not args.drop_upload_after:
            return self._f.write(data)
        left = args.drop_upload_after - self._f.tell()
        if state["dropped"] or left > len(data):
            return self._f.write(data)
        self._f.write(data[:max(left, 0)])
        self._f.flush()
        state["dropped"] = True
        self._handler.close()
        return len(data)

    def close(self):
        self.closed = True
        return self._f.close()

    def __getattr__(self, name):
        return getattr(self._f, name)


class ShiftedFS(AbstractedFS):
    def _shift(self, st):
        if not args.shift_minutes:
            return st
        values = list(st[:10])
        values[8] += args.shift_minutes * 60
        return os.stat_result(values)

    def stat(self, path):
        return self._shift(super().stat(path))

    def lstat(self, path):
        return self._shift(super().lstat(path))

    def open(self, filename, mode):
        f = super().open(filename, mode)
        if (args.upload_delay_ms or (args.drop_upload_after and not state["dropped"])) and ("w" in mode or "a" in mode or "+" in mode):
            return DroppingFile(f, self.cmd_channel)
        return f

    def getmtime(self, path):
        return super().getmtime(path) + args.shift_minutes * 60


class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if args.refuse_login:
            raise AuthenticationFailed("Login incorrect.")
        return super().validate_authentication(username, password, handler)


class Handler(Base):
    proto_cmds = Base.proto_cmds.copy()
    if no_mlsd:
        del proto_cmds["MLSD"]
        del proto_cmds["MLST"]
    if args.minutes_only:
        for name in ("MDTM", "MFMT", "MLST", "MLSD"):
            proto_cmds.pop(name, None)
    if args.md5:
        proto_cmds["MD5"] = dict(perm="r", auth=True, arg=True, help="Syntax: MD5 <SP> file-name")

    def ftp_FEAT(self, line):
        if args.md5 and "MD5" not in self._extra_feats:
            self._extra_feats.append("MD5")
        return super().ftp_FEAT(line)

    def on_connect(self):
        state["sessions"] += 1
        self._session = state["sessions"]
        self._commands = 0
        return super().on_connect()

    def pre_process_command(self, line, cmd, arg):
        self._commands += 1
        if args.drop_after and self._session == 1 and self._commands > args.drop_after:
            self.close()
            return
        if cmd.upper() in ("STOR", "APPE") and args.refuse_stor:
            self.respond("553 Could not create file.")
            return
        if cmd.upper() == "RNTO" and args.refuse_rename_over and os.path.exists(self.fs.ftp2fs(arg)):
            self.respond("550 Rename over an existing file refused.")
            return
        if cmd.upper() in ("PORT", "EPRT") and args.unanswered_data:
            self.respond("502 Active mode refused.")
            return
        if cmd.upper() in ("PASV", "EPSV") and args.refuse_passive:
            self.respond("502 Passive mode refused.")
            return
        if cmd.upper() == "SIZE" and args.refuse_size:
            self.respond("550 SIZE not allowed.")
            return
        if cmd.upper() == "MLST" and args.refuse_mlst:
            self.respond("502 MLST not allowed.")
            return
        self._list_options = ""
        if cmd.upper() == "LIST" and arg.startswith("-"):
            self._list_options = arg
            if args.lenient_list:
                line, arg = "LIST", ""
        return super().pre_process_command(line, cmd, arg)

    def ftp_EPSV(self, line):
        if args.unanswered_data:
            self.respond("229 Entering extended passive mode (|||%d|)." % unanswered.getsockname()[1])
            return
        return super().ftp_EPSV(line)

    def ftp_PASV(self, line):
        if args.unanswered_data:
            port = unanswered.getsockname()[1]
            self.respond("227 Entering passive mode (127,0,0,1,%d,%d)." % (port // 256, port % 256))
            return
        return super().ftp_PASV(line)

    def _listing_answered(self, path, cmd):
        """The misbehaviour of a listing of either kind (LIST, MLSD): (True,
        result) when it answered the listing here."""
        state["lists"] += 1
        if state["lists"] == 1 and args.list_450_first:
            self.respond("450 Requested file action not taken.")
            return True, None
        if state["lists"] == 1 and args.silent_first_list:
            return True, None
        if args.empty_once and os.path.exists(args.empty_once):
            with open(args.empty_once) as f:
                blanked = f.read().strip()
            if self.fs.fs2ftp(path).rstrip("/") == blanked.rstrip("/"):
                os.unlink(args.empty_once)
                self.push_dtp_data(b"", isproducer=False, cmd=cmd)
                return True, path
        return False, None

    def ftp_MLSD(self, path):
        answered, result = self._listing_answered(path, "MLSD")
        return result if answered else super().ftp_MLSD(path)

    def ftp_LIST(self, path):
        answered, result = self._listing_answered(path, "LIST")
        if answered:
            return result
        if args.vsftpd_unreadable and self._lists_unreadable(path):
            self._failed_open = True
            self.push_dtp_data(b"", isproducer=False, cmd="LIST")
            return path
        if args.ignore_masks and os.path.isfile(path):
            self.push_dtp_data(b"", isproducer=False, cmd="LIST")
            return path
        if args.canned:
            name = os.path.join(args.canned, self.fs.fs2ftp(path).replace("/", "_") + ".txt")
            if os.path.exists(name):
                with open(name, "rb") as f:
                    self.push_dtp_data(f.read(), isproducer=False, cmd="LIST")
                return path
        return super().ftp_LIST(path)

    def _lists_unreadable(self, path):
        def unreadable(folder):
            try:
                return os.path.isdir(folder) and not (os.stat(folder).st_mode & stat.S_IRUSR)
            except OSError:
                return False
        if unreadable(path):
            return True
        if "R" not in getattr(self, "_list_options", ""):
            return False
        for top, dirs, _ in os.walk(path):
            if any(unreadable(os.path.join(top, d)) for d in dirs):
                return True
        return False

    def ftp_RNTO(self, path):
        result = super().ftp_RNTO(path)
        if args.stamp_renamed and not path.endswith(".incomplete") and os.path.isfile(path):
            with open(path, "ab") as f:
                f.write(args.stamp_renamed.encode())
        return result

    def ftp_MD5(self, path):
        try:
            with open(path, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest().upper()
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return
        self.respond('251 "%s" %s' % (self.fs.fs2ftp(path), digest))

    def respond(self, resp, *rest, **kw):
        options = getattr(self, "_list_options", "")
        if resp.startswith("226") and getattr(self, "_failed_open", False):
            self._failed_open = False
            resp = "226 Transfer done (but failed to open directory)."
        elif resp.startswith("226") and (
            args.truncated == "all" or (args.truncated == "recursive" and "R" in options)
        ):
            resp = "226 Transfer complete (listing truncated)."
        return super().respond(resp, *rest, **kw)


Handler.abstracted_fs = ShiftedFS
authorizer = Authorizer()
authorizer.add_user(args.user, os.environ["FTP_TEST_PASSWORD"], args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.banner = "Corvelle test server ready."
Handler.auth_failed_timeout = 0.1
if args.cert:
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = args.tls_required
    Handler.tls_data_required = args.tls_required

server = FTPServer(("127.0.0.1", args.port), Handler)
port = server.socket.getsockname()[1]
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(args.port_file + ".tmp", args.port_file)
sys.stdout.flush()
server.serve_forever()
