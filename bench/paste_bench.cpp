// Pastes and keys at a pseudo-terminal: tindrevel against bash and against a plain readline()
// loop (floor_readline), side by side in one run. A 1 MB and a 10 MB paste, bracketed (ESC [200~
// ... ESC [201~, as a terminal sends it) and not, as one line and as 10^4 lines, each an export
// of a long value; the wall time from the first pasted byte to the last byte the program drew
// for it, and the CPU time of the whole session (user + system, from wait4). The system calls
// per pasted byte (strace -c -f over a 20,000-byte paste, less an empty session). The time from
// a key to its echo over 1000 single keys. Prints one table with PASS/MISS marks; a miss never
// fails the run.
//
// Run bare from the build tree (build/release/bench/paste_bench): it finds ../tindrevel and
// floor_readline beside itself. PASTE_BENCH_SIZES (default "1000000 10000000") and
// PASTE_BENCH_RUNS (default 3 for sizes up to 1 MB, 1 above) change what it measures;
// PASTE_BENCH_TINDREVEL names another build of the shell to measure (an earlier one, say).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string name;              // column label
    std::vector<std::string> argv; // what runs at the terminal
};

struct Session {
    pid_t pid = -1;
    int master = -1;
    std::string out; // output not looked at yet
    Clock::time_point last_out;
};

std::string g_work; // the session's folder: its working directory, HOME, history files

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

bool exists(const std::string &path) {
    return access(path.c_str(), X_OK) == 0;
}

std::string which(const char *name) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && exists(dir + "/" + name))
            return dir + "/" + name;
    return "";
}

Session start(const Program &p) {
    Session s;
    struct winsize ws = {24, 80, 0, 0};
    s.pid = forkpty(&s.master, nullptr, nullptr, &ws);
    if (s.pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(g_work.c_str()) != 0)
            _exit(126);
        clearenv();
        setenv("PATH", "/usr/bin:/bin", 1);
        setenv("TERM", "xterm", 1);
        setenv("HOME", (g_work + "/home").c_str(), 1);
        setenv("INPUTRC", (g_work + "/inputrc").c_str(), 1);
        setenv("XDG_STATE_HOME", (g_work + "/state").c_str(), 1);
        setenv("HISTFILE", (g_work + "/bash_history").c_str(), 1);
        setenv("PS1", "\\w$ ", 1);
        std::vector<char *> argv;
        for (const std::string &a : p.argv)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) | O_NONBLOCK);
    s.last_out = Clock::now();
    return s;
}

// Reads what the program wrote; false once its side is closed.
bool drain(Session &s, int wait_ms) {
    struct pollfd p = {s.master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return true;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(s.master, buf, sizeof buf);
        if (n > 0) {
            s.out.append(buf, static_cast<size_t>(n));
            if (s.out.size() > (1 << 20))
                s.out.erase(0, s.out.size() - 4096);
            s.last_out = Clock::now();
            continue;
        }
        return n == -1 && (errno == EAGAIN || errno == EINTR);
    }
}

// Whether the program sleeps (state S in /proc), that is waits for input.
bool sleeping(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return false;
    char line[512] = "";
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char *close = got ? strrchr(line, ')') : nullptr;
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

// Waits until the program has drawn nothing for a while and sleeps: it is done with what it
// was given. The time of its last output.
Clock::time_point settle(Session &s, pid_t watched) {
    for (;;) {
        if (!drain(s, 20))
            return s.last_out;
        if (seconds_since(s.last_out) > 0.3 && sleeping(watched))
            return s.last_out;
    }
}

void send_all(Session &s, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        struct pollfd p[1] = {{s.master, POLLIN | POLLOUT, 0}};
        poll(p, 1, 100);
        if (p[0].revents & POLLIN)
            drain(s, 0);
        if (p[0].revents & POLLOUT) {
            const ssize_t n =
                write(s.master, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
            if (n > 0)
                at += static_cast<size_t>(n);
            // A full terminal still polls as writable: wait for its output instead.
            else if (n == -1 && errno == EAGAIN)
                drain(s, 1);
        }
    }
}

// Ends the session (Ctrl-U, Ctrl-D at an empty line) and returns its CPU seconds.
double finish(Session &s) {
    struct rusage ru = {};
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        // Again each second, should the program still be busy with what came before.
        if (i % 100 == 0)
            send_all(s, "\x15\x04");
        drain(s, 10);
        const pid_t got = wait4(s.pid, &status, WNOHANG, &ru);
        if (got == s.pid)
            break;
        if (i == 2999) {
            kill(s.pid, SIGKILL);
            wait4(s.pid, &status, 0, &ru);
        }
    }
    close(s.master);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The prompt has been drawn and the program waits for keys.
bool at_prompt(Session &s) {
    const Clock::time_point from = Clock::now();
    while (s.out.find("$ ") == std::string::npos) {
        if (!drain(s, 50) || seconds_since(from) > 10)
            return false;
    }
    settle(s, s.pid);
    return true;
}

// The pasted bytes: `lines` exports of a long value, size bytes in all (newlines included).
std::string paste_text(size_t size, size_t lines) {
    std::string text;
    text.reserve(size + 16);
    const size_t each = size / lines;
    for (size_t i = 0; i < lines; ++i) {
        std::string line = "export A=" + std::string(each > 10 ? each - 10 : 1, 'x');
        text += line;
        if (i + 1 < lines)
            text += '\n';
    }
    return text;
}

std::string as_keys(const std::string &text, bool bracketed) {
    if (bracketed)
        return "\x1b[200~" + text + "\x1b[201~\r";
    std::string keys = text;
    std::replace(keys.begin(), keys.end(), '\n', '\r');
    return keys + "\r";
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing paste_once(const Program &p, const std::string &keys) {
    Session s = start(p);
    Timing t;
    if (!at_prompt(s)) {
        finish(s);
        return {-1, -1};
    }
    const Clock::time_point from = Clock::now();
    send_all(s, keys);
    const Clock::time_point end = settle(s, s.pid);
    t.wall = std::chrono::duration<double>(end - from).count();
    t.cpu = finish(s);
    return t;
}

Timing median_of(const Program &p, const std::string &keys, int runs) {
    std::vector<Timing> all;
    for (int i = 0; i < runs; ++i)
        all.push_back(paste_once(p, keys));
    std::sort(all.begin(), all.end(),
              [](const Timing &a, const Timing &b) { return a.wall < b.wall; });
    Timing m = all[all.size() / 2];
    std::vector<double> cpu;
    for (const Timing &t : all)
        cpu.push_back(t.cpu);
    std::sort(cpu.begin(), cpu.end());
    m.cpu = cpu[cpu.size() / 2];
    return m;
}

// Key to echo: each key is sent once the last one was drawn; the median and the 90th
// percentile over the keys, in microseconds.
std::pair<double, double> key_latency(const Program &p, int keys) {
    Session s = start(p);
    if (!at_prompt(s)) {
        finish(s);
        return {-1, -1};
    }
    std::vector<double> us;
    for (int i = 0; i < keys; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        s.out.clear();
        const Clock::time_point from = Clock::now();
        if (write(s.master, &key, 1) != 1)
            break;
        while (s.out.find(key) == std::string::npos)
            if (!drain(s, 1000))
                break;
        us.push_back(seconds_since(from) * 1e6);
        // Long lines wrap: whatever Readline draws after the key is taken before the next.
        drain(s, 0);
    }
    finish(s);
    if (us.empty())
        return {-1, -1};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

// System calls of one session under strace -c -f: their count by name.
std::map<std::string, long> syscalls(const Program &p, const std::string &keys,
                                     const std::string &strace) {
    Program traced = p;
    const std::string file = g_work + "/strace.out";
    traced.argv.insert(traced.argv.begin(), {strace, "-c", "-f", "-o", file});
    unlink(file.c_str());
    Session s = start(traced);
    std::map<std::string, long> counts;
    if (!at_prompt(s)) {
        finish(s);
        return counts;
    }
    if (!keys.empty()) {
        s.out.clear();
        send_all(s, keys);
        // strace is the child, the traced program its child in turn: the line is done once the
        // next prompt is drawn and nothing more comes.
        const Clock::time_point from = Clock::now();
        while (s.out.find("$ ") == std::string::npos && seconds_since(from) < 300)
            if (!drain(s, 100))
                break;
        while (seconds_since(s.last_out) < 0.5)
            if (!drain(s, 20))
                break;
    }
    finish(s);
    FILE *f = fopen(file.c_str(), "r");
    if (f == nullptr)
        return counts;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::stringstream in(line);
        std::vector<std::string> w;
        std::string word;
        while (in >> word)
            w.push_back(word);
        if (w.size() < 5 || w[0].find('.') == std::string::npos || w.back() == "total")
            continue;
        counts[w.back()] += atol(w[3].c_str());
    }
    fclose(f);
    return counts;
}

std::string fmt_s(double t) {
    char buf[32];
    if (t < 0)
        return "?";
    if (t >= 1)
        snprintf(buf, sizeof buf, "%.2f s", t);
    else
        snprintf(buf, sizeof buf, "%.1f ms", t * 1e3);
    return buf;
}

std::string fmt(const char *format, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::vector<size_t> sizes_wanted() {
    const char *env = getenv("PASTE_BENCH_SIZES");
    std::stringstream in(env != nullptr ? env : "1000000 10000000");
    std::vector<size_t> sizes;
    size_t n = 0;
    while (in >> n)
        sizes.push_back(n);
    return sizes;
}

} // namespace

int main() {
    char self[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        puts("paste_bench: cannot find its own folder; skipped");
        return 0;
    }
    self[len] = '\0';
    const std::string here = std::string(self, strrchr(self, '/'));
    const char *other = getenv("PASTE_BENCH_TINDREVEL");
    const std::string tind = other != nullptr ? other : here + "/../tindrevel";
    const std::string floor = here + "/floor_readline";
    const std::string bash = which("bash");
    if (!exists(tind) || !exists(floor) || bash.empty()) {
        puts("paste_bench: tindrevel, floor_readline or bash is missing; skipped");
        return 0;
    }
    char tmpl[] = "/tmp/paste_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 0;
    g_work = tmpl;
    mkdir((g_work + "/home").c_str(), 0700);
    mkdir((g_work + "/state").c_str(), 0700);
    FILE *rc = fopen((g_work + "/inputrc").c_str(), "w");
    if (rc != nullptr)
        fclose(rc);

    const std::vector<Program> programs = {
        {"tindrevel", {tind}},
        {"bash", {bash, "--norc", "--noprofile", "-i"}},
        {"readline()", {floor, "--serve"}},
    };
    printf(
        "machine: %ld CPUs, load %s; tindrevel %s, bash %s, floor %s\n",
        sysconf(_SC_NPROCESSORS_ONLN),
        [] {
            static char load[64] = "?";
            if (FILE *f = fopen("/proc/loadavg", "r")) {
                if (fgets(load, sizeof load, f) == nullptr)
                    load[0] = '\0';
                fclose(f);
                load[strcspn(load, "\n")] = '\0';
            }
            return load;
        }(),
        tind.c_str(), bash.c_str(), floor.c_str());
    puts("paste: wall from the first pasted byte to the last byte drawn for it (median), "
         "CPU of the session; t=tindrevel b=bash r=readline() loop");
    printf("%-30s| %-20s| %-20s| %-20s| %-18s| %s\n", "paste", "t wall / cpu", "b wall / cpu",
           "r wall / cpu", "t/b  t/r (wall)", "target: mark");
    puts(std::string(140, '-').c_str());
    bool missed = false;
    for (const size_t size : sizes_wanted()) {
        const char *runs_env = getenv("PASTE_BENCH_RUNS");
        const int runs = runs_env != nullptr ? atoi(runs_env) : size <= 1000000 ? 3 : 1;
        for (const bool bracketed : {true, false}) {
            for (const size_t lines : {size_t(1), size_t(10000)}) {
                const std::string keys = as_keys(paste_text(size, lines), bracketed);
                Timing t[3];
                for (int i = 0; i < 3; ++i)
                    t[i] = median_of(programs[static_cast<size_t>(i)], keys, runs);
                char label[64];
                snprintf(label, sizeof label, "%g MB %s, %s", static_cast<double>(size) / 1e6,
                         bracketed ? "bracketed" : "plain", lines == 1 ? "1 line" : "10^4 lines");
                const double tb = t[0].wall / t[1].wall;
                const double tr = t[0].wall / t[2].wall;
                const bool ok = bracketed ? tb <= 0.8 : tb <= 1.0 && tr <= 1.0;
                missed = missed || !ok;
                printf("%-30s| %-20s| %-20s| %-20s| %-18s| %s: %s\n", label,
                       (fmt_s(t[0].wall) + " / " + fmt_s(t[0].cpu)).c_str(),
                       (fmt_s(t[1].wall) + " / " + fmt_s(t[1].cpu)).c_str(),
                       (fmt_s(t[2].wall) + " / " + fmt_s(t[2].cpu)).c_str(),
                       (fmt("%.2f", tb) + " " + fmt("%.2f", tr)).c_str(),
                       bracketed ? "t <= 0.8 b" : "t <= b, t <= r", ok ? "PASS" : "MISS");
                fflush(stdout);
            }
        }
    }
    puts(std::string(140, '-').c_str());

    std::pair<double, double> lat[3];
    for (int i = 0; i < 3; ++i)
        lat[i] = key_latency(programs[static_cast<size_t>(i)], 1000);
    const bool lat_ok = lat[0].first <= 1.05 * lat[1].first;
    missed = missed || !lat_ok;
    printf("%-30s| %-20s| %-20s| %-20s| %-18s| %s: %s\n", "key to echo, 1000 keys (us)",
           (fmt("%.0f", lat[0].first) + " (p90 " + fmt("%.0f", lat[0].second) + ")").c_str(),
           (fmt("%.0f", lat[1].first) + " (p90 " + fmt("%.0f", lat[1].second) + ")").c_str(),
           (fmt("%.0f", lat[2].first) + " (p90 " + fmt("%.0f", lat[2].second) + ")").c_str(),
           fmt("%.2f", lat[0].first / lat[1].first).c_str(), "median t <= 1.05 b",
           lat_ok ? "PASS" : "MISS");
    puts(std::string(140, '-').c_str());

    const std::string strace = which("strace");
    if (!strace.empty()) {
        constexpr size_t kTraced = 20000;
        puts("system calls per pasted byte (strace -c -f, a 20,000-byte paste as one line, "
             "less an empty session):");
        for (const bool bracketed : {true, false}) {
            const std::string keys = as_keys(paste_text(kTraced, 1), bracketed);
            for (const Program &p : programs) {
                const std::map<std::string, long> empty = syscalls(p, "", strace);
                const std::map<std::string, long> full = syscalls(p, keys, strace);
                long total = 0;
                std::string each;
                for (const auto &[name, n] : full) {
                    const auto was = empty.find(name);
                    const long more = n - (was == empty.end() ? 0 : was->second);
                    total += more;
                    if (static_cast<double>(more) / kTraced >= 0.05)
                        each += " " + name + " " + fmt("%.2f", static_cast<double>(more) / kTraced);
                }
                printf("  %-10s %-10s %.2f per byte:%s\n", bracketed ? "bracketed" : "plain",
                       p.name.c_str(), static_cast<double>(total) / kTraced, each.c_str());
            }
        }
    }
    std::string rm = "rm -rf " + g_work;
    if (system(rm.c_str()) != 0)
        return 0;
    if (missed)
        puts("paste_bench: some targets were missed");
    return 0;
}
