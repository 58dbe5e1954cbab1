#!/usr/bin/env bash
# Checks a built package: unpacked into a scratch root (dpkg -x), both
# programs are in usr/bin where the desktop entry's Exec= finds them on the
# PATH, the entry's Icon= is in the hicolor theme, the manual pages are where
# man looks (usr/share/man/man1, read by man without a warning), the help
# pages are where the installed program looks, the dependencies name the Qt
# and SSH libraries, the rsync daemon relay is in usr/lib/corvelle, and the
# unpacked program starts (--version).
# Usage: tests/install/package_test.sh PACKAGE.deb
set -euo pipefail
deb=${1:?usage: package_test.sh PACKAGE.deb}
fail() { echo "package test: $*" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

# The rsync daemon relay, where both programs look for it (lib/corvelle
# beside their bin/ folder).
[ -x "$root/usr/lib/corvelle/corvelle-rsync-relay" ] || fail "usr/lib/corvelle/corvelle-rsync-relay is missing"
for program in CorvelleSynchronizer Vespertask; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is missing"
  page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "the manual page usr/share/man/man1/$program.1.gz is missing"
  # man finds the page by name in the scratch root's manual path.
  found=$(MANPATH="$root/usr/share/man" man -w "$program") || fail "man -w $program finds nothing"
  [ "$found" = "$page" ] || fail "man -w $program gives $found"
  warnings=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man --warnings "$program" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "man $program warns: $warnings"
done

entries=("$root"/usr/share/applications/*.desktop)
[ -f "${entries[0]}" ] || fail "no desktop entry in usr/share/applications"
for entry in "${entries[@]}"; do
  desktop-file-validate "$entry" || fail "$(basename "$entry") is not valid"
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -1)
  program=${exec_line%% *}
  [ -x "$root/usr/bin/$program" ] || fail "$(basename "$entry"): Exec=$program is not in usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$entry" | head -1)
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null ||
    fail "$(basename "$entry"): Icon=$icon is not in usr/share/icons/hicolor"
done

for page in Help.html Guide.md; do
  [ -f "$root/usr/share/CorvelleSynchronizer/Help/$page" ] || fail "usr/share/CorvelleSynchronizer/Help/$page is missing"
done
[ -f "$root/usr/share/doc/corvelle/copyright" ] || fail "usr/share/doc/corvelle/copyright is missing"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libssh- libssl3 libsqlite3- libzip; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done
[[ "$depends" != *libasan* && "$depends" != *libubsan* ]] || fail "the package holds sanitized programs: $depends"

# The unpacked program runs from its new place, without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$root/home" "$root/usr/bin/CorvelleSynchronizer" --version) ||
  fail "the unpacked CorvelleSynchronizer --version failed"
[[ "$version" == "CorvelleSynchronizer "* ]] || fail "the unpacked program says: $version"
echo "package test: $(basename "$deb") unpacks with every file in place; $version"
