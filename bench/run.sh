#!/usr/bin/env bash
# Runs every benchmark: the in-process programs built from bench/*.cpp, then the
# whole-shell workloads (bench/*.sh other than this file).
# Usage: bench/run.sh BUILD_DIR
set -u
build=${1:-build/release}
missed=0
here=$(cd "$(dirname "$0")" && pwd)
for src in "$here"/*.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    echo "== $name"
    "$build/bench/$name" || missed=1
done
for script in "$here"/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    [ -e "$script" ] || continue
    echo "== $(basename "$script" .sh)"
    bash "$script" "$build" || missed=1
done
# A missed target is reported above; the run still shows every table.
[ "$missed" -eq 0 ] || echo "some targets were missed (see the tables above)"
