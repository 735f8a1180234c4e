#!/usr/bin/env bash
# make install and make uninstall. install puts the release build's binary and manual page
# under DESTDIR/PREFIX (CMake's install rules: bin/ and share/man/man1/) and records in the
# build directory each folder it had to make; uninstall removes the two files, then those of
# the recorded folders that are left empty, deepest first. A folder that was there before the
# install is never removed, however empty.
# Usage: scripts/install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]
set -eu
action=$1
build=$2
prefix=$3
destdir=${4-}
root=$(realpath -m "$destdir$prefix")
folders=("$root/bin" "$root/share/man/man1")
files=("$root/bin/tindrevel" "$root/share/man/man1/tindrevel.1")
record=$build/install-folders

# The folders from each of the install's folders up to the first one that exists, deepest
# first.
missing() {
    local dir
    for dir in "${folders[@]}"; do
        while [ ! -d "$dir" ]; do
            echo "$dir"
            dir=$(dirname "$dir")
        done
    done
}

case "$action" in
install)
    made=$(missing)
    DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
    if [ -n "$made" ]; then
        { [ -f "$record" ] && cat "$record"; echo "$made"; } | sort -u >"$record.new"
        mv "$record.new" "$record"
    fi
    ;;
uninstall)
    rm -f "${files[@]}"
    [ -f "$record" ] || exit 0
    kept=()
    # Longest first: a folder before the folders that hold it.
    while IFS= read -r dir; do
        case "$root/" in
        "$dir"/*) ;; # a folder above the prefix: removed with it if it is empty
        *) case "$dir/" in "$root"/*) ;; *) kept+=("$dir"); continue ;; esac ;;
        esac
        if [ -d "$dir" ] && ! rmdir "$dir" 2>/dev/null; then
            kept+=("$dir")
        fi
    done < <(awk '{ print length($0) "\t" $0 }' "$record" | sort -rn | cut -f 2-)
    if [ ${#kept[@]} -eq 0 ]; then
        rm -f "$record"
    else
        printf '%s\n' "${kept[@]}" | sort >"$record"
    fi
    ;;
*)
    echo "usage: $0 install|uninstall BUILD_DIR PREFIX [DESTDIR]" >&2
    exit 2
    ;;
esac
