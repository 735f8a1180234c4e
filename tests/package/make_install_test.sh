#!/usr/bin/env bash
# make install and make uninstall (scripts/install.sh) with PREFIX and DESTDIR into a scratch
# folder, from the build folder BUILD_DIR: the files land under DESTDIR/PREFIX, and uninstall
# takes them away with the folders install made once they are empty, never a folder that was
# there before, nor one that still holds something else.
# Usage: tests/package/make_install_test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
scratch=$(mktemp -d)
# A record of the build folder's own is left as it was.
record=$build/install-folders
saved=$scratch/record
[ -f "$record" ] && cp "$record" "$saved"
restore() {
    if [ -f "$saved" ]; then cp "$saved" "$record"; else rm -f "$record"; fi
    rm -rf "$scratch"
}
trap restore EXIT
run() {
    "$src/scripts/install.sh" "$@" >"$scratch/log" 2>&1 || fail "install.sh $*: $(cat "$scratch/log")"
}
tree() {
    (cd "$1" && find . | LC_ALL=C sort | tr '\n' ' ')
}

# A prefix whose bin/ was there before: it stays, empty.
mkdir -p "$scratch/a/usr/local/bin"
run install "$build" /usr/local "$scratch/a"
[ -x "$scratch/a/usr/local/bin/tindrevel" ] || fail "no bin/tindrevel"
[ -f "$scratch/a/usr/local/share/man/man1/tindrevel.1" ] || fail "no man1/tindrevel.1"
# The binary needs no Readline; a build with a module installs it beside the binary's tree.
! ldd "$scratch/a/usr/local/bin/tindrevel" | grep -q readline ||
    fail "the installed binary needs Readline: $(ldd "$scratch/a/usr/local/bin/tindrevel")"
if grep -q '^lib/tindrevel/editor.so$' "$build/install-files"; then
    [ -f "$scratch/a/usr/local/lib/tindrevel/editor.so" ] || fail "no lib/tindrevel/editor.so"
    ldd "$scratch/a/usr/local/lib/tindrevel/editor.so" | grep -q 'libreadline\.so' ||
        fail "the module does not link Readline"
fi
run uninstall "$build" /usr/local "$scratch/a"
[ "$(tree "$scratch/a")" = ". ./usr ./usr/local ./usr/local/bin " ] ||
    fail "after uninstall from a: $(tree "$scratch/a")"

# A DESTDIR that did not exist: everything goes, but not while a folder holds a file of its own.
run install "$build" /usr "$scratch/b/stage"
touch "$scratch/b/stage/usr/share/other"
run uninstall "$build" /usr "$scratch/b/stage"
[ "$(tree "$scratch/b")" = ". ./stage ./stage/usr ./stage/usr/share ./stage/usr/share/other " ] ||
    fail "after uninstall with another file: $(tree "$scratch/b")"
rm "$scratch/b/stage/usr/share/other"
run uninstall "$build" /usr "$scratch/b/stage"
# b/ too: it was made for the DESTDIR.
[ ! -e "$scratch/b" ] || fail "after the second uninstall: $(tree "$scratch/b")"
echo "installed and uninstalled under $scratch"
