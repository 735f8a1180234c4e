#!/usr/bin/env bash
# Runs each fuzz target over a copy of its seed corpus.
# Usage: fuzz/run.sh BUILD_DIR RUNS [SECONDS]
#            every target for RUNS runs or SECONDS seconds, whichever ends first (make fuzz)
#        fuzz/run.sh BUILD_DIR --seed SEED TARGET=RUNS...
#            each TARGET for exactly RUNS runs from SEED, with no time bound, so that the same
#            inputs are tried however loaded the machine is (make test). What a target does may
#            depend on addresses (a copy that looks at which block comes first) and on the
#            random names of its scratch files: so these runs have no address randomisation, a
#            fixed environment, arguments of fixed length, and no comparison feedback (which
#            would pick up those names).
set -eu
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
fixed=0
if [ "$1" = --seed ]; then
    fixed=1
    bound=("-seed=$2" -use_cmp=0)
    shift 2
    plan=("$@")
else
    bound=()
    [ "${2:-0}" -gt 0 ] && bound=("-max_total_time=$2")
    plan=("fuzz_frontend=$1" "fuzz_output=$1")
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "${plan[@]}"; do
    target=${entry%%=*}
    runs=${entry#*=}
    # The target, its corpus and its dictionary under short names in the scratch folder.
    mkdir -p "$work/$target/corpus"
    cp "$here"/corpus/"$target"/* "$work/$target/corpus"/ 2>/dev/null || true
    ln -s "$build/fuzz/$target" "$work/$target/target"
    dict=()
    [ -f "$here/$target.dict" ] && cp "$here/$target.dict" "$work/$target/dict" && dict=(-dict=dict)
    echo "== $target: $runs runs ${bound[*]}"
    run=(./target -runs="$runs" "${bound[@]}" "${dict[@]}" -max_len=4096 -timeout=10
        -print_final_stats=1 corpus)
    [ "$fixed" -eq 1 ] && run=(env -i PATH=/usr/bin:/bin LC_ALL=C setarch -R "${run[@]}")
    status=0
    (cd "$work/$target" && "${run[@]}") >"$work/$target.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss|#[0-9]+.*DONE)' "$work/$target.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/$target.log"
        echo "$target failed"
        exit 1
    fi
done
