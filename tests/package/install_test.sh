#!/usr/bin/env bash
# Installs the Debian package with dpkg into a throw-away root (its own var/lib/dpkg) whose /bin
# is a link to usr/bin, as on a merged-/usr system, runs debianutils' update-shells there as
# its trigger would, and checks the files and the root's /etc/shells (/bin/tindrevel and
# /usr/bin/tindrevel); then removes the package, runs the trigger again and checks the lines
# are gone.
# The machine's own system is never touched. Exit 77: skipped, with the reason on stdout.
# Usage: tests/package/install_test.sh DEB_DIR VERSION
set -eu
deb_dir=$1
version=$2
PATH=$PATH:/usr/sbin:/sbin

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v dpkg >/dev/null || skip "dpkg is missing"
command -v update-shells >/dev/null || skip "update-shells is missing (debianutils 5.6 or later)"
[ "$(id -u)" -eq 0 ] || skip "dpkg installs files owned by root only when run as root"
[ -n "$deb_dir" ] || skip "no package directory was configured: make test builds the package first"
deb=$deb_dir/tindrevel_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || skip "no package at $deb: make deb (or make test) builds it"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/etc" "$root/usr/bin"
ln -s usr/bin "$root/bin"
touch "$admin/status" "$admin/available"
# A shells file as a fresh system has it, with a line of the administrator's own.
printf '# /etc/shells: valid login shells\n/bin/sh\n/opt/local/shell\n' >"$root/etc/shells"
root_dpkg() {
    # The root holds none of the dependencies; everything else is checked as on a real system.
    dpkg --root="$root" --log="$root/dpkg.log" --force-depends --force-script-chrootless "$@"
}

out=$(root_dpkg -i "$deb" 2>&1) || fail "dpkg -i refused the package: $out"
update-shells --root "$root"

status=$(dpkg-query --admindir="$admin" -W -f='${Status} ${Version} ${Depends}' tindrevel)
case "$status" in
    "install ok installed $version debianutils (>= 5.6-0.1),"*) ;;
    *) fail "dpkg-query: $status" ;;
esac
# Readline is the line editor module's need, not the binary's: the package still depends on it.
case "$status" in
    *libreadline8*) ;;
    *) fail "the package does not depend on libreadline8: $status" ;;
esac
for f in usr/bin/tindrevel usr/lib/tindrevel/editor.so usr/share/man/man1/tindrevel.1.gz \
    usr/share/doc/tindrevel/copyright \
    usr/share/doc/tindrevel/changelog.gz usr/share/debianutils/shells.d/tindrevel; do
    [ -f "$root/$f" ] || fail "$f is not installed"
done
[ -x "$root/usr/bin/tindrevel" ] || fail "usr/bin/tindrevel is not executable"
! ldd "$root/usr/bin/tindrevel" | grep -q readline ||
    fail "usr/bin/tindrevel needs Readline: $(ldd "$root/usr/bin/tindrevel")"
ldd "$root/usr/lib/tindrevel/editor.so" | grep -q 'libreadline\.so' ||
    fail "usr/lib/tindrevel/editor.so does not link Readline"
[ "$("$root/usr/bin/tindrevel" --version)" = "tindrevel $version" ] ||
    fail "--version: $("$root/usr/bin/tindrevel" --version)"
[ "$("$root/usr/bin/tindrevel" -c 'echo packaged')" = "packaged" ] || fail "the binary does not run"
# At a terminal the packaged shell loads its line editor from the package's folder (found from
# the binary's own, inside the root), and Readline with it: no message, and the line runs.
if command -v script >/dev/null; then
    out=$(printf 'echo at-terminal\nexit\n' | TERM=xterm script -qec "$root/usr/bin/tindrevel" /dev/null 2>&1)
    case "$out" in
        *"line editor"*) fail "at a terminal: $out" ;;
        *"[?2004h"*at-terminal*) ;;
        *) fail "at a terminal, no edited line: $out" ;;
    esac
fi
zcat "$root/usr/share/doc/tindrevel/changelog.gz" | head -n 1 | grep -qF "tindrevel ($version)" ||
    fail "the changelog does not start with version $version"
# The manual page carries the version and the date of the release the changelog names.
released=$(zcat "$root/usr/share/doc/tindrevel/changelog.gz" | sed -n 's/^ -- .*>  //p' | head -n 1)
title=".TH TINDREVEL 1 $(date -u -d "$released" +%F) \"tindrevel $version\" \"User Commands\""
[ "$(zcat "$root/usr/share/man/man1/tindrevel.1.gz" | grep -m 1 '^\.TH ')" = "$title" ] ||
    fail "the manual page's title is not $title"
[ "$(cat "$root/usr/share/debianutils/shells.d/tindrevel")" = /bin/tindrevel ] ||
    fail "shells.d/tindrevel does not name /bin/tindrevel"

expected=$(printf '# /etc/shells: valid login shells\n/bin/sh\n/opt/local/shell\n/bin/tindrevel\n/usr/bin/tindrevel')
[ "$(cat "$root/etc/shells")" = "$expected" ] || fail "etc/shells after install: $(cat "$root/etc/shells")"
# The trigger runs again on every shell package's change: the line is never doubled.
update-shells --root "$root"
[ "$(cat "$root/etc/shells")" = "$expected" ] || fail "etc/shells after a second run: $(cat "$root/etc/shells")"

out=$(root_dpkg -r tindrevel 2>&1) || fail "dpkg -r failed: $out"
for f in usr/bin/tindrevel usr/lib/tindrevel usr/share/man/man1/tindrevel.1.gz \
    usr/share/debianutils/shells.d/tindrevel; do
    [ ! -e "$root/$f" ] || fail "$f is left after removal"
done
update-shells --root "$root"
expected=$(printf '# /etc/shells: valid login shells\n/bin/sh\n/opt/local/shell')
[ "$(cat "$root/etc/shells")" = "$expected" ] || fail "etc/shells after removal: $(cat "$root/etc/shells")"
echo "installed, registered, removed and unregistered in $root"
