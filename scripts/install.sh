#!/usr/bin/env bash
# make install and make uninstall. install puts the release build's binary, its line editor
# module and manual page under DESTDIR/PREFIX (CMake's install rules: bin/, lib/tindrevel/ and
# share/man/man1/, as the build lists them in BUILD_DIR/install-files) and records in the build
# directory each folder it had to make; uninstall removes those files and the module's own
# folder, then those of the recorded folders that are left empty, deepest first. Any other
# folder that was there before the install is never removed, however empty.
# Usage: scripts/install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]
set -eu
action=$1
build=$2
prefix=$3
destdir=${4-}
root=$(realpath -m "$destdir$prefix")
files=()
folders=()
while IFS= read -r file; do
    [ -n "$file" ] || continue
    files+=("$root/$file")
    folders+=("$(dirname "$root/$file")")
done <"$build/install-files"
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
    # The module's folder is the shell's own.
    for dir in "${folders[@]}"; do
        case "$dir" in */lib/tindrevel) rmdir "$dir" 2>/dev/null || true ;; esac
    done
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
