#!/usr/bin/env python3
"""Checks that a program's manual page names every switch of its --help.

Usage: man_page_test.py PROGRAM PAGE

The page is rendered as man shows it (groff, no hyphenation), so a switch
counts only where a reader sees it. Switches are the words of the help text
that begin with "/" and a capital letter (with a following "=" kept:
"/RUN=" is not "/RUN"), the "--" options, and the words in capitals (the
shell words ADD, CHANGE ... and the values of /MODE=).
"""
import re
import subprocess
import sys


def help_words(text):
    words = set()
    for m in re.finditer(r"(?<![\w/$.])(/[A-Z][A-Z0-9]*=?)(?![a-z/])", text):
        words.add(m.group(1))
    words.update(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", text))
    # Capital words outside a switch: /MODE=STANDARD|EXACTMIRROR gives
    # STANDARD and EXACTMIRROR, the shell words stand alone. One after a
    # dot is a mask's extension ("*.LCK"), not a switch.
    for m in re.finditer(r"(?<![\w/$.])([A-Z][A-Z0-9]{2,})(?![\w=])", text):
        words.add(m.group(1))
    return words


def rendered(page):
    out = subprocess.run(["groff", "-man", "-Tutf8", "-P", "-cbou", "-rLL=200n", page],
                         check=True, capture_output=True, text=True)
    if out.stderr.strip():
        sys.exit(f"{page}: groff warns: {out.stderr.strip()}")
    # groff shows "-" as U+2010 or U+2212 in UTF-8 output.
    return out.stdout.replace("\u2010", "-").replace("\u2212", "-")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, page = sys.argv[1:]
    run = subprocess.run([program, "--help"], capture_output=True, text=True,
                         env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"}, timeout=60)
    if run.returncode != 0 or not run.stdout.startswith("Usage:"):
        sys.exit(f"{program} --help ended {run.returncode}: {run.stdout}{run.stderr}")
    words = help_words(run.stdout)
    if len(words) < 5:
        sys.exit(f"found only {sorted(words)} in --help; the pattern no longer fits the text")
    text = rendered(page)
    seen = set(re.findall(r"[^\s,;()|\[\]]+", text))
    # A switch shown with its value ("/RUN=name") counts as "/RUN=", and
    # "/MODE=STANDARD" also shows STANDARD.
    seen |= {w[: w.index("=") + 1] for w in seen if "=" in w}
    seen |= {w[w.index("=") + 1:] for w in seen if "=" in w}
    missing = sorted(w for w in words if w not in seen)
    if missing:
        sys.exit(f"{page} does not name these switches of --help: {' '.join(missing)}")
    print(f"{page}: all {len(words)} switches of --help are in the page")


if __name__ == "__main__":
    main()
