#!/usr/bin/env bash
# History benchmark, at a pseudo-terminal (bench/pty_session.cpp), tindrevel against bash with
# the same history file in one run: the start to the first prompt with an empty history, with
# 10^3, 10^5 and 10^6 lines and with a 1 GiB file of one line without a newline, and the peak
# memory of each; the system calls per typed line (strace -c over 1000 lines, with the history
# file and without one); the time per line of a 10^5-line session, its first and its last 5000
# lines. Each start gets the file afresh (not timed): bash cuts it in place, tindrevel replaces
# it. Targets: every start within 1.1x of tindrevel's empty-history start and at most bash's;
# under 10 MB for the 1 GiB file; at most 6 calls a line for the history; per line at most
# bash's time, and no more drift from the first lines to the last than bash's. A miss never
# fails the script.
# Usage: bash bench/history_bench.sh BUILD_DIR   (a Release build: BUILD_DIR/bin/tindrevel)
#   HISTORY_BENCH_LINES=N: the length of the long session (100000).
set -u
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tind=$build/bin/tindrevel
session=$build/bench/pty_session
lines=${HISTORY_BENCH_LINES:-100000}
for tool in bash strace; do
    if ! command -v "$tool" >/dev/null; then
        echo "history_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
[ -x "$tind" ] && [ -x "$session" ] || { echo "history_bench: no $tind or $session; skipped"; exit 0; }
bash=$(command -v bash)
# shellcheck source=bench/rounds.bash
source "$here/rounds.bash"

# In memory where it can be (about 2.2 GB): bash's fresh copy of a large file before each of
# its starts would otherwise leave the disk busy writing it back during the next start.
work=$(mktemp -d /dev/shm/history_bench.XXXXXX 2>/dev/null || mktemp -d /tmp/history_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 0
mkdir -m 700 state state/tindrevel
hist=$work/state/tindrevel/history
# Both shells at the same terminal settings, with the same prompt, the same file and the same
# 1000 lines kept.
export TERM=dumb INPUTRC=/dev/null XDG_STATE_HOME=$work/state PS1="$work\$ "
export HISTFILE=$hist HISTSIZE=1000 HISTFILESIZE=1000
run_t=("$tind")
run_b=("$bash" --norc --noprofile -i)

: >empty.hist
for n in 1000 100000 1000000; do
    seq -f 'echo line %g with some words after it' "$n" >"$n.hist"
done
head -c 1073741824 /dev/zero | tr '\0' a >gib.hist

declare -A time_med peak_max
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }
# start NAME FILE RUNS: rounds that alternate the two shells, RUNS starts each.
start() {
    local name=$1 file=$2 runs=$3 i out
    : >"t.$name" && : >"b.$name"
    for ((i = 0; i < runs; i++)); do
        order="t b"
        [ $((i % 2)) -eq 1 ] && order="b t"
        for who in $order; do
            if [ "$who" = t ]; then
                out=$("$session" start "rm -f '$hist'; ln '$work/$file' '$hist'" -- "${run_t[@]}") || continue
            else
                out=$("$session" start "rm -f '$hist'; cp '$work/$file' '$hist'" -- "${run_b[@]}") || continue
            fi
            echo "$out" >>"$who.$name"
        done
    done
    for who in t b; do
        time_med[$who.$name]=$(cut -d ' ' -f 1 "$who.$name" | median)
        peak_max[$who.$name]=$(cut -d ' ' -f 2 "$who.$name" | sort -g | tail -n 1)
    done
}
start empty empty.hist 41
start 1e3 1000.hist 41
start 1e5 100000.hist 41
start 1e6 1000000.hist 21
start gib gib.hist 5

# System calls per typed line: 1000 lines under strace -c, the history file in use and not
# (neither XDG_STATE_HOME nor HOME), against bash with its history file.
calls() { # OUTPUT: the total number of calls strace counted
    awk '$NF == "total" { print $4 }' "$1"
}
traced() { # OUTPUT LINES [env ARGS...] -- PROGRAM...: a session of LINES lines under strace -c
    local out=$1 n=$2
    shift 2
    rm -f "$hist"
    "$@" "$session" lines "$n" 1 1 -- strace -f -c -o "$out" "${prog[@]}" >/dev/null 2>&1
}
prog=("$tind")
traced st.t 1000
traced st.t0 0
traced st.none 1000 env -u XDG_STATE_HOME -u HOME
traced st.none0 0 env -u XDG_STATE_HOME -u HOME
prog=("${run_b[@]}")
traced st.b 1000
traced st.b0 0

# The long session, tindrevel then bash, each on an empty history file.
rm -f "$hist"
long_t=$("$session" lines "$lines" 5000 5000 -- "${run_t[@]}")
rm -f "$hist"
long_b=$("$session" lines "$lines" 5000 5000 -- "${run_b[@]}")

mark() { # CONDITION (awk): PASS or MISS
    calc "if ($1) print \"PASS\"; else print \"MISS\""
}
row() { printf '%-44s| %-11s| %-11s| %s\n' "$@"; }
tm() { echo "${time_med[$1]:-}"; }
pk() { echo "${peak_max[$1]:-}"; }
mb() { calc "printf \"%.1f MB\", ${1:-0} / 1024"; }

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "Linux $(uname -r), $("$bash" --version | head -n 1 | sed 's/.*version \([^ ]*\).*/bash \1/')"
echo "start: medians to the first prompt at a pseudo-terminal, the two shells alternating;"
echo "peak: the largest ru_maxrss of the runs; t=tindrevel b=bash"
printf "%.0s-" {1..110}
echo
row "start with the history file" tindrevel bash "ratios (targets: t/empty <= 1.10, t/b <= 1.00)"
e=$(tm t.empty)
for r in "empty:empty" "1e3:10^3 lines" "1e5:10^5 lines" "1e6:10^6 lines" "gib:1 GiB, one line without newline"; do
    k=${r%%:*}
    label=${r#*:}
    t=$(tm "t.$k")
    b=$(tm "b.$k")
    row "  $label" "$(fmt_t "$t")" "$(fmt_t "$b")" \
        "t/empty $(ratio "$t" "$e") t/b $(ratio "$t" "$b") $(mark "${t:-1e9} <= 1.10 * ${e:-0} && ${t:-1e9} <= ${b:-0}")"
    row "    peak memory" "$(mb "$(pk "t.$k")")" "$(mb "$(pk "b.$k")")" \
        "$([ "$k" = gib ] && echo "t < 10 MB $(mark "${peak_max[t.gib]:-1e9} < 10240")")"
done
ct=$(calls st.t)
cn=$(calls st.none)
cb=$(calls st.b)
ct0=$(calls st.t0)
cn0=$(calls st.none0)
cb0=$(calls st.b0)
per() { calc "printf \"%.2f\", ($1 - $2) / 1000"; }
row "system calls per typed line (1000 lines)" "$(per "$ct" "$ct0")" "$(per "$cb" "$cb0")" \
    "all calls, start and end taken off"
row "  without a history file" "$(per "$cn" "$cn0")" "" \
    "for the history: $(calc "printf \"%.2f\", (($ct - $ct0) - ($cn - $cn0)) / 1000") (<= 6) $(mark "(($ct - $ct0) - ($cn - $cn0)) / 1000 <= 6")"
read -r tf tl <<<"$long_t"
read -r bf bl <<<"$long_b"
row "time per line, $lines-line session: first 5000" "$(fmt_t "$(calc "print ${tf:-0} / 1e6")")" \
    "$(fmt_t "$(calc "print ${bf:-0} / 1e6")")" "t/b $(ratio "${tf:-}" "${bf:-}")"
row "  last 5000" "$(fmt_t "$(calc "print ${tl:-0} / 1e6")")" \
    "$(fmt_t "$(calc "print ${bl:-0} / 1e6")")" \
    "t/b $(ratio "${tl:-}" "${bl:-}") $(mark "${tl:-1e9} <= ${bl:-0}")"
row "  drift, last/first" "$(ratio "${tl:-}" "${tf:-}")" "$(ratio "${bl:-}" "${bf:-}")" \
    "t <= b $(mark "${tl:-1e9} / ${tf:-1} <= ${bl:-0} / ${bf:-1}")"
printf "%.0s-" {1..110}
echo
exit 0
