#!/usr/bin/env bash
# The first prompt at a pseudo-terminal: the time from the start of the shell (fork) to its
# prompt on the terminal, where the line editor module and Readline are loaded, as a median of
# 200 starts under `env -i PATH=/usr/bin:/bin HOME=/tmp TERM=xterm`. With TINDREVEL_BASELINE
# set to an earlier build of the shell, both are timed side by side, alternating, with the
# target: at most 0.2 ms later than it.
# Usage: bash bench/prompt_bench.sh BUILD_DIR
set -u
build=$(cd "${1:-build/release}" && pwd)
tind=$build/bin/tindrevel
command -v python3 >/dev/null || { echo "prompt_bench: python3 is missing; skipped"; exit 0; }
[ -x "$tind" ] || { echo "prompt_bench: no $tind; skipped"; exit 0; }
env -i PATH=/usr/bin:/bin HOME=/tmp TERM=xterm python3 - "$tind" ${TINDREVEL_BASELINE:+"$TINDREVEL_BASELINE"} <<'END'
import os, pty, select, statistics, sys, time

def first_prompt(binary):
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir("/tmp")
        os.execv(binary, [binary])
    seen = b""
    while b"$ " not in seen:
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            break
        seen += os.read(fd, 4096)
    took = time.perf_counter() - start
    os.write(fd, b"\x04")
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass
    os.close(fd)
    os.waitpid(pid, 0)
    return took

binaries = sys.argv[1:]
times = {b: [] for b in binaries}
for _ in range(10):
    for b in binaries:
        first_prompt(b)
for _ in range(200):
    for b in binaries:
        times[b].append(first_prompt(b))
med = {b: statistics.median(times[b]) for b in binaries}
print("first prompt at a pseudo-terminal, median of 200 starts:")
for b in binaries:
    print(f"  {med[b] * 1e3:.3f} ms  {b}")
if len(binaries) == 2:
    late = (med[binaries[0]] - med[binaries[1]]) * 1e3
    verdict = "ok" if late <= 0.2 else "MISSED"
    print(f"  later than the earlier build by {late:+.3f} ms ({verdict}, target <= 0.2 ms)")
END
exit 0
