#!/usr/bin/env python3
"""A remote listing service for the tests: watches a communication folder for
listing requests ("Tarv.listingrequest.$$$.<id>.$$$"), lists a folder and
writes the answer ("Tarv.listing.$$$.<id>.$$$", further parts ".001", ...)
under its ".tmp" name, renamed when complete.

Switches: --folder (communication folder), --list (folder to list; default
the request's BASEPATH line, else --folder), --split N (entries per part in
place of the request's SPLITAFTER), --mode normal|empty|truncated|missing|
hostile|zip, --once (stop after one answer), --requests FILE (append each
request's lines there)."""
import argparse
import os
import sys
import time
import zipfile

REQ = "Tarv.listingrequest.$$$."
ANS = "Tarv.listing.$$$."
EPOCH_DIFF = 116444736000000000  # 100 ns units from 1601 to 1970


def data_line(attr, size, mtime_ns):
    # From the integer nanoseconds: a float of seconds loses the last 100-ns
    # units, and the run compares a file with its listed time exactly.
    ft = mtime_ns // 100 + EPOCH_DIFF
    return "A:%08XS:%016XM:%016X" % (attr, size, ft)


def listing_entries(root):
    """("DIR", folder) and (name, data) pairs, folders from "/" down."""
    out = []

    def walk(rel):
        path = os.path.join(root, rel.lstrip("/"))
        out.append(("DIR", rel))
        subs = []
        for name in sorted(os.listdir(path)):
            if name.startswith("Tarv.list"):
                continue
            st = os.lstat(os.path.join(path, name))
            if os.path.isdir(os.path.join(path, name)):
                out.append((name, data_line(0x10, 0, st.st_mtime_ns)))
                subs.append(name)
            else:
                out.append((name, data_line(0x20, st.st_size, st.st_mtime_ns)))
        for s in subs:
            walk(rel.rstrip("/") + "/" + s)

    walk("/")
    return out


def write_part(folder, name, text, mode):
    tmp = os.path.join(folder, name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(text.encode("utf-8"))
    final = os.path.join(folder, name)
    if mode == "zip":
        with zipfile.ZipFile(final + ".zip", "w", zipfile.ZIP_DEFLATED) as z:
            z.write(tmp, "listing")
        os.remove(tmp)
        os.rename(final + ".zip", final)
    else:
        os.rename(tmp, final)


def answer(args, req_path, ident):
    """False for a request not (yet) complete: one uploaded to a server
    appears before its lines have all arrived, so it is read again later."""
    try:
        with open(req_path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return False
    if REQ + "end" not in lines:
        return False
    if args.requests:
        with open(args.requests, "a", encoding="utf-8") as f:
            f.write("\n".join(lines))
    split, base = 2147483647, None
    for l in lines:
        if l.startswith("SPLITAFTER:"):
            split = int(l[len("SPLITAFTER:"):])
        if l.startswith("BASEPATH:"):
            base = l[len("BASEPATH:"):]
    if args.split:
        split = args.split
    root = args.list or base or args.folder
    name = ANS + ident + ".$$$"
    if args.mode == "missing":
        return True
    if args.mode == "empty":
        write_part(args.folder, name, "", "normal")
        return True
    head = '"VER":1.3\n"SEP":/\n'
    entries = listing_entries(root)
    if args.mode == "hostile":
        entries = [("DIR", "/"), ("../x", data_line(0x20, 1, time.time_ns())),
                   ("/etc/passwd", data_line(0x20, 1, time.time_ns()))] + entries[1:]
    parts, cur, count, folder = [], head, 0, "/"
    for n, d in entries:
        if n == "DIR":
            folder = d
            cur += '"DIR":' + d + "\n"
            continue
        if count and count % split == 0:
            parts.append(cur + ":::PARTEND\n")
            cur = head + '"DIR":' + folder + "\n"
        cur += n + "\n" + d + "\n"
        count += 1
    cur += "" if args.mode == "truncated" else ":::END\n"
    parts.append(cur)
    for i, text in enumerate(parts):
        part_name = name if i == 0 else "%s.%03d" % (name, i)
        write_part(args.folder, part_name, text, args.mode)
    return True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--folder", required=True)
    p.add_argument("--list")
    p.add_argument("--split", type=int, default=0)
    p.add_argument("--mode", default="normal")
    p.add_argument("--once", action="store_true")
    p.add_argument("--requests")
    args = p.parse_args()
    done = set()
    while True:
        try:
            names = os.listdir(args.folder)
        except FileNotFoundError:
            names = []
        for n in names:
            if n.startswith(REQ) and n.endswith(".$$$") and n not in done:
                ident = n[len(REQ):-4]
                if not answer(args, os.path.join(args.folder, n), ident):
                    continue
                done.add(n)
                if args.once:
                    return 0
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main())
