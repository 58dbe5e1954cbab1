#!/usr/bin/env python3
# A real-time two-way profile under churn, through the programs: Vespertask
# runs headless with the profile, this script creates, edits, renames and
# deletes files and folders on random sides (fixed seed, a journal kept),
# then waits for the two folders to settle and compares them with each other
# and with the state the journal expects; a manual run afterwards must find
# nothing to do. Prints the runs, conflicts, differences and Vespertask's
# memory every minute. Exit status 0 when all agree.
#
# CI runs it short (tests/CMakeLists.txt); scripts/realtime-soak runs it long.
import argparse
import ctypes
import hashlib
import json
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PROFILE = "Soak"

# Names as users make them: blanks, brackets, apostrophes, Japanese text.
FILE_NAMES = ["note {}.txt", "[draft] {}.md", "o'neil {}.csv", "報告書 {}.txt", "data ({}).bin", "x{}.log"]
FOLDER_NAMES = ["Folder {}", "(old) {}", "写真 {}", "it's {}", "[tmp] {}"]


class FolderWatch:
    """Waits until an entry of a folder changes (inotify) or a process ends
    (its pidfd), for at most a given time."""

    IN_MODIFY, IN_CLOSE_WRITE, IN_MOVED_TO, IN_CREATE = 0x2, 0x8, 0x80, 0x100

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        mask = self.IN_MODIFY | self.IN_CLOSE_WRITE | self.IN_MOVED_TO | self.IN_CREATE
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            raise OSError(ctypes.get_errno(), "cannot watch " + folder)

    def wait(self, seconds, proc=None):
        """True when something changed or proc ended within seconds."""
        fds = [self.fd]
        pidfd = os.pidfd_open(proc.pid) if proc is not None else None
        try:
            if pidfd is not None:
                fds.append(pidfd)
            ready, _, _ = select.select(fds, [], [], max(0.0, seconds))
        finally:
            if pidfd is not None:
                os.close(pidfd)
        if self.fd in ready:
            try:
                while os.read(self.fd, 65536):
                    pass
            except BlockingIOError:
                pass
        return bool(ready)


class Soak:
    def __init__(self, args):
        self.a = args
        self.rng = random.Random(args.seed)
        # Its sockets lie below the work folder: a long TMPDIR would not
        # leave room for them in a socket address, /tmp does.
        outer = os.environ.get("TMPDIR", "")
        base = outer if outer.startswith("/") and len(outer) <= 24 else "/tmp"
        self.work = args.work or tempfile.mkdtemp(prefix="corvelle-soak-", dir=base)
        os.makedirs(self.work, exist_ok=True)
        self.left = os.path.join(self.work, "L")
        self.right = os.path.join(self.work, "R")
        self.logs = os.path.join(self.work, "logs")
        self.timer = os.path.join(self.work, "timer.log")
        self.cfg = os.path.join(self.work, "settings.cfg")
        for d in ("home", "tmp", "config", "runtime", "L", "R", "logs"):
            os.makedirs(os.path.join(self.work, d), exist_ok=True)
        os.chmod(os.path.join(self.work, "runtime"), 0o700)
        # The timer log lives here: each line Vespertask writes wakes a wait.
        self.watch = FolderWatch(self.work)
        # The expected state: relative path -> content digest (files) or
        # None (folders); and when and where each path changed last.
        self.expected = {}
        self.changed = {}
        self.journal = open(os.path.join(self.work, "journal.jsonl"), "w", encoding="utf-8")
        self.counter = 0
        self.failed_ops = 0
        self.proc = None
        self.memory = []
        self.conflict_counts = {}

    # ---- the programs ----------------------------------------------------------------
    def env(self):
        w = self.work
        e = {
            "HOME": w + "/home", "TMPDIR": w + "/tmp", "XDG_CONFIG_HOME": w + "/config",
            "XDG_RUNTIME_DIR": w + "/runtime", "CORVELLE_RUNTIME_DIR": w + "/runtime", "PATH": "/usr/bin:/bin",
            "LSAN_OPTIONS": "detect_leaks=0", "ASAN_OPTIONS": "detect_leaks=0",
        }
        for k in ("QT_QPA_PLATFORM",):
            if k in os.environ:
                e[k] = os.environ[k]
        return e

    def main_program(self, *argv, timeout=120):
        r = subprocess.run([self.a.main, *argv, "/INI=" + self.cfg], env=self.env(), cwd=self.work,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def add_profile(self):
        rc, out = self.main_program(
            "ADD", "/NEWNAME=" + PROFILE, "/LEFT=" + self.left + "/", "/RIGHT=" + self.right + "/",
            "/MODE=LODESTATE", "/LeftToRight", "/RightToLeft", "/Realtime=Yes", "/RealtimeDelaySeconds=2",
            "/RealTimeDeletions=Yes", "/UnattendedDeleteFiles", "/DeletedFileAction=scaDeletePermanently",
            "/RealTimeDeletionsSafetyDelay=%d" % self.a.delete_delay)
        if rc != 0:
            raise SystemExit("ADD failed (%d): %s" % (rc, out))
        db = sqlite3.connect(self.cfg)
        main = db.execute("SELECT ID FROM SECTIONS WHERE SECTIONNAME='MAIN'").fetchone()[0]
        for name, value in (("TimerLogFile", self.timer), ("TimerLogLevel", "7")):
            db.execute("INSERT OR REPLACE INTO DATA(NAME, VALUE, SECTIONID) VALUES(?, ?, ?)", (name, value, main))
        db.commit()
        db.close()

    def timer_text(self):
        try:
            with open(self.timer, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def check_running(self, what):
        if self.proc is not None and self.proc.poll() is not None:
            raise SystemExit("Vespertask ended early (%s) while %s" % (self.proc.returncode, what))

    def wait_for(self, cond, seconds, what):
        # Looked at again whenever the timer log changes or Vespertask ends.
        end = time.time() + seconds
        while not cond():
            self.check_running("waiting for " + what)
            if time.time() >= end:
                raise SystemExit("timed out waiting for " + what)
            self.watch.wait(end - time.time(), self.proc)

    def start_scheduler(self):
        self.proc = subprocess.Popen([self.a.vespertask, "/INI=" + self.cfg, "/LOGPATH=" + self.logs],
                                     env=self.env(), cwd=self.work, stdout=open(self.work + "/vespertask.out", "w"),
                                     stderr=subprocess.STDOUT)
        marker = "stream set up and started for %s: Y" % PROFILE
        self.wait_for(lambda: marker in self.timer_text() and self.runs() >= 1, 120, "the monitor and its first run")

    def stop_scheduler(self):
        if self.proc is None:
            return
        try:
            subprocess.run([self.a.vespertask, "/STOPTIMER"], env=self.env(), cwd=self.work, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.proc.wait(60)
        except (subprocess.TimeoutExpired, OSError):
            self.proc.kill()
            self.proc.wait()
        self.proc = None

    def runs(self):
        return self.timer_text().count("Completed profile " + PROFILE)

    def sample_memory(self):
        if self.proc is None:
            return None
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            fds = len(os.listdir("/proc/%d/fd" % self.proc.pid))
        except OSError:
            return None
        rss_mb = int(status["VmRSS"].split()[0]) / 1024.0
        return {"t": round(time.time() - self.started), "rss_mb": round(rss_mb, 1), "fds": fds,
                "threads": int(status["Threads"]), "runs": self.runs(), "conflicts": self.conflicts()}

    def conflicts(self):
        # Vespertask prunes old run logs: each log's count is kept once
        # read, so that a log pruned meanwhile (even between the listing and
        # the read) still counts.
        for name in os.listdir(self.logs):
            if name.endswith(".log"):
                try:
                    with open(os.path.join(self.logs, name), encoding="utf-8-sig", errors="replace") as f:
                        self.conflict_counts[name] = f.read().count("CONFLICT (Lodestate)")
                except FileNotFoundError:
                    pass
        return sum(self.conflict_counts.values())

    # ---- the churn -------------------------------------------------------------------
    def side_root(self, side):
        return self.left if side == 0 else self.right

    def touches(self, a, b):
        return a == b or a.startswith(b + "/") or b.startswith(a + "/")

    def may_change(self, path, side, now):
        # A change waits a moment after the other side's recent changes of
        # the path, of a folder above it or of an item below it (and, see
        # synced, until they have arrived): a user who edits on both sides at
        # once makes a real conflict, and this soak looks for false ones.
        for p, (t, s) in self.changed.items():
            if s != side and now - t < self.a.settle and self.touches(p, path):
                return False
        return True

    def state(self, root, path):
        # The path's file digest, or None for a folder and every item below
        # it; False when nothing is there.
        full = os.path.join(root, path) if path else root
        if os.path.isfile(full):
            with open(full, "rb") as h:
                return hashlib.sha1(h.read()).hexdigest()
        if not os.path.isdir(full):
            return False
        below = self.tree(full)
        return ("dir", tuple(sorted(below.items())))

    def expected_state(self, path):
        if path and path not in self.expected:
            return False
        if path and self.expected[path] is not None:
            return self.expected[path]
        prefix = path + "/" if path else ""
        below = {p[len(prefix):]: v for p, v in self.expected.items() if p.startswith(prefix)}
        return ("dir", tuple(sorted(below.items())))

    def synced(self, path):
        # Both sides hold the path (a folder with all below it) as the
        # journal expects: no copy, move or deletion of it is still on its way.
        want = self.expected_state(path)
        return all(self.state(root, path) == want for root in (self.left, self.right))

    def folder_on_both(self, folder):
        return all(os.path.isdir(os.path.join(root, folder) if folder else root) for root in (self.left, self.right))

    def note(self, path, side):
        self.changed[path] = (time.time(), side)

    def content(self):
        self.counter += 1
        big = self.rng.random() < self.a.big_share
        size = self.rng.randint(1, self.a.max_size) if big else self.rng.randint(0, 4000)
        head = ("%d %d\n" % (self.a.seed, self.counter)).encode()
        body = bytes(self.rng.getrandbits(8) for _ in range(min(size, 4096)))
        data = head + (body * (size // max(len(body), 1) + 1))[:size] if body else head
        return data

    def new_name(self, names):
        self.counter += 1
        return self.rng.choice(names).format(self.counter)

    def folders(self):
        return [""] + [p for p, v in self.expected.items() if v is None]

    def files(self):
        return [p for p, v in self.expected.items() if v is not None]

    def one_op(self):
        now = time.time()
        side = self.rng.randrange(2)
        root = self.side_root(side)
        kind = self.rng.choices(["create", "edit", "rename", "delete", "mkdir", "rename_dir", "delete_dir"],
                                [25, 25, 10, 12, 10, 8, 5])[0]
        files, folders = self.files(), self.folders()
        if kind in ("edit", "rename", "delete") and not files:
            kind = "create"
        if kind in ("rename_dir", "delete_dir") and len(folders) < 2:
            kind = "mkdir"
        if kind == "create" or kind == "mkdir":
            parent = self.rng.choice(folders)
            if (parent and not self.may_change(parent, side, now)) or not self.folder_on_both(parent):
                return None
            path = (parent + "/" if parent else "") + self.new_name(FILE_NAMES if kind == "create" else FOLDER_NAMES)
            if not os.path.isdir(os.path.join(root, parent)):
                # The folder has not reached this side in time.
                self.failed_ops += 1
                return {"op": kind, "side": "LR"[side], "path": path, "failed": "folder not there"}
            if kind == "create":
                data = self.content()
                self.write(root, path, data)
                self.expected[path] = hashlib.sha1(data).hexdigest()
            else:
                os.mkdir(os.path.join(root, path))
                self.expected[path] = None
            self.note(path, side)
            return {"op": kind, "side": "LR"[side], "path": path}
        if kind in ("edit", "rename", "delete"):
            path = self.rng.choice(files)
            if not self.may_change(path, side, now) or not self.synced(path):
                return None
            full = os.path.join(root, path)
            if not os.path.isfile(full):
                self.failed_ops += 1
                return {"op": kind, "side": "LR"[side], "path": path, "failed": "not there"}
            if kind == "edit":
                data = self.content()
                self.write(root, path, data)
                self.expected[path] = hashlib.sha1(data).hexdigest()
                self.note(path, side)
                return {"op": kind, "side": "LR"[side], "path": path}
            if kind == "delete":
                os.remove(full)
                del self.expected[path]
                self.note(path, side)
                return {"op": kind, "side": "LR"[side], "path": path}
            parent = os.path.dirname(path)
            target = (parent + "/" if parent else "") + self.new_name(FILE_NAMES)
            os.rename(full, os.path.join(root, target))
            self.expected[target] = self.expected.pop(path)
            self.note(path, side)
            self.note(target, side)
            return {"op": kind, "side": "LR"[side], "path": path, "to": target}
        path = self.rng.choice(folders[1:])
        if not self.may_change(path, side, now) or not self.synced(path):
            return None
        full = os.path.join(root, path)
        if not os.path.isdir(full):
            self.failed_ops += 1
            return {"op": kind, "side": "LR"[side], "path": path, "failed": "not there"}
        below = [p for p in self.expected if p == path or p.startswith(path + "/")]
        if kind == "delete_dir":
            shutil.rmtree(full)
            for p in below:
                del self.expected[p]
            self.note(path, side)
            return {"op": kind, "side": "LR"[side], "path": path}
        parent = os.path.dirname(path)
        target = (parent + "/" if parent else "") + self.new_name(FOLDER_NAMES)
        os.rename(full, os.path.join(root, target))
        for p in below:
            self.expected[target + p[len(path):]] = self.expected.pop(p)
        self.note(path, side)
        self.note(target, side)
        return {"op": kind, "side": "LR"[side], "path": path, "to": target}

    def write(self, root, path, data):
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)

    # ---- the comparison --------------------------------------------------------------
    def tree(self, root):
        out = {}
        for top, dirs, files in os.walk(root):
            rel = os.path.relpath(top, root)
            for d in dirs:
                out[d if rel == "." else rel + "/" + d] = None
            for f in files:
                p = os.path.join(top, f)
                key = f if rel == "." else rel + "/" + f
                with open(p, "rb") as h:
                    out[key] = hashlib.sha1(h.read()).hexdigest()
        return out

    def differences(self):
        left, right = self.tree(self.left), self.tree(self.right)
        diff = []
        for p in sorted(set(left) | set(right) | set(self.expected)):
            l, r, e = left.get(p, "-"), right.get(p, "-"), self.expected.get(p, "-")
            if not (l == r == e):
                diff.append({"path": p, "left": l, "right": r, "expected": e})
        return diff

    def settle(self):
        # Equal and quiet: the trees agree and no run has ended for a while.
        # Only runs change the trees now, and each run writes the timer log:
        # the wait is for its next line, for the rest of the quiet time.
        end = time.time() + self.a.settle_limit
        runs, quiet_since = self.runs(), time.time()
        while time.time() < end:
            quiet_left = quiet_since + self.a.settle - time.time()
            if quiet_left <= 0 and not self.differences():
                return True
            self.check_running("settling")
            self.watch.wait((quiet_since + self.a.settle if quiet_left > 0 else end) - time.time(), self.proc)
            if self.runs() != runs:
                runs, quiet_since = self.runs(), time.time()
        return False

    def run(self):
        self.add_profile()
        self.started = time.time()
        self.start_scheduler()
        self.started = time.time()
        next_sample = self.started
        ops = 0
        deadline = self.started + self.a.minutes * 60 if self.a.minutes else None
        while (deadline is None and ops < self.a.ops) or (deadline is not None and time.time() < deadline):
            if time.time() >= next_sample:
                m = self.sample_memory()
                if m:
                    self.memory.append(m)
                    print("minute %d: %s" % (len(self.memory) - 1, json.dumps(m)), flush=True)
                next_sample += 60
            try:
                entry = self.one_op()
            except OSError as e:
                # The side was not as the journal expects: counted, and the
                # churn goes on.
                self.failed_ops += 1
                entry = {"op": "failed", "error": str(e)}
            if entry is not None:
                entry["t"] = round(time.time() - self.started, 2)
                self.journal.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self.journal.flush()
                ops += 1
            # The churn's own pace (the user's pause between two changes); a
            # Vespertask that ends meanwhile ends the churn at once.
            try:
                self.proc.wait(timeout=self.rng.uniform(self.a.min_pause, self.a.max_pause))
            except subprocess.TimeoutExpired:
                pass
            self.check_running("churning")
        settled = self.settle()
        final = self.sample_memory()
        if final:
            self.memory.append(final)
        conflicts = self.conflicts()
        runs = self.runs()
        diff = self.differences()
        self.stop_scheduler()
        # A manual run of the same profile afterwards finds nothing to do.
        rc, _ = self.main_program("/RUNX=" + PROFILE, "/S", "/LOGPATH=" + self.work + "/manual", timeout=300)
        manual = ""
        for name in os.listdir(self.work + "/manual") if os.path.isdir(self.work + "/manual") else []:
            with open(os.path.join(self.work, "manual", name), encoding="utf-8-sig", errors="replace") as f:
                manual += f.read()
        short = [l for l in manual.splitlines() if l.startswith("Short Results:")]
        after = self.differences()
        summary = {
            "seed": self.a.seed, "operations": ops, "failed_operations": self.failed_ops, "runs": runs,
            "conflicts": conflicts, "settled": settled, "differences": len(diff),
            "manual_run": {"status": rc, "result": short[0] if short else "(no log)",
                           "conflicts": manual.count("CONFLICT (Lodestate)"), "differences_after": len(after)},
            "memory": "%d samples, below" % len(self.memory), "seconds": round(time.time() - self.started), "work": self.work,
        }
        print(json.dumps(summary, ensure_ascii=False, indent=1), flush=True)
        for m in self.memory:
            print("memory", json.dumps(m), flush=True)
        for d in diff[:40]:
            print("DIFF", json.dumps(d, ensure_ascii=False))
        ok = (settled and not diff and conflicts == 0 and self.failed_ops == 0 and rc == 0 and
              manual.count("CONFLICT (Lodestate)") == 0 and bool(short) and "Nothing to be done" in short[0] and
              not after)
        return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--main", required=True, help="CorvelleSynchronizer")
    ap.add_argument("--vespertask", required=True, help="Vespertask")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--ops", type=int, default=250, help="operations (without --minutes)")
    ap.add_argument("--minutes", type=float, default=0, help="churn for this long instead")
    ap.add_argument("--min-pause", type=float, default=0.05)
    ap.add_argument("--max-pause", type=float, default=0.4)
    ap.add_argument("--max-size", type=int, default=2 << 20)
    ap.add_argument("--big-share", type=float, default=0.03)
    ap.add_argument("--settle", type=float, default=4.0,
                    help="seconds after a change before the other side touches the path (once it has arrived)")
    ap.add_argument("--settle-limit", type=float, default=90.0)
    ap.add_argument("--delete-delay", type=int, default=0, help="RealTimeDeletionsSafetyDelay (minutes)")
    ap.add_argument("--work", help="work folder (kept); default a temporary one, removed when all agree")
    a = ap.parse_args()
    a.main, a.vespertask = os.path.abspath(a.main), os.path.abspath(a.vespertask)
    if a.work:
        a.work = os.path.abspath(a.work)
    soak = Soak(a)
    ok = False
    try:
        ok = soak.run()
    finally:
        soak.stop_scheduler()
        if ok and not a.work:
            shutil.rmtree(soak.work, ignore_errors=True)
    if not ok:
        print("soak: FAILED (work folder %s)" % soak.work, flush=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
