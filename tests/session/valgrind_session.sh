#!/usr/bin/env bash
# Runs a scripted session of a few hundred lines through the shell under valgrind: no byte
# definitely or indirectly lost, no memory error, and no descriptor of the shell's own left
# open at exit beyond 0, 1 and 2.
# Usage: valgrind_session.sh SHELL_BINARY
set -eu
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
bash "$here/session.sh" "$work/run" > "$work/session.txt"
cd "$work/run"
status=0
env -i PATH=/usr/bin:/bin HOME="$work/run" TERM=dumb INPUTRC=/dev/null \
    valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --track-fds=yes --child-silent-after-fork=yes \
    --error-exitcode=99 --log-file="$work/valgrind.log" \
    "$bin" < "$work/session.txt" > "$work/out.txt" 2> "$work/err.txt" || status=$?
if [ "$status" -eq 99 ]; then
    echo "valgrind found errors or leaks:"
    cat "$work/valgrind.log"
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "the session ended with status $status, expected 0"
    tail -n 20 "$work/err.txt"
    exit 1
fi
# Descriptors open at exit that the shell opened itself (not inherited from this script).
leaked=$(awk '/^==[0-9]+== Open file descriptor/ {fd=$0; getline; if ($0 !~ /inherited from parent/) print fd}' "$work/valgrind.log" | grep -vE 'descriptor [012]:' || true)
if [ -n "$leaked" ]; then
    echo "descriptors left open at exit:"
    echo "$leaked"
    cat "$work/valgrind.log"
    exit 1
fi
lines=$(wc -l < "$work/session.txt")
echo "session of $lines lines: no leak, no memory error, no descriptor left open"
