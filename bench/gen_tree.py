#!/usr/bin/env python3
"""Writes a tree of files whose sizes spread like a real home folder.

    gen_tree.py FOLDER [--files N] [--seed S] [--edit]

Sizes follow a log-normal spread (most files a few kB, a few of many MB;
about 32 kB on average, so 100,000 files make about 3.2 GB), in folders
10 to 40 items wide and up to 6 levels deep. The same seed gives the same
tree. With --edit the tree is changed as a day of work would change it:
about 1% of the files rewritten, 0.3% added, 0.2% deleted, 0.1% renamed
(the seed picks which), so two copies of one tree edited with different
seeds give a two-way run both kinds of changes.
"""
import argparse
import os
import random
import sys

AVERAGE = 32 * 1024
MAX_SIZE = 512 * 1024 * 1024


def sizes(rng, count):
    # Log-normal with sigma 2.2 and a mean near AVERAGE.
    mu = 8.0
    out = []
    for _ in range(count):
        s = int(rng.lognormvariate(mu, 2.2))
        out.append(min(s, MAX_SIZE))
    scale = AVERAGE * count / max(1, sum(out))
    return [min(MAX_SIZE, int(s * scale)) for s in out]


def folders(rng, count):
    """Folder paths enough for COUNT files at about 25 files each."""
    paths = [""]
    want = max(1, count // 25)
    while len(paths) < want:
        parent = rng.choice(paths)
        if parent.count("/") >= 5:
            continue
        name = "d%05d" % len(paths)
        paths.append(parent + "/" + name if parent else name)
    return paths


CHUNK = os.urandom(1 << 20)


def write_file(path, size, rng):
    with open(path, "wb") as f:
        left = size
        off = rng.randrange(len(CHUNK))
        while left > 0:
            n = min(left, len(CHUNK) - off)
            f.write(CHUNK[off:off + n])
            left -= n
            off = 0


def generate(root, count, seed):
    rng = random.Random(seed)
    dirs = folders(rng, count)
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    total = 0
    for i, size in enumerate(sizes(rng, count)):
        d = dirs[rng.randrange(len(dirs))]
        ext = rng.choice((".txt", ".jpg", ".pdf", ".c", ".h", ".docx", ".png", ".mp3", ""))
        write_file(os.path.join(root, d, "f%06d%s" % (i, ext)), size, rng)
        total += size
    return total


def edit(root, seed):
    rng = random.Random(seed)
    files = []
    for dirpath, _, names in os.walk(root):
        files.extend(os.path.join(dirpath, n) for n in names)
    files.sort()
    rng.shuffle(files)
    n = len(files)
    changed, added, deleted, renamed = (max(1, n * p // 1000) for p in (10, 3, 2, 1))
    pos = 0
    for path in files[pos:pos + changed]:
        write_file(path, rng.randrange(1, 200000), rng)
    pos += changed
    for path in files[pos:pos + deleted]:
        os.unlink(path)
    pos += deleted
    for path in files[pos:pos + renamed]:
        os.rename(path, path + ".renamed%d" % seed)
    pos += renamed
    for i, path in enumerate(files[pos:pos + added]):
        write_file(os.path.join(os.path.dirname(path), "new%d_%06d.txt" % (seed, i)),
                   rng.randrange(1, 100000), rng)
    return changed, added, deleted, renamed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--edit", action="store_true")
    a = ap.parse_args()
    if a.edit:
        c, ad, de, rn = edit(a.folder, a.seed)
        print("edited %s: %d changed, %d added, %d deleted, %d renamed" % (a.folder, c, ad, de, rn))
        return 0
    if os.path.exists(a.folder) and os.listdir(a.folder):
        print("gen_tree.py: %s is not empty" % a.folder, file=sys.stderr)
        return 2
    total = generate(a.folder, a.files, a.seed)
    print("wrote %d files, %.1f MB, into %s" % (a.files, total / 1e6, a.folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
