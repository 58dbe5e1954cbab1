#!/usr/bin/python3
"""A scripted loopback fake of the document list service for the tests.

It keeps an in-memory tree of folders, files and native documents (each with
a resource id "<kind>:<n>", a title, parent links and content) and serves,
over HTTPS with the given certificate, exactly the requests the back-end
sends: the account log-in, paged Atom feeds of the whole account, of its
folders and of one folder's contents, resumable upload sessions (new items
and in-place replacement), downloads and exports, renames, deletions, folder
creation and folder membership. Requests below /_control/ script it: refused
requests, a refused log-in or a captcha, redirects, page sizes, seeded items
(duplicates, parent cycles), dropped upload chunks, the request log and a
dump of the tree into a folder. Python 3 standard library only.

    doc_service_fake.py [--port P] --cert C --key K --account A --password W

Without --port (or with 0) it takes a free port itself; it writes "ready
<port>" to standard output once it listens.
"""

import argparse
import html
import json
import os
import re
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ATOM = "http://www.w3.org/2005/Atom"
GD = "http://schemas.google.com/g/2005"
DOCS = "http://schemas.google.com/docs/2007"
RESUMABLE = "http://schemas.google.com/g/2005#resumable-edit-media"
PARENT = "http://schemas.google.com/docs/2007#parent"
KIND_SCHEME = "http://schemas.google.com/g/2005#kind"
MAX_UPLOAD = 10737418240

LOCK = threading.RLock()


class Item:
    def __init__(self, kind, key, title, parents, content=b""):
        self.kind = kind          # folder, file, pdf, document, spreadsheet, presentation, drawing
        self.key = key
        self.title = title
        self.parents = list(parents)  # resource ids of the folders it is in
        self.content = content
        self.updated = 0

    @property
    def rid(self):
        return "%s:%s" % (self.kind, self.key)


class State:
    def __init__(self, account, password):
        self.account = account
        self.password = password
        self.items = {}           # resource id -> Item
        self.next_key = 1
        self.clock = int(time.time())
        self.sessions = {}        # session id -> dict
        self.next_session = 0
        self.log = []             # one dict per request
        self.failures = []        # [method, path prefix, status, count]
        self.drop_chunk = 0       # the chunk number (1-based) a session never accepts
        self.login_mode = ""      # "", "captcha", "noauth"
        self.page_size = 100000
        self.redirects = 0
        self.redirect_host = ""   # where the last hop of a download goes ("" the same host)
        self.sheets_logins = 0

    def tick(self):
        # The service stamps with its own clock, one second apart at least.
        self.clock = max(self.clock + 1, int(time.time()))
        return self.clock

    def new_item(self, kind, title, parents, content=b""):
        it = Item(kind, "k%d" % self.next_key, title, parents, content)
        self.next_key += 1
        self.tick()
        it.updated = self.clock
        self.items[it.rid] = it
        return it


STATE = None


def stamp(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(seconds))


def entry_xml(host, it, wrap=True):
    q = lambda s: html.escape(s, quote=True).replace("'", "&#39;")
    e = []
    e.append("<entry>")
    kind_term = {"folder": "folder", "file": "file", "pdf": "pdf", "document": "document",
                 "spreadsheet": "spreadsheet", "presentation": "presentation",
                 "drawing": "drawing"}[it.kind]
    e.append("<category scheme='%s' term='%s#%s' label='%s'/>" % (KIND_SCHEME, DOCS, kind_term, kind_term))
    e.append("<updated>%s</updated>" % stamp(it.updated))
    e.append("<title>%s</title>" % html.escape(it.title, quote=False))
    base = "https://%s" % host
    if it.kind in ("document", "presentation", "spreadsheet"):
        path = {"document": "/feeds/download/documents/Export?docID=%s",
                "presentation": "/feeds/download/presentations/Export?docID=%s",
                "spreadsheet": "/feeds/download/spreadsheets/Export?key=%s"}[it.kind] % it.key
        src = base + path
    elif it.kind == "folder":
        src = base + "/feeds/default/private/full/%s/contents" % urllib.parse.quote(it.rid)
    else:
        src = base + "/download/%s?a=1&b=2" % it.key
    e.append("<content type='application/octet-stream' src='%s'/>" % q(src))
    e.append("<link rel='self' href='%s/feeds/default/private/full/%s'/>" % (base, urllib.parse.quote(it.rid)))
    if it.kind != "folder":
        e.append("<link rel='%s' href='%s/feeds/upload/create-session/default/private/full/%s'/>"
                 % (RESUMABLE, base, urllib.parse.quote(it.rid)))
    for p in it.parents:
        e.append("<link rel='%s' href='%s/feeds/default/private/full/%s'/>" % (PARENT, base, urllib.parse.quote(p)))
    e.append("<gd:resourceId>%s</gd:resourceId>" % it.rid)
    if it.kind == "folder" or it.kind in ("document", "spreadsheet", "presentation", "drawing"):
        e.append("<gd:quotaBytesUsed>0</gd:quotaBytesUsed>")
    else:
        e.append("<docs:size>%d</docs:size>" % len(it.content))
        e.append("<gd:quotaBytesUsed>%d</gd:quotaBytesUsed>" % len(it.content))
    e.append("</entry>")
    body = "".join(e)
    if not wrap:
        return body
    return ("<?xml version='1.0' encoding='UTF-8'?>"
            "<entry xmlns='%s' xmlns:gd='%s' xmlns:docs='%s'>" % (ATOM, GD, DOCS)
            + body[len("<entry>"):])


def feed_xml(host, items, next_href):
    parts = ["<?xml version='1.0' encoding='UTF-8'?>",
             "<feed xmlns='%s' xmlns:gd='%s' xmlns:docs='%s'>" % (ATOM, GD, DOCS),
             "<title>Documents</title>"]
    if next_href:
        parts.append("<link rel='next' href='%s'/>" % html.escape(next_href, quote=True))
    for it in items:
        parts.append(entry_xml(host, it, wrap=False))
    parts.append("</feed>")
    return "".join(parts)


def tag_text(body, name):
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>(.*?)</(?:\w+:)?%s>" % (name, name), body, re.S)
    return html.unescape(m.group(1)) if m else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    # ---- plumbing ----
    def reply(self, status, body=b"", headers=None, ctype="application/atom+xml"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n > 0 else b""

    def host(self):
        return self.headers.get("Host", "127.0.0.1")

    def authorised(self, sheets=False):
        want = "GoogleLogin auth=" + ("sheets-token" if sheets else "docs-token")
        return self.headers.get("Authorization", "") == want and self.headers.get("GData-Version") == "3.0"

    def record(self, body_len):
        entry = {"method": self.command, "path": self.path, "length": body_len}
        for h in ("Content-Range", "If-Match", "Authorization", "X-Upload-Content-Length", "X-Upload-Content-Type",
                  "Content-Type"):
            if self.headers.get(h) is not None:
                entry[h] = self.headers.get(h)
        with LOCK:
            STATE.log.append(entry)

    def scripted_failure(self):
        with LOCK:
            for f in STATE.failures:
                if f[2] > 0 and f[0] == self.command and self.path.startswith(f[1]):
                    f[2] -= 1
                    return f[3]
        return 0

    def dispatch(self):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/_control/"):
            return self.control(path[len("/_control/"):])
        data = self.body()
        self.record(len(data))
        status = self.scripted_failure()
        if status:
            return self.reply(status, "<errors><error><code>scripted</code><internalReason>Scripted failure"
                                      "</internalReason></error></errors>")
        if path == "/accounts/ClientLogin" and self.command == "POST":
            return self.login(data)
        if path.startswith("/upload/session/") and self.command == "PUT":
            return self.chunk(path[len("/upload/session/"):], data)
        if path.startswith("/download/") or path.startswith("/feeds/download/"):
            return self.download(path)
        if path.startswith("/redirect/"):
            return self.redirect(path)
        if not self.authorised():
            return self.reply(401, "<errors><error><code>unauthorized</code></error></errors>")
        if path.startswith("/feeds/upload/create-session/default/private/full"):
            return self.session(path, data)
        if path.startswith("/feeds/default/private/full"):
            return self.feeds(path[len("/feeds/default/private/full"):], data)
        return self.reply(404, "Not Found", ctype="text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = lambda self: self.dispatch()

    # ---- log-in ----
    def login(self, data):
        form = urllib.parse.parse_qs(data.decode("utf-8"), keep_blank_values=True)
        one = lambda k: form.get(k, [""])[0]
        if STATE.login_mode == "captcha" and not one("logincaptcha"):
            return self.reply(403, "Error=CaptchaRequired\nCaptchaToken=ct1\nCaptchaUrl=Captcha?ctoken=ct1\n",
                              ctype="text/plain")
        if one("Email") != STATE.account or one("Passwd") != STATE.password or one("accountType") != "HOSTED_OR_GOOGLE":
            return self.reply(403, "Error=BadAuthentication\n", ctype="text/plain")
        with LOCK:
            STATE.log[-1]["source"] = one("source")
            STATE.log[-1]["service"] = one("service")
        if STATE.login_mode == "noauth":
            return self.reply(200, "SID=x\nLSID=y\n", ctype="text/plain")
        token = "sheets-token" if one("service") == "wise" else "docs-token"
        return self.reply(200, "SID=x\nLSID=y\nAuth=%s\n" % token, ctype="text/plain")

    # ---- feeds ----
    def feeds(self, rest, data):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        parts = [urllib.parse.unquote(p) for p in rest.split("/") if p]
        with LOCK:
            if self.command == "GET":
                if not parts:
                    return self.page(list(STATE.items.values()), query)
                if parts == ["-", "folder"]:
                    return self.page([i for i in STATE.items.values() if i.kind == "folder"], query)
                if len(parts) == 2 and parts[1] == "contents":
                    if parts[0] not in STATE.items:
                        return self.reply(404, "Not Found", ctype="text/plain")
                    return self.page([i for i in STATE.items.values() if parts[0] in i.parents], query)
                return self.reply(404, "Not Found", ctype="text/plain")
            if self.command == "POST":
                text = data.decode("utf-8")
                folder = None
                if len(parts) == 2 and parts[1] == "contents":
                    folder = parts[0]
                    if folder not in STATE.items:
                        return self.reply(404, "Not Found", ctype="text/plain")
                elif parts:
                    return self.reply(404, "Not Found", ctype="text/plain")
                ident = tag_text(text, "id")
                if ident is not None:
                    rid = urllib.parse.unquote(ident.rsplit("/", 1)[-1])
                    it = STATE.items.get(rid)
                    if it is None or (folder is None and it.kind == "folder"):
                        return self.reply(400, "<errors><error><code>invalid</code></error></errors>")
                    if folder is None:
                        # An item posted by its id to the feed is copied: the
                        # copy takes the entry's title and lies in no folder.
                        title = tag_text(text, "title")
                        copy = STATE.new_item(it.kind, it.title if title is None else title, [], it.content)
                        return self.reply(201, entry_xml(self.host(), copy))
                    if folder not in it.parents:
                        it.parents.append(folder)
                    return self.reply(201, entry_xml(self.host(), it))
                if "#folder" not in text:
                    return self.reply(400, "<errors><error><code>invalid</code></error></errors>")
                title = tag_text(text, "title") or ""
                it = STATE.new_item("folder", title, [folder] if folder else [])
                return self.reply(201, entry_xml(self.host(), it))
            if self.command == "PUT":
                rid = parts[-1] if parts else ""
                it = STATE.items.get(rid)
                if it is None or (len(parts) == 3 and parts[0] not in it.parents):
                    return self.reply(404, "Not Found", ctype="text/plain")
                if self.headers.get("If-Match") != "*":
                    return self.reply(412, "Precondition Failed", ctype="text/plain")
                title = tag_text(data.decode("utf-8"), "title")
                if title is None:
                    return self.reply(400, "<errors><error><code>invalid</code></error></errors>")
                it.title = title
                it.updated = STATE.tick()
                return self.reply(200, entry_xml(self.host(), it))
            if self.command == "DELETE":
                if self.headers.get("If-Match") != "*":
                    return self.reply(412, "Precondition Failed", ctype="text/plain")
                if len(parts) == 1:
                    it = STATE.items.pop(parts[0], None)
                    if it is None:
                        return self.reply(404, "Not Found", ctype="text/plain")
                    if it.kind == "folder":
                        self.remove_below(it.rid)
                    return self.reply(200, "")
                if len(parts) == 3 and parts[1] == "contents":
                    it = STATE.items.get(parts[2])
                    if it is None or parts[0] not in it.parents:
                        return self.reply(404, "Not Found", ctype="text/plain")
                    it.parents.remove(parts[0])
                    return self.reply(200, "")
        return self.reply(405, "Method Not Allowed", ctype="text/plain")

    def remove_below(self, folder):
        for it in list(STATE.items.values()):
            if folder in it.parents:
                it.parents.remove(folder)
                if not it.parents:
                    STATE.items.pop(it.rid, None)
                    if it.kind == "folder":
                        self.remove_below(it.rid)

    def page(self, items, query):
        items.sort(key=lambda i: i.key)
        start = int(query.get("start-index", ["0"])[0])
        size = min(STATE.page_size, int(query.get("max-results", ["100000"])[0]))
        chunk = items[start:start + size]
        next_href = None
        if start + size < len(items):
            split = urllib.parse.urlsplit(self.path)
            q = [(k, v) for k, v in urllib.parse.parse_qsl(split.query) if k != "start-index"]
            q.append(("start-index", str(start + size)))
            next_href = "https://%s%s?%s" % (self.host(), split.path, urllib.parse.urlencode(q))
        return self.reply(200, feed_xml(self.host(), chunk, next_href))

    # ---- uploads ----
    def session(self, path, data):
        rest = path[len("/feeds/upload/create-session/default/private/full"):]
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        try:
            total = int(self.headers.get("X-Upload-Content-Length", ""))
        except ValueError:
            return self.reply(400, "<errors><error><code>length</code></error></errors>")
        if total > MAX_UPLOAD:
            return self.reply(413, "<errors><error><code>too large</code></error></errors>")
        with LOCK:
            target = None
            if rest.startswith("/"):
                target = STATE.items.get(urllib.parse.unquote(rest[1:]))
                if target is None or self.command != "PUT":
                    return self.reply(404, "Not Found", ctype="text/plain")
                if self.headers.get("If-Match") != "*":
                    return self.reply(412, "Precondition Failed", ctype="text/plain")
                title = target.title
            elif self.command == "POST" and rest == "":
                title = tag_text(data.decode("utf-8"), "title")
                if title is None:
                    return self.reply(400, "<errors><error><code>no title</code></error></errors>")
            else:
                return self.reply(405, "Method Not Allowed", ctype="text/plain")
            STATE.next_session += 1
            sid = "s%d" % STATE.next_session
            STATE.sessions[sid] = {"title": title, "total": total, "data": bytearray(), "target": target,
                                   "convert": query.get("convert", ["true"])[0] != "false", "chunks": 0}
        return self.reply(200, "", headers={"Location": "https://%s/upload/session/%s" % (self.host(), sid)})

    def chunk(self, sid, data):
        with LOCK:
            s = STATE.sessions.get(sid)
            if s is None:
                return self.reply(404, "Not Found", ctype="text/plain")
            rng = self.headers.get("Content-Range")
            if rng is None:
                if s["total"] != 0 or data:
                    return self.reply(400, "<errors><error><code>range</code></error></errors>")
                first, last = 0, -1
            else:
                m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", rng)
                if not m or int(m.group(3)) != s["total"]:
                    return self.reply(400, "<errors><error><code>range</code></error></errors>")
                first, last = int(m.group(1)), int(m.group(2))
                if first != len(s["data"]) or last - first + 1 != len(data):
                    return self.reply(400, "<errors><error><code>range</code></error></errors>")
            number = s["chunks"] + 1
            if STATE.drop_chunk and number == STATE.drop_chunk:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            s["chunks"] = number
            s["data"] += data
            if len(s["data"]) < s["total"]:
                return self.reply(308, "", headers={"Range": "bytes=0-%d" % (len(s["data"]) - 1)})
            del STATE.sessions[sid]
            if s["target"] is not None:
                it = s["target"]
                if it.rid not in STATE.items:
                    return self.reply(404, "Not Found", ctype="text/plain")
                it.content = bytes(s["data"])
                it.updated = STATE.tick()
            else:
                ext = os.path.splitext(s["title"])[1].lower()
                kind = "pdf" if ext == ".pdf" else "file"
                if s["convert"] and ext in (".doc", ".docx", ".txt"):
                    kind = "document"
                it = STATE.new_item(kind, s["title"], [], bytes(s["data"]))
            location = "https://%s/feeds/default/private/full/%s" % (self.host(), urllib.parse.quote(it.rid))
            return self.reply(201, entry_xml(self.host(), it), headers={"Location": location})

    # ---- downloads ----
    def redirect(self, path):
        _, _, n, rest = path.split("/", 3)
        n = int(n)
        target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
        host = STATE.redirect_host if n == 1 and STATE.redirect_host else self.host()
        query = urllib.parse.urlsplit(self.path).query
        return self.reply(302, "", headers={"Location": "https://%s%s%s" % (host, target,
                                                                             "?" + query if query else "")})

    def download(self, path):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if STATE.redirects and "hop" not in query:
            split = urllib.parse.urlsplit(self.path)
            hops = STATE.redirects - 1
            target = ("/redirect/%d%s" % (hops, split.path)) if hops > 0 else split.path
            return self.reply(302, "", headers={
                "Location": "https://%s%s?%s" % (STATE.redirect_host if hops == 0 and STATE.redirect_host
                                                 else self.host(), target, split.query + "&hop=1")})
        sheets = path.startswith("/feeds/download/spreadsheets/")
        # The last hop of a redirect carries its own permission (signed URL).
        if "hop" not in query and not self.authorised(sheets):
            return self.reply(401, "Unauthorized", ctype="text/plain")
        with LOCK:
            if path.startswith("/download/"):
                key = path[len("/download/"):]
                fmt = None
            else:
                key = (query.get("docID") or query.get("key") or [""])[0]
                fmt = (query.get("exportFormat") or query.get("format") or [None])[0]
                if fmt is None:
                    return self.reply(400, "no format", ctype="text/plain")
            found = [i for i in STATE.items.values() if i.key == key]
            if not found:
                return self.reply(404, "Not Found", ctype="text/plain")
            it = found[0]
            content = it.content if fmt is None else it.content + ("\n[exported as %s]" % fmt).encode()
        return self.reply(200, content, ctype="application/octet-stream")

    # ---- scripting ----
    def control(self, what):
        data = self.body()
        args = json.loads(data.decode("utf-8")) if data else {}
        with LOCK:
            if what == "fail":
                STATE.failures.append([args["method"], args["path"], args["count"], args["status"]])
            elif what == "nofail":
                STATE.failures = []
            elif what == "set":
                for k in ("drop_chunk", "login_mode", "page_size", "redirects", "redirect_host"):
                    if k in args:
                        setattr(STATE, k, args[k])
            elif what == "add":
                parents = [STATE.items[p].rid for p in args.get("parents", []) if p in STATE.items]
                it = STATE.new_item(args["kind"], args["title"], parents, args.get("content", "").encode("latin-1"))
                if "updated" in args:
                    it.updated = args["updated"]
                return self.reply(200, json.dumps({"id": it.rid}), ctype="application/json")
            elif what == "parents":
                STATE.items[args["id"]].parents = list(args["parents"])
            elif what == "log":
                out = json.dumps(STATE.log)
                if args.get("clear"):
                    STATE.log = []
                return self.reply(200, out, ctype="application/json")
            elif what == "items":
                return self.reply(200, json.dumps([{"id": i.rid, "title": i.title, "parents": i.parents,
                                                    "content": i.content.decode("latin-1"), "updated": i.updated}
                                                   for i in STATE.items.values()]), ctype="application/json")
            elif what in ("seed", "read", "isfolder", "write"):
                # Items by path of titles from the root (the first match).
                parts = [p for p in args["path"].split("/") if p]
                parent = None
                for n, title in enumerate(parts):
                    last = n == len(parts) - 1
                    found = [i for i in STATE.items.values() if i.title == title and
                             ((parent is None and not i.parents) or (parent is not None and parent in i.parents))]
                    if what == "seed" and not last and not found:
                        found = [STATE.new_item("folder", title, [parent] if parent else [])]
                    if what == "seed" and last:
                        it = STATE.new_item("folder" if args.get("folder") else "file", title,
                                            [parent] if parent else [],
                                            args.get("content", "").encode("latin-1"))
                        return self.reply(200, json.dumps({"id": it.rid}), ctype="application/json")
                    if not found:
                        return self.reply(200, json.dumps({"found": False}), ctype="application/json")
                    parent = found[0].rid
                it = STATE.items[parent]
                if what == "write":
                    # Another client's edit: new content, the service's own time.
                    it.content = args.get("content", "").encode("latin-1")
                    it.updated = STATE.tick()
                return self.reply(200, json.dumps({"found": True, "folder": it.kind == "folder",
                                                   "content": it.content.decode("latin-1")}),
                                  ctype="application/json")
            elif what == "dump":
                self.dump(args["folder"])
            else:
                return self.reply(404, "no such control", ctype="text/plain")
        return self.reply(200, "{}", ctype="application/json")

    def dump(self, folder):
        # Every item under every path its parent links give (roots: no parent).
        def write(parent_rid, base, depth):
            for it in STATE.items.values():
                if (parent_rid is None and not it.parents) or (parent_rid in it.parents):
                    if "/" in it.title or it.title in (".", "..", ""):
                        continue
                    target = os.path.join(base, it.title)
                    if it.kind == "folder":
                        if depth < 64:
                            os.makedirs(target, exist_ok=True)
                            write(it.rid, target, depth + 1)
                    else:
                        with open(target, "wb") as f:
                            f.write(it.content)
        os.makedirs(folder, exist_ok=True)
        write(None, folder, 0)


def main():
    global STATE
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--account", required=True)
    p.add_argument("--password", required=True)
    a = p.parse_args()
    STATE = State(a.account, a.password)
    server = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    sys.stdout.write("ready %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
