#!/usr/bin/env bash
# Command-line benchmark: the bare start-up on an empty input beside its floor (an empty C
# program linked to libc alone, as the shell is, and one linked to Readline as the shell was
# before its line editor became a module loaded at a terminal only), `-c TEXT`
# start-up (the cost every `ssh host CMD`, `make` recipe and editor `:!` pays), a script FILE
# against the same script on standard input, and a program file without "#!" run from the
# shell (which starts the shell again in the child), each against dash and bash doing the
# same, timed with hyperfine in rounds that rotate the commands. Prints one table; the
# start-up row has targets (within 1.1x the floor and 1.3x dash), the others only figures.
# Usage: bash bench/cmdline_bench.sh BUILD_DIR
set -u
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tind=$build/bin/tindrevel
for tool in hyperfine dash bash; do
    if ! command -v "$tool" >/dev/null; then
        echo "cmdline_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
[ -x "$tind" ] || { echo "cmdline_bench: no $tind; skipped"; exit 0; }
# The empty programs are built beside the benchmarks, in BUILD_DIR/bench.
empty_rl=$build/bench/empty_readline
empty_libc=$build/bench/empty_libc
[ -x "$empty_rl" ] && [ -x "$empty_libc" ] || { echo "cmdline_bench: no $empty_rl; skipped"; exit 0; }
dash=$(command -v dash)
bash=$(command -v bash)

work=$(mktemp -d /tmp/cmdline_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 0

yes 'echo hello world' | head -n 100000 >echo.sh
printf 'echo plain\n' >plain
chmod +x plain
printf '#!%s\necho plain\n' "$tind" >bang
chmod +x bang
yes ./plain | head -n 200 >plain200.sh
yes ./bang | head -n 200 >bang200.sh

# shellcheck source=bench/rounds.bash
source "$here/rounds.bash"

# hyperfine gives each command /dev/null as its standard input: the shell reads an empty input.
runs=1000 warmup=50 time_of -N st.t "$tind" st.f "$empty_rl" st.l "$empty_libc" st.d "$dash" \
    st.b "$bash"
runs=200 time_of -N c.t "$tind -c 'echo hi'" c.d "$dash -c 'echo hi'" c.b "$bash -c 'echo hi'"
runs=100 time_of -N ct.t "$tind -c /bin/true" ct.d "$dash -c /bin/true" \
    ct.b "$bash -c /bin/true"
runs=5 time_of -S file.t "$tind echo.sh > /dev/null" stdin.t "$tind < echo.sh > /dev/null" \
    file.d "$dash echo.sh > /dev/null" file.b "$bash echo.sh > /dev/null"
runs=5 time_of -S plain.t "$tind plain200.sh > /dev/null" bang.t "$tind bang200.sh > /dev/null" \
    plain.d "$dash plain200.sh > /dev/null" plain.b "$bash plain200.sh > /dev/null"

per() { # total count
    [ -n "${1:-}" ] || { echo; return; }
    calc "printf \"%.9g\", $1 / $2"
}
row() { printf '%-42s| %-11s| %-11s| %-11s| %s\n' "$@"; }
m() { echo "${med[$1]:-}"; }

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
    "Linux $(uname -r)"
echo "times: medians of hyperfine rounds; t=tindrevel d=dash b=bash"
printf "%.0s-" {1..110}
echo
row workload tindrevel dash bash ratios
row "start-up on an empty input" "$(fmt_t "$(m st.t)")" "$(fmt_t "$(m st.d)")" \
    "$(fmt_t "$(m st.b)")" \
    "t/floor $(ratio "$(m st.t)" "$(m st.l)") t/d $(ratio "$(m st.t)" "$(m st.d)") (<= 1.1, 1.3)"
row "  floor: empty C program with libc alone" "$(fmt_t "$(m st.l)")" "" "" \
    "floor/d $(ratio "$(m st.l)" "$(m st.d)")"
row "  empty C program with Readline" "$(fmt_t "$(m st.f)")" "" "" \
    "this/floor $(ratio "$(m st.f)" "$(m st.l)")"
row "-c 'echo hi' (start-up, built-in, exit)" "$(fmt_t "$(m c.t)")" "$(fmt_t "$(m c.d)")" \
    "$(fmt_t "$(m c.b)")" "t/d $(ratio "$(m c.t)" "$(m c.d)") t/b $(ratio "$(m c.t)" "$(m c.b)")"
row "-c /bin/true (start-up, one program)" "$(fmt_t "$(m ct.t)")" "$(fmt_t "$(m ct.d)")" \
    "$(fmt_t "$(m ct.b)")" \
    "t/d $(ratio "$(m ct.t)" "$(m ct.d)") t/b $(ratio "$(m ct.t)" "$(m ct.b)")"
row "FILE: echo hello world x100000" "$(fmt_t "$(m file.t)")" "$(fmt_t "$(m file.d)")" \
    "$(fmt_t "$(m file.b)")" \
    "t/d $(ratio "$(m file.t)" "$(m file.d)") t/b $(ratio "$(m file.t)" "$(m file.b)")"
row "  the same script on standard input" "$(fmt_t "$(m stdin.t)")" "" "" \
    "FILE/stdin $(ratio "$(m file.t)" "$(m stdin.t)")"
row "file without #! x200, per run" "$(fmt_t "$(per "$(m plain.t)" 200)")" \
    "$(fmt_t "$(per "$(m plain.d)" 200)")" "$(fmt_t "$(per "$(m plain.b)" 200)")" \
    "t/d $(ratio "$(m plain.t)" "$(m plain.d)") t/b $(ratio "$(m plain.t)" "$(m plain.b)")"
row "  the same with a #! line, per run" "$(fmt_t "$(per "$(m bang.t)" 200)")" "" "" \
    "no #!/#! $(ratio "$(m plain.t)" "$(m bang.t)")"
printf "%.0s-" {1..110}
echo
exit 0
