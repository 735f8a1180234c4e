#!/usr/bin/env bash
# Script-input benchmark: the line workloads fed to tindrevel from a file (`tindrevel <
# script`) and through a pipe (`cat script | tindrevel`), against dash fed the same way, timed
# with hyperfine in one run; long single lines (10^6 and 4*10^6 characters) with and without
# output; the peak memory of a 10 MB line; 2000 `echo x | true` lines with and without a
# file-size limit; the time and the peak memory (a memory cgroup's, which counts the shell, its
# children and its memory files once each) of a 100 MB here-document into md5sum; and the
# system calls per line of both forms.
# Prints one table with PASS/MISS marks. A miss never fails the script.
# Usage: bash bench/input_bench.sh BUILD_DIR [BASELINE_BINARY]
#   BASELINE_BINARY (or TINDREVEL_BASELINE): an earlier tindrevel for the "no slower" rows.
set -u
build=$(cd "${1:-build/release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tind=$build/bin/tindrevel
base=${2:-${TINDREVEL_BASELINE:-}}
for tool in hyperfine dash; do
    if ! command -v "$tool" >/dev/null; then
        echo "input_bench: $tool is missing (scripts/setup.sh bench installs it); skipped"
        exit 0
    fi
done
[ -x "$tind" ] || { echo "input_bench: no $tind; skipped"; exit 0; }
dash=$(command -v dash)

work=$(mktemp -d /tmp/input_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 0

# ---- the workloads ----
repeat() { yes "$2" | head -n "$1"; }
word() { head -c "$1" /dev/zero | tr '\0' A; }
repeat 100000 'echo hello world' >echo.sh
repeat 100000 'export A=1' >export.sh
repeat 2000 /bin/true >true.sh
for n in 1000000 4000000; do
    { printf 'echo '; word $n; echo; } >echo$n.sh
    { printf 'export A='; word $n; echo; } >export$n.sh
done
{ printf 'echo'; yes ' a' | head -n 100000 | tr -d '\n'; echo; } >words.sh
{ printf 'export A='; word 10000000; echo; } >line10m.sh
repeat 2000 'echo x | true' >pipetrue.sh
heredoc_line=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789a # 63 + newline
{ echo 'md5sum << EOF'; repeat 1638400 "$heredoc_line"; echo EOF; } >heredoc100m.sh
heredoc_md5=$(repeat 1638400 "$heredoc_line" | md5sum | cut -d ' ' -f 1)
heredoc_size=$((1638400 * 64))

# shellcheck source=bench/rounds.bash
source "$here/rounds.bash"
# Every row here runs through dash, so that a command can redirect or pipe its input.
time_through_dash() { warmup=1 time_of -S "$@"; }

both() { # NAME SCRIPT: tindrevel and dash, from the file and through a pipe
    time_through_dash "$1.file.t" "$tind < $2 > /dev/null" "$1.pipe.t" "cat $2 | $tind > /dev/null" \
        "$1.file.d" "$dash < $2 > /dev/null" "$1.pipe.d" "cat $2 | $dash > /dev/null"
}
runs=3 both echo echo.sh
runs=3 both export export.sh
runs=3 both true true.sh
both echo1m echo1000000.sh
both echo4m echo4000000.sh
both export1m export1000000.sh
both export4m export4000000.sh
runs=3 both words words.sh
time_through_dash empty.t "$tind < /dev/null" empty.d "$dash < /dev/null"
# The same line through prlimit with and without a limit, so that prlimit's own start is in
# both figures.
limit=(prlimit --fsize=100000000)
free=(prlimit --fsize=unlimited)
command -v prlimit >/dev/null || limit=()
if [ ${#limit[@]} -gt 0 ]; then
    runs=3 time_through_dash pt.free.now "${free[*]} $tind < pipetrue.sh > /dev/null" \
        pt.limit.now "${limit[*]} $tind < pipetrue.sh > /dev/null"
fi
runs=3 time_through_dash hd100.now "$tind < heredoc100m.sh > /dev/null"
if [ -n "$base" ] && [ -x "$base" ]; then
    if [ ${#limit[@]} -gt 0 ]; then
        runs=3 time_through_dash pt.free.now "${free[*]} $tind < pipetrue.sh > /dev/null" \
            pt.limit.now "${limit[*]} $tind < pipetrue.sh > /dev/null" \
            pt.free.base "${free[*]} $base < pipetrue.sh > /dev/null" \
            pt.limit.base "${limit[*]} $base < pipetrue.sh > /dev/null"
    fi
    runs=3 time_through_dash hd100.now "$tind < heredoc100m.sh > /dev/null" \
        hd100.base "$base < heredoc100m.sh > /dev/null"
    runs=3 time_through_dash true.file.now "$tind < true.sh > /dev/null" \
        true.file.base "$base < true.sh > /dev/null"
    runs=3 time_through_dash echo.file.now "$tind < echo.sh > /dev/null" \
        echo.file.base "$base < echo.sh > /dev/null"
fi

rss_line=
if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M -o "$work/rss" "$tind" <line10m.sh >/dev/null 2>&1
    rss_line=$(tail -n 1 "$work/rss")
fi

# The peak memory of one run of a command and everything it starts, its memory files included,
# from a memory cgroup of its own (cgroup v1's memory.max_usage_in_bytes or v2's memory.peak);
# empty where no cgroup can be made. The md5 it printed must be the text's.
cgroup_peak() { # CMD
    local cg peak_file
    if [ -f /sys/fs/cgroup/memory/cgroup.procs ]; then
        cg=/sys/fs/cgroup/memory/input_bench.$$ peak_file=memory.max_usage_in_bytes
    elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
        cg=/sys/fs/cgroup/input_bench.$$ peak_file=memory.peak
    else
        return 0
    fi
    mkdir "$cg" 2>/dev/null || return 0
    sh -c 'echo $$ > "$1/cgroup.procs" && exec sh -c "$2"' sh "$cg" "$1" >"$work/peak.out" 2>&1
    grep -q "$heredoc_md5" "$work/peak.out" && cat "$cg/$peak_file"
    rmdir "$cg"
}
peak_now=$(cgroup_peak "exec $tind < heredoc100m.sh")
peak_base=
[ -n "$base" ] && [ -x "$base" ] && peak_base=$(cgroup_peak "exec $base < heredoc100m.sh")

# ---- the table ----
fmt_t() {
    [ -n "${1:-}" ] || { echo "?"; return; }
    calc "t = $1; if (t >= 1) printf \"%.3f s\", t; else printf \"%.2f ms\", t * 1e3"
}
mark() { # CONDITION FIGURE...
    local expr=$1 v
    shift
    for v in "$@"; do [ -n "$v" ] || { echo 'MISS (no data)'; return; }; done
    calc "if ($expr) print \"PASS\"; else print \"MISS\""
}
row() { printf '%-30s| %-10s| %-10s| %-10s| %-10s| %-22s| %-26s| %s\n' "$@"; }
rule() { printf "%.0s-" {1..140}; echo; }
m() { echo "${med[$1]:-}"; }

echo "machine: $(nproc) CPUs, Linux $(uname -r); tindrevel $tind, dash $dash"
echo "medians of hyperfine runs through dash (its start-up subtracted); t=tindrevel d=dash"
rule
row workload "t file" "t pipe" "d file" "d pipe" "ratios" "target" "mark"
rule
line_row() { # NAME LABEL TARGET_RATIO
    local tf tp df dp
    tf=$(m "$1.file.t") tp=$(m "$1.pipe.t") df=$(m "$1.file.d") dp=$(m "$1.pipe.d")
    row "$2" "$(fmt_t "$tf")" "$(fmt_t "$tp")" "$(fmt_t "$df")" "$(fmt_t "$dp")" \
        "t/d $(ratio "$tf" "$df") pipe/file $(ratio "$tp" "$tf")" \
        "${3:+t/d <= ${3}x, }pipe <= 1.5x file" \
        "$(mark "${3:+$tf <= $3 * $df && }$tp <= 1.5 * $tf" "$tf" "$tp" "$df")"
}
line_row echo "echo hello world x10^5" 2
line_row export "export A=1 x10^5" 2
line_row echo1m "echo of a 10^6-char word" 2
line_row echo4m "echo of a 4*10^6-char word" ""
line_row export1m "export A=<10^6 chars>" 2
line_row export4m "export A=<4*10^6 chars>" ""
line_row words "echo of 10^5 words" 3
line_row true "/bin/true x2000" ""
for w in echo export; do
    t1=$(m "${w}1m.file.t") t4=$(m "${w}4m.file.t")
    row "  $w: T(4 MB)/T(1 MB)" "$(ratio "$t4" "$t1")" "" "" "" "" "<= 4.5" \
        "$(mark "$t4 <= 4.5 * $t1" "$t1" "$t4")"
done
if [ -n "$(m true.file.base)" ]; then
    t=$(m true.file.now) b=$(m true.file.base)
    row "  /bin/true x2000 vs baseline" "$(fmt_t "$t")" "" "" "" "baseline $(fmt_t "$b")" \
        "<= 1.05x baseline" "$(mark "$t <= 1.05 * $b" "$t" "$b")"
    t=$(m echo.file.now) b=$(m echo.file.base)
    row "  echo x10^5 vs baseline" "$(fmt_t "$t")" "" "" "" "t/base $(ratio "$t" "$b")" \
        "(none)" "-"
fi
if [ -n "$rss_line" ]; then
    row "peak RSS, 10 MB line" "$rss_line KiB" "" "" "" \
        "x line $(calc "printf \"%.2f\", $rss_line * 1024 / 10000010")" "<= 5x the line" \
        "$(mark "$rss_line * 1024 <= 5 * 10000010" "$rss_line")"
fi
if [ -n "$(m pt.limit.now)" ]; then
    t=$(m pt.limit.now) f=$(m pt.free.now)
    row "echo x | true x2000, fsize limit" "$(fmt_t "$t")" "" "" "" "free $(fmt_t "$f")" \
        "<= 1.05x without limit" "$(mark "$t <= 1.05 * $f" "$t" "$f")"
fi
if [ -n "$(m pt.limit.base)" ]; then
    row "  the same, baseline" "$(fmt_t "$(m pt.limit.base)")" "" "" "" \
        "free $(fmt_t "$(m pt.free.base)")" "(none)" "-"
fi
t=$(m hd100.now) b=$(m hd100.base)
row "100 MB here-doc into md5sum" "$(fmt_t "$t")" "" "" "" "baseline $(fmt_t "$b")" \
    "<= 1.05x baseline" "$(if [ -n "$b" ]; then mark "$t <= 1.05 * $b" "$t" "$b"; else echo -; fi)"
if [ -n "$peak_now" ]; then
    row "  its memory peak (cgroup)" "$((peak_now / 1048576)) MiB" "" "" "" \
        "baseline ${peak_base:+$((peak_base / 1048576)) MiB}" "<= text + 8 MB" \
        "$(mark "$peak_now <= $heredoc_size + 8000000" "$peak_now")"
fi
row "start-up (empty input)" "$(fmt_t "$(m empty.t)")" "" "$(fmt_t "$(m empty.d)")" "" "" "" ""
rule

# System calls per line: strace -c on 10^4 lines less the empty input, both forms.
if command -v strace >/dev/null; then
    head -n 10000 echo.sh >echo10k.sh
    per_line() { # LABEL CMD: strace -c -f of the command's shell
        strace -c -f -o "$work/s.full" dash -c "$2" >/dev/null 2>&1
        strace -c -f -o "$work/s.empty" dash -c "${2//echo10k.sh//dev/null}" >/dev/null 2>&1
        awk 'FNR == 1 { file++ } $4 ~ /^[0-9]+$/ { n[$NF] += (file == 1 ? -$4 : $4) }
             END { for (k in n) if (k != "total" && n[k] / 10000 >= 0.05)
                       printf " %s %.2f", k, n[k] / 10000
                   printf "  (total %.2f)\n", n["total"] / 10000 }' \
            "$work/s.empty" "$work/s.full" | sed "s/^/  $1:/"
    }
    echo "system calls per line of echo hello world (strace -c -f, 10^4 lines less empty input):"
    per_line "tindrevel < file" "exec $tind < echo10k.sh"
    per_line "cat file | tindrevel" "cat echo10k.sh | $tind"
    per_line "dash < file" "exec $dash < echo10k.sh"
    per_line "cat file | dash" "cat echo10k.sh | $dash"
fi
exit 0
