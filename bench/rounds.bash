# The timing of the whole-shell benchmarks, sourced by them (it is no benchmark of its own,
# hence not a .sh file): commands compared in one row run in one hyperfine call, in rounds
# that rotate their order, so that a slow spell of the machine falls on each of them alike;
# and the arithmetic and formatting of their tables (a script whose figures span other ranges
# defines its own fmt_t after sourcing this).
# Needs $work (a scratch folder); sets med[NAME] to the median seconds of NAME. runs= and
# warmup= before a call set hyperfine's runs and warm-up runs (5 and 3).
declare -A med # med[name] = median seconds
# time_of MODE NAME CMD [NAME CMD]...: MODE -N runs each command directly, -S dash through
# dash (its start-up subtracted) so that a command can redirect its input. Three rounds, each
# one hyperfine call with the commands in a rotated order; a figure is the median of rounds.
time_of() {
    local mode=$1 names=() cmds=() round i j args=()
    shift
    [ "$mode" = -S ] && mode="-S dash"
    while [ $# -ge 2 ]; do
        names+=("$1")
        cmds+=("$2")
        shift 2
    done
    local count=${#names[@]}
    declare -A all=()
    for ((round = 0; round < 3; round++)); do
        args=()
        for ((j = 0; j < count; j++)); do
            i=$(((j + round) % count))
            args+=(-n "${names[$i]}" "${cmds[$i]}")
        done
        # shellcheck disable=SC2086 # the mode is two words for -S
        hyperfine $mode -i --style none --warmup "${warmup:-3}" --runs "${runs:-5}" \
            --export-csv "$work/t.csv" "${args[@]}" >/dev/null 2>&1 || continue
        while IFS=, read -r name _ _ median _; do
            [ "$name" = command ] || all[$name]="${all[$name]:-} $median"
        done <"$work/t.csv"
    done
    for name in "${names[@]}"; do
        # shellcheck disable=SC2086 # the list of medians is split on purpose
        med[$name]=$(printf '%s\n' ${all[$name]:-} | sort -g | awk '{ a[NR] = $1 }
            END { if (NR) print a[int((NR + 1) / 2)] }')
    done
}


# calc AWK: the awk program's output. fmt_t SECONDS: seconds, milliseconds or microseconds, or
# ? when the figure is missing. ratio A B: A/B with two decimals, or ? when either is missing
# or B is 0.
calc() { awk "BEGIN { $1 }"; }
fmt_t() {
    [ -n "${1:-}" ] || { echo "?"; return; }
    calc "t = $1; if (t >= 1) printf \"%.3f s\", t; else if (t >= 1e-3) printf \"%.2f ms\", t * 1e3;
          else printf \"%.1f us\", t * 1e6"
}
ratio() {
    if [ -z "${1:-}" ] || [ -z "${2:-}" ] || [ "${2:-0}" = 0 ]; then echo '?'; return; fi
    calc "printf \"%.2f\", $1 / $2"
}
