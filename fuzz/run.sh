#!/usr/bin/env bash
# Runs each fuzz target for a bounded number of runs over a copy of the seed corpus.
# Usage: fuzz/run.sh BUILD_DIR RUNS [SECONDS]
set -eu
build=$1
runs=$2
seconds=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in fuzz_frontend fuzz_output; do
    mkdir -p "$work/$target"
    cp "$here"/corpus/"$target"/* "$work/$target"/ 2>/dev/null || true
    limit=""
    [ "$seconds" -gt 0 ] && limit="-max_total_time=$seconds"
    dict=""
    [ -f "$here/$target.dict" ] && dict="-dict=$here/$target.dict"
    echo "== $target: $runs runs"
    status=0
    "$build/fuzz/$target" -runs="$runs" $limit $dict -max_len=4096 -timeout=10 \
        -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss|#[0-9]+.*DONE)' "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/$target.log"
        echo "$target failed"
        exit 1
    fi
done
