#!/usr/bin/python3
# The loopback FTP server of the remote tests (Debian's python3-pyftpdlib):
# plain or explicit FTPS, one user whose password comes from the environment,
# and switches for canned listings, "truncated" listing replies, lenient
# listing options and the MD5 command. Writes its port to --port-file.
import argparse
import hashlib
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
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
parser.add_argument("--log")
args = parser.parse_args()

if args.log:
    logging.basicConfig(filename=args.log, level=logging.INFO)

Base = TLS_FTPHandler if args.cert else FTPHandler


class Handler(Base):
    proto_cmds = Base.proto_cmds.copy()
    if args.md5:
        proto_cmds["MD5"] = dict(perm="r", auth=True, arg=True, help="Syntax: MD5 <SP> file-name")

    def ftp_FEAT(self, line):
        if args.md5 and "MD5" not in self._extra_feats:
            self._extra_feats.append("MD5")
        return super().ftp_FEAT(line)

    def pre_process_command(self, line, cmd, arg):
        self._list_options = ""
        if cmd.upper() == "LIST" and arg.startswith("-"):
            self._list_options = arg
            if args.lenient_list:
                line, arg = "LIST", ""
        return super().pre_process_command(line, cmd, arg)

    def ftp_LIST(self, path):
        if args.canned:
            name = os.path.join(args.canned, self.fs.fs2ftp(path).replace("/", "_") + ".txt")
            if os.path.exists(name):
                with open(name, "rb") as f:
                    self.push_dtp_data(f.read(), isproducer=False, cmd="LIST")
                return path
        return super().ftp_LIST(path)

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
        if resp.startswith("226") and (
            args.truncated == "all" or (args.truncated == "recursive" and "R" in options)
        ):
            resp = "226 Transfer complete (listing truncated)."
        return super().respond(resp, *rest, **kw)


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, os.environ["FTP_TEST_PASSWORD"], args.root, perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.banner = "Corvelle test server ready."
Handler.auth_failed_timeout = 0.1
if args.cert:
    Handler.certfile = args.cert
    Handler.keyfile = args.key
    Handler.tls_control_required = False
    Handler.tls_data_required = False

server = FTPServer(("127.0.0.1", 0), Handler)
port = server.socket.getsockname()[1]
with open(args.port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(args.port_file + ".tmp", args.port_file)
sys.stdout.flush()
server.serve_forever()
