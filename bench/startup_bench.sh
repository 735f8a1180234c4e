#!/usr/bin/env bash
# Start-up beside the shells people would pick instead, where Readline is never needed: `-c
# exit`, a one-line script on standard input, a "#!" script, and a file without "#!" run from
# the shell (which starts the shell again in the child), each for tindrevel, dash, busybox ash,
# bash and an empty C program linked to libc alone (the floor), side by side in one run, all
# under `env -i PATH=/usr/bin:/bin HOME=/tmp`: wall time (hyperfine, 200 runs a round) and the
# instructions executed (callgrind, children counted). Targets on each row: tindrevel's time
# at most dash's (1.0x), its instructions at most 1.5x dash's.
# Usage: bash bench/startup_bench.sh BUILD_DIR
set -u
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tind=$build/bin/tindrevel
for tool in hyperfine dash bash busybox valgrind; do
    if ! command -v "$tool" >/dev/null; then
        echo "startup_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
[ -x "$tind" ] || { echo "startup_bench: no $tind; skipped"; exit 0; }
empty=$build/bench/empty_libc
[ -x "$empty" ] || { echo "startup_bench: no $empty; skipped"; exit 0; }
dash=$(command -v dash)
bash=$(command -v bash)
busybox=$(command -v busybox)

work=$(mktemp -d /tmp/startup_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 0

# Every command runs in the same small environment, hyperfine's and valgrind's own runs too.
clean=(env -i PATH=/usr/bin:/bin HOME=/tmp)
hyperfine() { "${clean[@]}" "$(type -P hyperfine)" "$@"; }

printf 'echo hi\n' >one.sh
printf 'echo hi\n' >plain
chmod +x plain
names=(t d a b c)
declare -A shell=([t]="$tind" [d]="$dash" [a]="$busybox ash" [b]="$bash" [c]="$empty")
for n in "${names[@]}"; do
    printf '#!%s\necho hi\n' "${shell[$n]}" >"bang.$n"
    chmod +x "bang.$n"
done

# shellcheck source=bench/rounds.bash
source "$here/rounds.bash"

# row NAME: the command of each shell for the row.
cmd_of() { # row shell
    case "$1" in
    c) echo "${shell[$2]} -c exit" ;;
    in) echo "${shell[$2]} < $work/one.sh" ;;
    bang) echo "$work/bang.$2" ;;
    plain) echo "${shell[$2]} -c ./plain" ;;
    esac
}
rows=(c in bang plain)
declare -A label=([c]="-c exit" [in]="one-line script on standard input"
    [bang]="a #! script" [plain]="a file without #! (-c ./plain)")

for r in "${rows[@]}"; do
    args=()
    for n in "${names[@]}"; do args+=("$r.$n" "$(cmd_of "$r" "$n")"); done
    # Standard input is redirected through dash, whose own start-up hyperfine subtracts.
    mode=-N
    [ "$r" = in ] && mode=-S
    runs=200 warmup=20 time_of "$mode" "${args[@]}"
done

# Instructions of one run, the children's included (a file without #! starts the shell again).
callgrind() { # command
    "${clean[@]}" dash -c "valgrind --tool=callgrind --trace-children=yes \
        --callgrind-out-file=/dev/null $1" >/dev/null 2>"$work/cg"
    awk '/Collected :/ { s += $NF } END { print s + 0 }' "$work/cg"
}
declare -A ins
for r in "${rows[@]}"; do
    for n in "${names[@]}"; do
        ins[$r.$n]=$(callgrind "$(cmd_of "$r" "$n")")
    done
done
# tindrevel and busybox ash start themselves again through /proc/self/exe, which valgrind
# cannot follow (the child's exec fails under it): that second start is measured on its own,
# as the child runs it, and added to the first.
declare -A again=([t]="$tind -- ./plain" [a]="$busybox ash ./plain")
for n in t a; do
    ins[plain.$n]=$(awk "BEGIN { print ${ins[plain.$n]} + $(callgrind "${again[$n]}") }")
done

fmt_t() {
    [ -n "${1:-}" ] || { echo "?"; return; }
    calc "t = $1; if (t >= 1e-3) printf \"%.2f ms\", t * 1e3; else printf \"%.0f us\", t * 1e6"
}
within() { # value limit
    [ "$1" = '?' ] && { echo "?"; return; }
    calc "print ($1 <= $2) ? \"ok\" : \"MISSED\""
}

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "Linux $(uname -r)"
echo "t=tindrevel d=dash a=busybox ash b=bash c=empty C program (libc alone);" \
    "times: medians of hyperfine rounds; instructions: callgrind, one run"
printf "%.0s-" {1..118}
echo
printf '%-34s|' "workload"
for n in "${names[@]}"; do printf ' %-17s|' "$n"; done
echo " t/d time, instructions"
missed=0
for r in "${rows[@]}"; do
    printf '%-34s|' "${label[$r]}"
    for n in "${names[@]}"; do
        printf ' %-8s %8s|' "$(fmt_t "${med[$r.$n]:-}")" \
            "$(calc "printf \"%.0fk\", ${ins[$r.$n]} / 1e3")"
    done
    rt=$(ratio "${med[$r.t]:-}" "${med[$r.d]:-}")
    ri=$(ratio "${ins[$r.t]}" "${ins[$r.d]}")
    echo " $rt ($(within "$rt" 1.0)) $ri ($(within "$ri" 1.5))"
    [ "$(within "$rt" 1.0)" = ok ] && [ "$(within "$ri" 1.5)" = ok ] || missed=1
done
printf "%.0s-" {1..118}
echo
echo "(a file without #!: dash and bash run it in a forked child; tindrevel and busybox ash start" \
    "themselves again, measured apart under callgrind, where busybox's first start is lost)"
[ "$missed" -eq 0 ] || echo "startup_bench: a target was missed (ratios above; <= 1.0 and 1.5)"
exit 0
