#!/usr/bin/python3
"""A loopback server that takes connections and never finishes an answer.

For the tests that every wait on a server ends in time, whatever the
protocol. The mode decides how it fails to answer:

  silent   accepts, reads what the client sends, never writes a byte
  trickle  writes the protocol's opening (--protocol) one byte every
           --every seconds, and goes on with lines of the same kind for ever
  cut      (HTTP) answers each request with a reply that announces more
           body than it sends, and closes the connection: a listing cut
           every time
  long     writes the protocol's opening as one line of --long-line bytes
           (longer than any client takes), then keeps silent

With --cert and --key the connection is TLS first (the handshake is
answered at once; what follows is silent or trickled as above). It listens on
127.0.0.1 at a free port it takes itself, writes "listening on
127.0.0.1:<port>" to standard output once it does, and appends one line to
--hit-file for each connection it accepts. Python 3 standard library only.

    unanswering_server.py --mode M [--protocol P] [--every S] [--long-line N]
                          --hit-file H [--cert C --key K]
"""

import argparse
import socket
import ssl
import sys
import threading
import time

# What each protocol's server would begin with, and a line that can follow
# it for ever without completing the answer.
OPENINGS = {
    "ftp": (b"220-Welcome\r\n", b"220-more\r\n"),
    "http": (b"HTTP/1.1 200 OK\r\n", b"X-Pad: x\r\n"),
    "ssh": (b"hello\r\n", b"still here\r\n"),
    "rsync": (b"@RSYNCD: 31.0\n", b""),
}


def serve(conn, args):
    try:
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            conn = context.wrap_socket(conn, server_side=True)
        conn.settimeout(0.2)
        if args.mode == "silent":
            return serve_silence(conn)
        if args.mode == "cut":
            return serve_cut(conn)
        if args.mode == "long":
            first, _ = OPENINGS[args.protocol]
            # A complete reply line ("220 ", not the "220-" of a reply
            # that goes on), only far too long.
            line = first.rstrip(b"\r\n").replace(b"220-", b"220 ", 1)
            conn.sendall(line + b"x" * args.long_line + b"\r\n")
            return serve_silence(conn)
        first, more = OPENINGS[args.protocol]
        text = first
        while True:
            for i in range(len(text)):
                conn.sendall(text[i:i + 1])
                end = time.monotonic() + args.every
                while time.monotonic() < end:
                    try:
                        if not conn.recv(65536):
                            return
                    except socket.timeout:
                        pass
            if not more:
                # Nothing may follow: the rest is silence.
                return serve_silence(conn)
            text = more
    except (OSError, ssl.SSLError):
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve_silence(conn):
    while True:
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            pass


def read_request(conn):
    """The method of the next request on conn (its body read); None at the end."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            part = conn.recv(65536)
        except socket.timeout:
            continue
        if not part:
            return None
        data += part
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        try:
            part = conn.recv(65536)
        except socket.timeout:
            continue
        if not part:
            return None
        body += part
    return head.split(b" ", 1)[0]


def serve_cut(conn):
    method = read_request(conn)
    if method is None:
        return
    status = b"207 Multi-Status" if method == b"PROPFIND" else b"200 OK"
    start = (b'<?xml version="1.0" encoding="UTF-8"?>'
             b'<D:multistatus xmlns:D="DAV:"><D:response><D:href>/base/')
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/xml\r\n"
                 b"Content-Length: 100000\r\n\r\n" + start)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["silent", "trickle", "cut", "long"], required=True)
    parser.add_argument("--protocol", choices=sorted(OPENINGS), default="http")
    parser.add_argument("--every", type=float, default=2.0)
    parser.add_argument("--long-line", type=int, default=100000)
    parser.add_argument("--hit-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    while True:
        conn, _ = listener.accept()
        with lock, open(args.hit_file, "a") as hits:
            hits.write("connection\n")
        threading.Thread(target=serve, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
