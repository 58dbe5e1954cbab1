#!/usr/bin/python3
"""A loopback WebDAV server that misbehaves, for the tests of bounded runs.

It serves one folder /base holding one file f.bin listed as 1,000 bytes.
The mode decides how it misbehaves:

  endless-propfind  every PROPFIND reply is a multi-status without end
  endless-get       the listing is sound; a GET of the file sends bytes
                    without end
  trickle           every reply comes one byte every half second

It listens on 127.0.0.1 at a free port it takes itself (or at --port),
writes "listening on 127.0.0.1:<port>" to standard output once it does, and
appends one line to --hit-file each time a misbehaving reply starts. Python
3 standard library only.

    hostile_dav_server.py --mode M [--port P] --hit-file H
"""

import argparse
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LISTED_SIZE = 1000
STAMP = "Mon, 02 Jan 2023 10:00:00 GMT"


def entry(href, folder):
    kind = "<D:collection/>" if folder else ""
    size = "" if folder else "<D:getcontentlength>%d</D:getcontentlength>" % LISTED_SIZE
    return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>"
            "<D:resourcetype>%s</D:resourcetype>%s"
            "<D:getlastmodified>%s</D:getlastmodified>"
            "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            % (href, kind, size, STAMP))


def listing(path, depth):
    body = '<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">'
    if path.rstrip("/") in ("", "/base"):
        folder = "/base/" if path.startswith("/base") else "/"
        body += entry(folder, True)
        if depth != "0" and folder == "/base/":
            body += entry("/base/f.bin", False)
        elif depth != "0":
            body += entry("/base/", True)
    elif path == "/base/f.bin":
        body += entry("/base/f.bin", False)
    else:
        return None
    return (body + "</D:multistatus>").encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def hit(self):
        with open(self.server.hit_file, "a") as f:
            f.write(self.command + " " + self.path + "\n")

    def drain(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)

    def endless(self, status, block):
        self.hit()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml" if status == 207 else "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass
        self.close_connection = True

    def trickle(self, status, body):
        self.hit()
        data = ("HTTP/1.1 %d Whatever\r\nContent-Length: %d\r\n\r\n" % (status, len(body))).encode() + body
        try:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.5)
        except OSError:
            pass
        self.close_connection = True

    def answer(self, status, body, headers=()):
        if self.server.mode == "trickle":
            return self.trickle(status, body)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_OPTIONS(self):
        self.drain()
        self.answer(200, b"", [("DAV", "1,2"), ("Allow", "OPTIONS, GET, PUT, PROPFIND")])

    def do_PROPFIND(self):
        self.drain()
        if self.server.mode == "endless-propfind":
            return self.endless(207, entry("/base/x", False).encode() * 100)
        body = listing(self.path, self.headers.get("Depth", "1"))
        if body is None:
            return self.answer(404, b"")
        self.answer(207, body, [("Content-Type", 'text/xml; charset="utf-8"')])

    def do_GET(self):
        self.drain()
        if self.path != "/base/f.bin":
            return self.answer(404, b"")
        if self.server.mode == "endless-get":
            return self.endless(200, b"e" * 65536)
        self.answer(200, b"f" * LISTED_SIZE, [("Last-Modified", STAMP)])

    def do_HEAD(self):
        self.drain()
        self.answer(200 if self.path.startswith("/base") else 404, b"")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=["endless-propfind", "endless-get", "trickle"])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--hit-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.mode = args.mode
    server.hit_file = args.hit_file
    open(args.hit_file, "w").close()
    sys.stdout.write("listening on 127.0.0.1:%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
