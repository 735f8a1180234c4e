#!/usr/bin/env bash
# Installs the Debian packages a target needs, or says how to.
# Usage: scripts/setup.sh build|test|bench|deb
set -eu
build_pkgs="g++ cmake ninja-build make pkg-config libreadline-dev libncurses-dev"
# libclang-rt-dev follows the default clang of the release, as the clang package does.
# util-linux and mount: prlimit, setpriv, unshare and mount, for the tests under limits, as
# another user and without /proc. python3 and dash: the programs that seize or break the
# terminal, and a parent shell that restores nothing of it, for the terminal's tests; tmux, a
# terminal emulator whose screen the editor tests read.
test_pkgs="$build_pkgs libgtest-dev clang-format clang libclang-rt-dev valgrind groff man-db
    util-linux mount bash python3 dash tmux"
bench_pkgs="$build_pkgs dash bash busybox hyperfine time strace valgrind python3"
# The package is built with Debian's own tools and checked with lintian.
deb_pkgs="$build_pkgs debhelper dpkg-dev lintian"
case "${1:-build}" in
    build) wanted=$build_pkgs ;;
    test) wanted=$test_pkgs ;;
    bench) wanted=$bench_pkgs ;;
    deb) wanted=$deb_pkgs ;;
    *) echo "usage: $0 build|test|bench|deb" >&2; exit 2 ;;
esac
missing=""
for p in $wanted; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $missing
else
    echo "missing packages; run as root:" >&2
    echo "apt-get install -y$missing" >&2
    exit 1
fi
