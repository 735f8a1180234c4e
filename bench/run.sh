#!/usr/bin/env bash
# Runs every benchmark: the in-process programs built from bench/*.cpp, then the
# whole-shell workloads (bench/*.sh other than this file).
# Usage: bench/run.sh BUILD_DIR
set -eu
build=${1:-build/release}
here=$(cd "$(dirname "$0")" && pwd)
for src in "$here"/*.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    echo "== $name"
    "$build/$name"
done
for script in "$here"/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    [ -e "$script" ] || continue
    echo "== $(basename "$script" .sh)"
    bash "$script" "$build"
done
