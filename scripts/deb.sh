#!/usr/bin/env bash
# Builds the Debian package in OUT_DIR from a copy of the source tree, so that the tree and its
# other build directories are left as they are, then checks it with lintian.
# Usage: scripts/deb.sh OUT_DIR [JOBS]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-$(nproc)}

# The version is the one project() declares; the changelog is written from it at each build.
version=$(sed -n 's/^project(tindrevel VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$src/CMakeLists.txt")
if [ -z "$version" ]; then
    echo "$0: no project(tindrevel VERSION ...) in CMakeLists.txt" >&2
    exit 1
fi
maintainer=$(sed -n 's/^Maintainer: //p' "$src/debian/control")
# A fixed date keeps rebuilds of one commit identical: the commit's, or SOURCE_DATE_EPOCH.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}
when=$(LC_ALL=C date -u -R -d "@$epoch")

stage=$out/tindrevel-$version
rm -rf "$stage"
mkdir -p "$stage"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$stage" -xf -
cat > "$stage/debian/changelog" <<END
tindrevel ($version) unstable; urgency=medium

  * Release $version, built from the project's source tree.

 -- $maintainer  $when
END

(cd "$stage" && dpkg-buildpackage -us -uc -j"$jobs" >"$out/build.log" 2>&1) || {
    tail -n 40 "$out/build.log" >&2
    echo "$0: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
changes=$out/tindrevel_${version}_$arch.changes
# Informational tags are shown too; an error or a warning fails the build.
lintian --display-info --fail-on error,warning "$changes"
echo "$out/tindrevel_${version}_$arch.deb"
