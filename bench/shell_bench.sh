#!/usr/bin/env bash
# Whole-shell benchmark: the same script files fed on standard input to tindrevel, dash and
# bash, timed with hyperfine (medians, ratios pair by pair from the same runs), beside three
# floors: a program that only reads its input through Readline, one that makes for each line
# only the system calls a script line needs (floor_line), and one that only starts /bin/true
# with fork, execve and waitpid. Prints one table with PASS/MISS marks, then the
# system calls per line of the echo workload. A miss never fails the script.
# Usage: bash bench/shell_bench.sh BUILD_DIR   (a Release build: BUILD_DIR/bin/tindrevel)
#   TINDREVEL_BASELINE=BINARY: an earlier tindrevel, timed beside it on the per-line rows.
set -u
build=$(cd "${1:-build/release}" && pwd)
tind=$build/bin/tindrevel
base=${TINDREVEL_BASELINE:-}
[ -n "$base" ] && [ -x "$base" ] && base=$(cd "$(dirname "$base")" && pwd)/$(basename "$base")
# The floor programs are built beside the benchmarks, in BUILD_DIR/bench (or BUILD_DIR).
floor_dir=$build/bench
[ -x "$floor_dir/floor_fork" ] || floor_dir=$build
floor_rl=$floor_dir/floor_readline
floor_fork=$floor_dir/floor_fork
floor_line=$floor_dir/floor_line
started=$EPOCHREALTIME

for tool in hyperfine dash bash; do
    if ! command -v "$tool" >/dev/null; then
        echo "shell_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
if [ ! -x "$tind" ]; then
    echo "shell_bench: no $tind; skipped"
    exit 0
fi
dash=$(command -v dash)
bash=$(command -v bash)
have_time=0
[ -x /usr/bin/time ] && have_time=1

work=$(mktemp -d /tmp/shell_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Every shell and floor runs here, so that the prompts (the working directory) are equal.
cd "$work" || exit 0

# ---- the workloads: no quote characters, every $NAME standing alone ----
repeat() { yes "$2" | head -n "$1"; }
word() { head -c "$1" /dev/zero | tr '\0' A; }
: >empty.sh
repeat 2000 /bin/true >true.sh
repeat 100000 'echo hello world' >echo.sh
repeat 10000 'echo hello world' >echo10k.sh
repeat 100000 'export A=1' >export.sh
{ printf 'echo'; yes ' a' | head -n 100000 | tr -d '\n'; echo; } >words.sh # 10^5 words
repeat 500 '/bin/echo x | /bin/cat | /bin/cat' >pipe.sh
for n in 4 5 6; do
    { printf 'echo '; word $((10 ** n)); echo; } >word$n.sh
done
heredoc_line=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789a # 63 + newline
{
    echo 'wc -c << EOF'
    repeat 131072 "$heredoc_line" # 8 MiB of text
    echo EOF
} >heredoc.sh
# A built-in writing 1 MiB into a pipe. One exported 1 MiB variable cannot be used: execve
# refuses an environment string over 128 KiB (E2BIG), so wc would start in no shell.
# Instead 1024 words of one exported 1023-byte variable, each followed by a space or the
# final newline: 1024 * 1024 bytes.
bigecho() { # words: echo of that many words of 1023 bytes into wc, words * 1024 bytes
    printf 'export A='
    word 1023
    printf '\necho'
    for _ in $(seq "$1"); do printf ' $A'; done
    printf ' | wc -c\n'
}
bigecho 1024 >big.sh
bigecho 100 >big100k.sh # 102400 bytes

# ---- measuring ----
declare -A med   # med[set.name] = median seconds; empty after a timeout
declare -A rss   # rss[set.name] = peak resident set of the probe run, KiB
declare -A wrong # wrong[set.name] = 1 when the probe run wrote something unexpected
probe_limit=40   # seconds one run may take before the command is dropped from its set
# Commands run through dash (hyperfine subtracts its start-up) so that they can redirect
# their input; without a shell (-N) they read /dev/null, which is the empty script.
hf_shell=(-S dash)
log=$work/hyperfine.log

# Checks what a run wrote: the expected output must be there, from every shell alike.
check_output() { # set file
    local f=$2
    case $1 in
    echo) [ "$(grep -cx 'hello world' "$f")" -eq 100000 ] ;;
    words) [ "$(grep -c '^a\( a\)*$' "$f")" -eq 1 ] ;;
    echo10k) [ "$(grep -cx 'hello world' "$f")" -eq 10000 ] || ! grep -q 'hello world' "$f" ;;
    pipe) [ "$(grep -cx x "$f")" -eq 500 ] ;;
    word4 | word5 | word6)
        local len=$((10 ** ${1#word}))
        [ "$(awk -v n="$len" 'length($0) == n && /^A+$/' "$f" | wc -l)" -eq 1 ] ;;
    heredoc) grep -Eq '(^|[^0-9])8388608$' "$f" ;;
    big) grep -Eq '(^|[^0-9])1048576$' "$f" ;;
    big100k) grep -Eq '(^|[^0-9])102400$' "$f" ;;
    *) true ;;
    esac
}

# measure SET MAXRUNS BUDGET NAME CMD [NAME CMD]...: one probe run of each command (which
# checks its output and takes its peak memory), then hyperfine runs of the commands that
# finished in time, as many as fit BUDGET seconds per command (3 to MAXRUNS; 2 when one
# run takes over 8 s). The runs are split into up to five rounds, each one hyperfine call
# with the commands in a rotated order, so that a slow spell of the machine falls on every
# command alike; the result is the median of the rounds' medians.
measure() {
    local set=$1 maxruns=$2 budget=$3
    shift 3
    local names=() cmds=() slowest=0 t0 t1 rc timer=()
    while [ $# -ge 2 ]; do
        local name=$1 cmd=$2
        shift 2
        [ "$have_time" = 1 ] && timer=(/usr/bin/time -f %M -o "$work/rss")
        t0=$EPOCHREALTIME
        timeout "$probe_limit" "${timer[@]}" dash -c "$cmd" </dev/null >"$work/out" 2>&1
        rc=$?
        t1=$EPOCHREALTIME
        med[$set.$name]=
        [ "$rc" -eq 124 ] && continue
        [ "$have_time" = 1 ] && rss[$set.$name]=$(tail -n 1 "$work/rss")
        check_output "$set" "$work/out" || wrong[$set.$name]=1
        slowest=$(calc "d = $t1 - $t0; print (d > $slowest ? d : $slowest)")
        names+=("$name")
        cmds+=("$cmd")
    done
    local count=${#names[@]}
    [ "$count" -gt 0 ] || return 0
    local runs rounds per_round
    runs=$(calc "s = $slowest; r = int($budget / (s > 0 ? s : 1e-3)); if (r < 3) r = 3;
                 if (r > $maxruns) r = $maxruns; if (s > 8) r = 2; print r")
    rounds=$((runs < 5 ? runs : 5))
    per_round=$(((runs + rounds - 1) / rounds))
    local round i j args median
    declare -A rounds_of=()
    for ((round = 0; round < rounds; round++)); do
        args=()
        for ((j = 0; j < count; j++)); do
            i=$(((j + round) % count))
            args+=(-n "${names[$i]}" "${cmds[$i]}")
        done
        hyperfine "${hf_shell[@]}" -i --style basic --runs "$per_round" \
            --export-csv "$work/$set.csv" "${args[@]}" >>"$log" 2>&1 || continue
        while IFS=, read -r name _ _ median _; do
            [ "$name" = command ] && continue
            rounds_of[$name]="${rounds_of[$name]:-} $median"
        done <"$work/$set.csv"
    done
    for name in "${names[@]}"; do
        # shellcheck disable=SC2086 # the list of medians is split on purpose
        med[$set.$name]=$(printf '%s\n' ${rounds_of[$name]:-} | sort -g | awk '{ a[NR] = $1 }
            END { if (NR) print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }')
    done
}
calc() { awk "BEGIN { $1 }"; }

# The three shells on one script file, plus extra NAME CMD pairs.
shells() { # set maxruns budget script [extra...]
    local set=$1 maxruns=$2 budget=$3 script=$4
    shift 4
    measure "$set" "$maxruns" "$budget" \
        tindrevel "exec $tind < $script" dash "exec $dash < $script" \
        bash "exec $bash < $script" "$@"
}
floor() { # name command...: the pair for measure when the floor program was built
    local name=$1
    shift
    [ -x "$1" ] && printf '%s\n%s\n' "$name" "exec $*"
}
floor_in() { # name script command...: a floor reading a script
    local name=$1 script=$2
    shift 2
    [ -x "$1" ] && printf '%s\n%s\n' "$name" "exec $* < $script"
}
mapfile -t f_empty < <(floor floor "$floor_rl" --serve)
mapfile -t f_fork < <(floor floor0 "$floor_fork" 0; floor floor "$floor_fork" 2000)
mapfile -t f_echo < <(floor_in floor echo10k.sh "$floor_rl" --serve)
mapfile -t f_word < <(floor_in floor word6.sh "$floor_rl" --serve)
# What a script line needs: the prompt rebuilt with getcwd, one write of the prompt, the line
# and its newline, and for echo one more write; nothing else.
mapfile -t f_line < <(floor_in floor echo.sh "$floor_line" --serve)
mapfile -t f_export < <(floor_in floor export.sh "$floor_line" --serve)
b_echo=() b_export=()
if [ -n "$base" ] && [ -x "$base" ]; then
    b_echo=(base "exec $base < echo.sh")
    b_export=(base "exec $base < export.sh")
fi

# Start-up is measured with no shell in between: the figure is the whole cost of starting
# the program, reading an empty input and exiting, without the calibration error of -S.
hf_shell=(-N)
measure empty 300 1.5 tindrevel "$tind" dash "$dash" bash "$bash" \
    "${f_empty[@]/#exec /}"
hf_shell=(-S dash)
shells true 10 3 true.sh "${f_fork[@]}"
# bash a second time under another name: how far two runs of one shell differ here
shells echo 10 3 echo.sh bash2 "exec $bash < echo.sh" "${f_line[@]}" "${b_echo[@]}"
shells export 10 3 export.sh "${f_export[@]}" "${b_export[@]}"
shells words 10 3 words.sh
measure echo10k 10 3 tindrevel "exec $tind < echo10k.sh" "${f_echo[@]}"
shells pipe 10 3 pipe.sh
shells word4 50 1.5 word4.sh
shells word5 20 2 word5.sh
if [ -n "${med[word5.tindrevel]}" ] && [ "$(calc "print (${med[word5.tindrevel]} > 3)")" = 1 ]; then
    # over 3 s at 10^5 characters: not linear, and 10^6 would take minutes
    measure word6 10 3 dash "exec $dash < word6.sh" bash "exec $bash < word6.sh" "${f_word[@]}"
else
    shells word6 10 3 word6.sh "${f_word[@]}"
fi
shells heredoc 10 3 heredoc.sh
shells big100k 10 3 big100k.sh
shells big 10 3 big.sh

# System calls of the echo workload: strace -c -f on 10000 lines and on the empty script.
syscalls() { # tag binary script [args...]
    local tag=$1 bin=$2 script=$3
    shift 3
    timeout 120 strace -c -f -o "$work/strace.$tag" "$bin" "$@" <"$script" >/dev/null 2>&1 ||
        rm -f "$work/strace.$tag"
}
# calls of each system call per line: (full - empty) / 10000, "total" included
per_line_calls() { # tag
    [ -s "$work/strace.$1" ] && [ -s "$work/strace.$1.0" ] || return 0
    awk 'FNR == 1 { file++ } $4 ~ /^[0-9]+$/ { n[$NF] += (file == 1 ? -$4 : $4) }
         END { for (k in n) printf "%s %.1f\n", k, n[k] / 10000 }' \
        "$work/strace.$1.0" "$work/strace.$1" | sort -k 2 -g -r
}
have_strace=0
if command -v strace >/dev/null; then
    have_strace=1
    for sh in tindrevel dash bash; do
        bin=${!sh:-}
        [ "$sh" = tindrevel ] && bin=$tind
        syscalls "$sh.0" "$bin" empty.sh
        syscalls "$sh" "$bin" echo10k.sh
    done
    if [ -x "$floor_rl" ]; then
        syscalls floor.0 "$floor_rl" empty.sh --serve
        syscalls floor "$floor_rl" echo10k.sh --serve
    fi
fi

# ---- the table ----
# A time in seconds, shown with a unit that keeps three or four digits.
fmt_t() {
    [ -n "${1:-}" ] || { echo "timeout"; return; }
    calc "t = $1; a = t < 0 ? -t : t; if (a >= 1) printf \"%.3f s\", t;
          else if (a >= 1e-3) printf \"%.2f ms\", t * 1e3;
          else if (a >= 1e-6) printf \"%.2f us\", t * 1e6; else printf \"%.2f ns\", t * 1e9"
}
ratio() { # a b -> a/b with two decimals, or ? when either is missing
    if [ -z "${1:-}" ] || [ -z "${2:-}" ]; then echo '?'; return; fi
    calc "printf \"%.2f\", $1 / $2"
}
# mark CONDITION FIGURE... -> PASS or MISS; MISS (no data) when a figure is missing
mark() {
    local expr=$1 v
    shift
    for v in "$@"; do [ -n "$v" ] || { echo 'MISS (no data)'; return; }; done
    calc "if ($expr) print \"PASS\"; else print \"MISS\""
}
# " (wrong output: shell...)" when a probe run of the set wrote something unexpected
wrong_of() {
    local s out=
    for s in tindrevel dash bash; do [ -n "${wrong[$1.$s]:-}" ] && out="$out $s"; done
    [ -n "$out" ] && echo " (wrong output:$out)"
}
row() { printf '%-33s| %-11s| %-11s| %-11s| %-33s| %-27s| %s\n' "$@"; }
rule() { printf "%.0s-" {1..145}; echo; }
per() { # total base count -> (total - base) / count, or empty
    if [ -z "${1:-}" ] || [ -z "${2:-}" ]; then echo; return; fi
    calc "printf \"%.9g\", ($1 - $2) / $3"
}
m() { echo "${med[$1]:-}"; }
three() { # set -> the three shells' medians, formatted
    printf '%s\n' "$(fmt_t "$(m "$1.tindrevel")")" "$(fmt_t "$(m "$1.dash")")" \
        "$(fmt_t "$(m "$1.bash")")"
}
ratios() { echo "t/d $(ratio "$1" "$2") t/b $(ratio "$1" "$3")"; }

echo "machine: $(nproc) CPUs, $(grep -m 1 'model name' /proc/cpuinfo | sed 's/.*: //'),"\
    "Linux $(uname -r)"
kind=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ "$kind" = Release ] || kind="${kind:-unknown} (not a Release build: figures are not meaningful)"
echo "shells: tindrevel $tind ($kind), dash $dash, $(bash --version | head -n 1)"
echo "times: medians of hyperfine runs taken in rounds that rotate the commands; the start-up"\
    "row runs each program directly on /dev/null, the others through dash with its start-up"\
    "subtracted; t=tindrevel d=dash b=bash"
rule
row workload tindrevel dash bash ratios target mark
rule

# start-up
t=$(m empty.tindrevel) d=$(m empty.dash) b=$(m empty.bash) f=$(m empty.floor)
mapfile -t v < <(three empty)
row "start-up (empty script)" "${v[@]}" "t/floor $(ratio "$t" "$f") t/b $(ratio "$t" "$b")" \
    "<= 1.1x floor, < bash" "$(mark "$t <= 1.1 * $f && $t < $b" "$t" "$f" "$b")$(wrong_of empty)"
row "  floor: Readline only" "$(fmt_t "$f")" "" "" "" "" ""

# per external command
t=$(per "$(m true.tindrevel)" "$(m empty.tindrevel)" 2000)
d=$(per "$(m true.dash)" "$(m empty.dash)" 2000)
b=$(per "$(m true.bash)" "$(m empty.bash)" 2000)
f=$(per "$(m true.floor)" "$(m true.floor0)" 2000)
row "/bin/true x2000, per command" "$(fmt_t "$t")" "$(fmt_t "$d")" "$(fmt_t "$b")" \
    "t/floor $(ratio "$t" "$f") t/b $(ratio "$t" "$b")" "<= 1.1x fork floor, < bash" \
    "$(mark "$t <= 1.1 * $f && $t < $b" "$t" "$f" "$b")$(wrong_of true)"
row "  floor: fork, execve, waitpid" "$(fmt_t "$f")" "" "" "" "" ""

# echo hello world
t=$(m echo.tindrevel) d=$(m echo.dash) b=$(m echo.bash)
mapfile -t v < <(three echo)
f=$(m echo.floor)
row "echo hello world x100000" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= 1.5x floor, < bash" \
    "$(mark "$t <= 1.5 * $f && $t < $b" "$t" "$f" "$b")$(wrong_of echo)"
row "  floor: getcwd, 2 writes a line" "$(fmt_t "$f")" "" "" \
    "t/floor $(ratio "$t" "$f") floor/d $(ratio "$f" "$d")" "(per-line floor)" "-"
row "  per line" "$(fmt_t "$(per "$t" "$(m empty.tindrevel)" 100000)")" \
    "$(fmt_t "$(per "$d" "$(m empty.dash)" 100000)")" \
    "$(fmt_t "$(per "$b" "$(m empty.bash)" 100000)")" "" "" ""
t=$(per "$(m echo10k.tindrevel)" "$(m empty.tindrevel)" 10000)
f=$(per "$(m echo10k.floor)" "$(m empty.floor)" 10000)
row "  per line, 10000 lines" "$(fmt_t "$t")" "" "" \
    "floor $(fmt_t "$f") t/floor $(ratio "$t" "$f")" "(Readline floor)" "-"
row "  noise: bash, bash again" "" "" "$(fmt_t "$(m echo.bash2)")" \
    "b/b $(ratio "$(m echo.bash)" "$(m echo.bash2)")" "(how far runs differ)" "-"
[ -n "$(m echo.base)" ] && row "  earlier build (baseline)" "$(fmt_t "$(m echo.base)")" "" "" \
    "t/base $(ratio "$(m echo.tindrevel)" "$(m echo.base)")" "" "-"

# export A=1: a built-in alone, the front end's cost per line
t=$(m export.tindrevel) d=$(m export.dash) b=$(m export.bash) f=$(m export.floor)
mapfile -t v < <(three export)
row "export A=1 x100000" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= 1.5x floor, < bash" \
    "$(mark "$t <= 1.5 * $f && $t < $b" "$t" "$f" "$b")$(wrong_of export)"
row "  floor: getcwd, 1 write a line" "$(fmt_t "$f")" "" "" \
    "t/floor $(ratio "$t" "$f") floor/d $(ratio "$f" "$d")" "(per-line floor)" "-"
[ -n "$(m export.base)" ] && row "  earlier build (baseline)" "$(fmt_t "$(m export.base)")" "" "" \
    "t/base $(ratio "$t" "$(m export.base)")" "" "-"

# one line of many words
t=$(m words.tindrevel) d=$(m words.dash) b=$(m words.bash)
mapfile -t v < <(three words)
row "echo of 10^5 words on one line" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= 1.3x dash" \
    "$(mark "$t <= 1.3 * $d" "$t" "$d")$(wrong_of words)"

# pipeline
t=$(m pipe.tindrevel) d=$(m pipe.dash) b=$(m pipe.bash)
mapfile -t v < <(three pipe)
row "pipeline echo, cat, cat x500" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= dash" \
    "$(mark "$t <= $d" "$t" "$d")$(wrong_of pipe)"

# the long word
for n in 4 5 6; do
    mapfile -t v < <(three word$n)
    row "echo of one 10^$n-char word" "${v[@]}" \
        "$(ratios "$(m word$n.tindrevel)" "$(m word$n.dash)" "$(m word$n.bash)")" "" \
        "$(wrong_of word$n)"
done
t4=$(m word4.tindrevel) t5=$(m word5.tindrevel) t6=$(m word6.tindrevel) e=$(m empty.tindrevel)
net4=$(per "$t4" "$e" 1) net5=$(per "$t5" "$e" 1) net6=$(per "$t6" "$e" 1)
row "  word: T(10L)/T(L), L=10^4,10^5" "$(ratio "$t5" "$t4"), $(ratio "$t6" "$t5")" "" "" \
    "less start-up: $(ratio "$net5" "$net4"), $(ratio "$net6" "$net5")" "<= 12" \
    "$(mark "$t5 <= 12 * $t4 && $t6 <= 12 * $t5" "$t4" "$t5" "$t6")"
t=$(per "$t6" "$e" 1000000)
d=$(per "$(m word6.dash)" "$(m empty.dash)" 1000000)
b=$(per "$(m word6.bash)" "$(m empty.bash)" 1000000)
f=$(per "$(m word6.floor)" "$(m empty.floor)" 1000000)
row "  word: per character (10^6)" "$(fmt_t "$t")" "$(fmt_t "$d")" "$(fmt_t "$b")" \
    "$(ratios "$t" "$d" "$b")" "<= bash" "$(mark "$t <= $b" "$t" "$b")"
row "  floor: Readline, per character" "$(fmt_t "$f")" "" "" "t/floor $(ratio "$t" "$f")" "" ""

# here-document
t=$(m heredoc.tindrevel) d=$(m heredoc.dash) b=$(m heredoc.bash)
mapfile -t v < <(three heredoc)
row "8 MiB here-document into wc -c" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= bash" \
    "$(mark "$t <= $b" "$t" "$b")$(wrong_of heredoc)"

# built-in into a pipe
t=$(m big100k.tindrevel) d=$(m big100k.dash) b=$(m big100k.bash)
mapfile -t v < <(three big100k)
row "echo \$A x100 into wc (100 KiB)" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= bash" \
    "$(mark "$t <= $b" "$t" "$b")$(wrong_of big100k)"
t=$(m big.tindrevel) d=$(m big.dash) b=$(m big.bash)
mapfile -t v < <(three big)
row "echo \$A x1024 into wc (1 MiB)" "${v[@]}" "$(ratios "$t" "$d" "$b")" "<= bash" \
    "$(mark "$t <= $b" "$t" "$b")$(wrong_of big)"

# peak memory, from the probe runs
for set in echo heredoc; do
    t=${rss[$set.tindrevel]:-} d=${rss[$set.dash]:-} b=${rss[$set.bash]:-}
    if [ "$have_time" = 1 ]; then
        row "peak RSS, $set workload" "${t:-?} KiB" "${d:-?} KiB" "${b:-?} KiB" \
            "$(ratios "$t" "$d" "$b")" "< bash" "$(mark "$t < $b" "$t" "$b")"
    else
        row "peak RSS, $set workload" "-" "-" "-" "no /usr/bin/time (package time)" "< bash" \
            "MISS (no data)"
    fi
done
rule

if [ "$have_strace" = 1 ]; then
    echo "system calls per line of echo hello world (strace -c -f, 10000 lines less the empty script):"
    for tag in tindrevel dash bash floor; do
        calls=$(per_line_calls "$tag")
        [ -n "$calls" ] || { echo "  $tag: ?"; continue; }
        total=$(awk '$1 == "total" { print $2 }' <<<"$calls")
        each=$(awk '$1 != "total" && $2 >= 0.05 { printf " %s %s", $1, $2 }' <<<"$calls")
        label=$tag
        [ "$tag" = floor ] && label="Readline floor"
        echo "  $label: $total per line:$each"
    done
else
    echo "system calls per line: no strace (package strace)"
fi
echo "whole run: $(calc "printf \"%.0f\", $EPOCHREALTIME - $started") s"
exit 0
