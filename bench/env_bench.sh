#!/usr/bin/env bash
# Environment-store benchmark: the cost of a line that expands a variable the store holds
# (`echo $FOUND`) and one it does not (`echo $NOPE`), and the start-up on an empty input, with
# 0, 10^3 and 10^4 variables in the environment, for tindrevel, dash and bash in one run, timed
# with hyperfine in rounds that rotate the commands. The variables are named so that FOUND and
# NOPE both stand in the middle of the sorted store (half the names sort before them, half
# after): a lookup of either walks to the same place. Per-line figures are (T(lines) -
# T(empty input)) / lines with the same environment. Targets: a missing name costs no more than
# a found one (within 5 %, the runs' noise), start-up with 10^3 variables at most 1.5x dash's.
# A miss never fails the script.
# Usage: bash bench/env_bench.sh BUILD_DIR
set -u
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tind=$build/bin/tindrevel
for tool in hyperfine dash bash; do
    if ! command -v "$tool" >/dev/null; then
        echo "env_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
[ -x "$tind" ] || { echo "env_bench: no $tind; skipped"; exit 0; }
dash=$(command -v dash)
bash=$(command -v bash)

work=$(mktemp -d /tmp/env_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 0

lines=20000
yes 'echo $FOUND' | head -n "$lines" >found.sh
yes 'echo $NOPE' | head -n "$lines" >nope.sh
: >empty.sh

# shellcheck source=bench/rounds.bash
source "$here/rounds.bash"

# vars N: N variables, half named AV00000... (before FOUND and NOPE), half ZV00000... (after).
vars() {
    local n=$1 i
    for ((i = 0; i < n; i++)); do
        if ((i < n / 2)); then printf 'AV%05d=v\n' "$i"; else printf 'ZV%05d=v\n' "$i"; fi
    done
}

# Each count runs in a subshell holding only PATH, FOUND and the N variables in its
# environment, which hyperfine and the shells inherit; the medians come back through a file.
for n in 0 1000 10000; do
    vars "$n" >"vars.$n"
    (
        for name in $(compgen -e); do
            [ "$name" = PATH ] || unset "$name"
        done
        while IFS= read -r entry; do export "${entry?}"; done <"vars.$n"
        export FOUND=found
        for sh in tind dash bash; do
            out=$("${!sh}" <found.sh 2>/dev/null | grep -c '^found$')
            [ "$out" -eq "$lines" ] || echo "wrong.$sh.$n=1" >>"$work/wrong"
        done
        if [ "$n" -gt 0 ]; then
            runs=20 warmup=3 time_of -N st.t.$n "$tind" st.d.$n "$dash" st.b.$n "$bash"
        fi
        runs=5 warmup=1 time_of -S \
            found.t.$n "$tind < found.sh > /dev/null" nope.t.$n "$tind < nope.sh > /dev/null" \
            empty.t.$n "$tind < empty.sh > /dev/null" \
            found.d.$n "$dash < found.sh > /dev/null" nope.d.$n "$dash < nope.sh > /dev/null" \
            empty.d.$n "$dash < empty.sh > /dev/null" \
            found.b.$n "$bash < found.sh > /dev/null" nope.b.$n "$bash < nope.sh > /dev/null" \
            empty.b.$n "$bash < empty.sh > /dev/null"
        for name in "${!med[@]}"; do echo "$name=${med[$name]}"; done >"medians.$n"
    )
    while IFS='=' read -r name value; do med[$name]=$value; done <"medians.$n"
done

fmt_t() {
    [ -n "${1:-}" ] || { echo "?"; return; }
    calc "t = $1; if (t >= 1) printf \"%.3f s\", t; else if (t >= 1e-3) printf \"%.2f ms\", t * 1e3;
          else printf \"%.2f us\", t * 1e6"
}
per_line() { # NAME: (T(lines) - T(empty)) / lines, or empty
    local t=${med[$1]:-} e=${med[empty.${1#*.}]:-}
    [ -n "$t" ] && [ -n "$e" ] || { echo; return; }
    calc "printf \"%.9g\", ($t - $e) / $lines"
}
mark() { # CONDITION FIGURE...
    local expr=$1 v
    shift
    for v in "$@"; do [ -n "$v" ] || { echo 'MISS (no data)'; return; }; done
    calc "if ($expr) print \"PASS\"; else print \"MISS\""
}
row() { printf '%-34s| %-11s| %-11s| %-11s| %-22s| %-26s| %s\n' "$@"; }
rule() { printf "%.0s-" {1..130}; echo; }
wrong_of() {
    local out=
    for sh in tind dash bash; do
        grep -qx "wrong.$sh.$1=1" "$work/wrong" 2>/dev/null && out="$out $sh"
    done
    [ -n "$out" ] && echo " (wrong output:$out)"
}

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "Linux $(uname -r)"
echo "times: medians of hyperfine rounds; per line: (T($lines lines) - T(empty input)) / $lines;" \
    "t=tindrevel d=dash b=bash"
rule
row workload tindrevel dash bash ratios target mark
rule
for n in 0 1000 10000; do
    for what in found nope; do
        t=$(per_line "$what.t.$n") d=$(per_line "$what.d.$n") b=$(per_line "$what.b.$n")
        target="" verdict="-"
        if [ "$what" = nope ]; then
            f=$(per_line "found.t.$n")
            target="<= found line (+5 %)"
            verdict="$(mark "$t <= 1.05 * $f" "$t" "$f") (t/found $(ratio "$t" "$f"))"
        fi
        row "echo \$$(echo "$what" | tr a-z A-Z), $n variables, per line" "$(fmt_t "$t")" \
            "$(fmt_t "$d")" "$(fmt_t "$b")" "t/d $(ratio "$t" "$d") t/b $(ratio "$t" "$b")" \
            "$target" "$verdict$(wrong_of "$n")"
    done
done
for n in 1000 10000; do
    t=${med[st.t.$n]:-} d=${med[st.d.$n]:-} b=${med[st.b.$n]:-}
    target="" verdict="-"
    if [ "$n" = 1000 ]; then
        target="<= 1.5x dash"
        verdict=$(mark "$t <= 1.5 * $d" "$t" "$d")
    fi
    row "start-up, $n variables" "$(fmt_t "$t")" "$(fmt_t "$d")" "$(fmt_t "$b")" \
        "t/d $(ratio "$t" "$d") t/b $(ratio "$t" "$b")" "$target" "$verdict"
done
rule
exit 0
