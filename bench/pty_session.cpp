// A session at a pseudo-terminal, timed, for history_bench.sh: a shell started under forkpty
// and timed to its first prompt (a text ending in "$ "), or made to run typed lines one after
// another, each timed from the key that ends it to the next prompt. Prints one figure a line:
//   pty_session start PREPARE -- PROGRAM ARGS...
//       runs PREPARE with sh first (not timed), then PROGRAM; prints "SECONDS PEAK_KB", the
//       time to the first prompt and the peak resident memory of the program (its
//       ru_maxrss, after Ctrl-D has ended it).
//   pty_session lines N FIRST LAST -- PROGRAM ARGS...
//       types "echo I" for I = 1..N, each once the prompt is back; prints "FIRST_US LAST_US",
//       the mean time per line of the first FIRST and of the last LAST lines, in microseconds.
// Run bare (as the benchmark runner starts every bench program), it does nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    pid_t pid = -1;
    int master = -1;
    std::string seen; // what the terminal showed since the last wait
};

bool start(Session &s, char **argv) {
    struct winsize size = {24, 500, 0, 0};
    s.pid = forkpty(&s.master, nullptr, nullptr, &size);
    if (s.pid == -1)
        return false;
    if (s.pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    return true;
}

// Reads until what was shown ends with the prompt's "$ "; false at the end of the session or
// after 60 s.
bool wait_prompt(Session &s) {
    s.seen.clear();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    char buf[65536];
    while (Clock::now() < deadline) {
        struct pollfd p = {s.master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t got = read(s.master, buf, sizeof buf);
        if (got <= 0)
            return false;
        s.seen.append(buf, static_cast<size_t>(got));
        if (s.seen.size() >= 2 && s.seen.compare(s.seen.size() - 2, 2, "$ ") == 0)
            return true;
    }
    return false;
}

void send(const Session &s, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = write(s.master, text.data() + done, text.size() - done);
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

// Ends the session with Ctrl-D; the program's peak resident memory in kB.
long finish(Session &s) {
    send(s, "\x04");
    char buf[4096];
    for (;;) {
        struct pollfd p = {s.master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        if (read(s.master, buf, sizeof buf) <= 0)
            break;
    }
    int status = 0;
    struct rusage use = {};
    if (wait4(s.pid, &status, 0, &use) != s.pid)
        return -1;
    close(s.master);
    return use.ru_maxrss;
}

int start_mode(const char *prepare, char **argv) {
    if (system(prepare) != 0) {
        fprintf(stderr, "pty_session: %s failed\n", prepare);
        return 1;
    }
    Session s;
    const auto t0 = Clock::now();
    if (!start(s, argv) || !wait_prompt(s)) {
        fprintf(stderr, "pty_session: no prompt from %s: %s\n", argv[0], s.seen.c_str());
        return 1;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long peak = finish(s);
    printf("%.9f %ld\n", secs, peak);
    return 0;
}

int lines_mode(long n, long first, long last, char **argv) {
    Session s;
    if (!start(s, argv) || !wait_prompt(s)) {
        fprintf(stderr, "pty_session: no prompt from %s\n", argv[0]);
        return 1;
    }
    std::vector<double> each;
    each.reserve(static_cast<size_t>(n));
    for (long i = 1; i <= n; ++i) {
        const auto t0 = Clock::now();
        send(s, "echo " + std::to_string(i) + "\r");
        if (!wait_prompt(s)) {
            fprintf(stderr, "pty_session: line %ld gave no prompt\n", i);
            return 1;
        }
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    finish(s);
    if (first > n)
        first = n;
    if (last > n)
        last = n;
    double a = 0;
    double b = 0;
    for (long i = 0; i < first; ++i)
        a += each[static_cast<size_t>(i)];
    for (long i = n - last; i < n; ++i)
        b += each[static_cast<size_t>(i)];
    printf("%.3f %.3f\n", first > 0 ? a / static_cast<double>(first) : 0.0,
           last > 0 ? b / static_cast<double>(last) : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 0;
    int dash = 0;
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) {
            dash = i;
            break;
        }
    if (dash == 0 || dash + 1 >= argc) {
        fprintf(stderr, "usage: pty_session start PREPARE -- PROGRAM ARGS...\n"
                        "       pty_session lines N FIRST LAST -- PROGRAM ARGS...\n");
        return 2;
    }
    if (strcmp(argv[1], "start") == 0 && dash == 3)
        return start_mode(argv[2], argv + dash + 1);
    if (strcmp(argv[1], "lines") == 0 && dash == 5)
        return lines_mode(atol(argv[2]), atol(argv[3]), atol(argv[4]), argv + dash + 1);
    fprintf(stderr, "pty_session: unknown form\n");
    return 2;
}
