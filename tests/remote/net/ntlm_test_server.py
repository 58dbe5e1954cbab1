#!/usr/bin/env python3
"""A loopback HTTP server that admits a connection only after an NTLMv2
exchange it checks itself (its own MD4 and HMAC-MD5, independent of the
client under test). GET returns the stored body of a path, PUT stores one.
With UPSTREAM (an http:// origin) and its Basic LOGIN (user:password), every
admitted request goes there instead, whatever its method, with the upstream's
Basic credentials in place of the NTLM ones: a WebDAV server behind NTLM.

With NTLM_TEST_CHALLENGE set in its environment, the server answers the
negotiate message with that text as its challenge, whatever it holds.

Usage: ntlm_test_server.py USER DOMAIN PASSWORD [UPSTREAM LOGIN]
The chosen port is written as one line to standard output once the server
listens; every refused answer is logged to standard error with its reason.
"""
import base64
import hmac
import http.client
import http.server
import os
import struct
import sys
import urllib.parse

USER, DOMAIN, PASSWORD = sys.argv[1:4]
STORE = {"/dav/hello.txt": b"hello over NTLM\n"}
UPSTREAM, LOGIN = (sys.argv[4:6] + [None, None])[:2]
# Hop-by-hop headers and the credentials stay on their own side.
LOCAL_HEADERS = {"authorization", "connection", "keep-alive", "host", "content-length", "transfer-encoding"}


def md4(data):
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rotl(v, n): v &= 0xffffffff; return ((v << n) | (v >> (32 - n))) & 0xffffffff
    msg = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rotl(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1: d = rotl(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2: c = rotl(c + f(d, a, b) + x[k], s)
            else: b = rotl(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            if i % 4 == 0: a = rotl(a + g(b, c, d) + x[k] + 0x5a827999, s)
            elif i % 4 == 1: d = rotl(d + g(a, b, c) + x[k] + 0x5a827999, s)
            elif i % 4 == 2: c = rotl(c + g(d, a, b) + x[k] + 0x5a827999, s)
            else: b = rotl(b + g(c, d, a) + x[k] + 0x5a827999, s)
        for i in range(16):
            k, s = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i], (3, 9, 11, 15)[i % 4]
            if i % 4 == 0: a = rotl(a + h(b, c, d) + x[k] + 0x6ed9eba1, s)
            elif i % 4 == 1: d = rotl(d + h(a, b, c) + x[k] + 0x6ed9eba1, s)
            elif i % 4 == 2: c = rotl(c + h(d, a, b) + x[k] + 0x6ed9eba1, s)
            else: b = rotl(b + h(c, d, a) + x[k] + 0x6ed9eba1, s)
        a, b, c, d = [(v + w) & 0xffffffff for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


def field(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    return msg[offset:offset + length]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def refuse(self, reason, challenge=None):
        sys.stderr.write("refused: %s\n" % reason)
        body = b"no"
        self.send_response(401)
        self.send_header("WWW-Authenticate", "NTLM" + (" " + challenge if challenge else ""))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def admitted(self):
        if getattr(self, "ok", False):
            return True
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("NTLM "):
            self.refuse("no NTLM authorization")
            return False
        msg = base64.b64decode(auth[5:])
        kind = struct.unpack("<I", msg[8:12])[0] if msg[:8] == b"NTLMSSP\0" else 0
        if kind == 1:
            self.server_challenge = os.urandom(8)
            info = (struct.pack("<HH", 2, len(DOMAIN) * 2) + DOMAIN.encode("utf-16-le") +
                    struct.pack("<HH", 1, 12) + "SERVER".encode("utf-16-le") + struct.pack("<HH", 0, 0))
            flags = 0x00000001 | 0x00000200 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
            forced = os.environ.get("NTLM_TEST_CHALLENGE")
            if forced:
                self.refuse("challenge sent", forced)
                return False
            target = DOMAIN.encode("utf-16-le")
            head = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48) +
                    struct.pack("<I", flags) + self.server_challenge + b"\0" * 8 +
                    struct.pack("<HHI", len(info), len(info), 48 + len(target)))
            self.refuse("challenge sent", base64.b64encode(head + target + info).decode())
            return False
        if kind != 3 or not hasattr(self, "server_challenge"):
            self.refuse("unexpected message %d" % kind)
            return False
        nt = field(msg, 20)
        user = field(msg, 36).decode("utf-16-le")
        domain = field(msg, 28).decode("utf-16-le")
        key = hmac.new(md4(PASSWORD.encode("utf-16-le")), (user.upper() + domain).encode("utf-16-le"), "md5").digest()
        proof = hmac.new(key, self.server_challenge + nt[16:], "md5").digest()
        if user != USER or domain != DOMAIN or proof != nt[:16]:
            self.refuse("wrong answer for %s\\%s" % (domain, user))
            return False
        self.ok = True
        return True

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self, code, data=b""):
        self.send_response(code)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def forward(self, data):
        """Passes an admitted request to UPSTREAM and its answer back."""
        upstream = http.client.HTTPConnection(UPSTREAM.split("://", 1)[1], timeout=30)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in LOCAL_HEADERS}
        # A full destination names this server; the upstream wants its own.
        target = urllib.parse.urlsplit(headers.get("Destination", ""))
        if target.scheme and target.netloc.rsplit("@", 1)[-1] == "127.0.0.1:%d" % self.server.server_address[1]:
            headers["Destination"] = UPSTREAM + urllib.parse.urlunsplit(("", "", target.path, target.query, ""))
        headers["Authorization"] = "Basic " + base64.b64encode(LOGIN.encode()).decode()
        headers["Content-Length"] = str(len(data))
        upstream.request(self.command, self.path, body=data, headers=headers)
        reply = upstream.getresponse()
        body = reply.read()
        sys.stderr.write("served: %s %s %d%s\n" % (self.command, self.path, reply.status,
                                                  " to " + headers["Destination"] if "Destination" in headers else ""))
        self.send_response(reply.status, reply.reason)
        for k, v in reply.getheaders():
            if k.lower() not in LOCAL_HEADERS:
                self.send_header(k, v)
        length = reply.getheader("Content-Length") if self.command == "HEAD" else None
        self.send_header("Content-Length", length or str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        upstream.close()

    def handle_one_request(self):
        # Behind the upstream every method is served once admitted.
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        if UPSTREAM is None and self.command not in ("GET", "PUT"):
            self.send_error(501)
            return
        data = self.body()
        if not self.admitted():
            return
        if UPSTREAM is not None:
            self.forward(data)
        elif self.command == "GET":
            self.do_GET(data)
        else:
            self.do_PUT(data)
        self.wfile.flush()

    def do_GET(self, data):
        if self.path in STORE:
            self.answer(200, STORE[self.path])
        else:
            self.answer(404, b"missing")

    def do_PUT(self, data):
        STORE[self.path] = data
        self.answer(201)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
