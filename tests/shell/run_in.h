// The whole-shell tests' common run: the shell in a fixture directory, with what the commands
// wrote separated from the prompts and line echoes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>

#include "driver.h"

namespace shelltest {

struct Ran {
    driver::Result result;
    std::string out; // what the commands and the shell wrote, prompts and echoes removed
};

// Runs the shell in dir with input on its standard input. The prompts are taken off as the
// prompt of dir, which holds as long as no command changes the working directory. A run that
// timed out fails the calling test.
inline Ran run_in(const driver::TempDir &dir, const std::string &input, driver::Options opts = {}) {
    opts.cwd = dir.path();
    Ran r;
    r.result = driver::run(input, opts);
    r.out = driver::strip_echo(r.result.out, input, driver::prompt_of(dir.path()));
    EXPECT_FALSE(r.result.timed_out) << input.substr(0, 80);
    return r;
}

// A file of /proc/PID, e.g. "wchan" or "task/PID/children"; "" when it cannot be read.
inline std::string proc_text(int pid, const std::string &what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls done until it holds or timeout_ms has passed, so that a test waits for a state of the
// shell itself instead of sleeping for a guessed time.
inline bool eventually(const std::function<bool()> &done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The number of the system call the process is blocked in, read from /proc/PID/syscall
// (the documented interface, unlike wchan's kernel function names): -1 while it runs or
// waits outside a call, -2 when the file cannot be read (no such support, or no permission).
inline long blocked_call(int pid) {
    const std::string text = proc_text(pid, "syscall");
    if (text.empty())
        return -2;
    if (text.starts_with("running"))
        return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

// Whether signal sig is pending for the process, from the masks of /proc/PID/status: once
// it is not, the process has taken it (its handler has started, or it was ignored).
inline bool signal_pending(int pid, int sig) {
    std::istringstream status(proc_text(pid, "status"));
    const unsigned long long bit = 1ULL << (sig - 1);
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
            if (std::strtoull(line.c_str() + 7, nullptr, 16) & bit)
                return true;
    return false;
}

// Whether the process has a child (the program it started is there).
inline bool has_child(int pid) {
    return !proc_text(pid, "task/" + std::to_string(pid) + "/children").empty();
}

// Whether the shell `pid` comes to wait for a key with nothing more to show (within 10 s); what
// it showed meanwhile is passed over.
inline bool done_drawing(driver::Pty &sh, int pid) {
    return eventually(
        [&] {
            const bool quiet = sh.drain(50).empty();
            return quiet && blocked_call(pid) == SYS_ppoll;
        },
        10000);
}

// Leaves the line editor of the shell `pid` (at its prompt, nothing typed yet) blocked in a
// drawing: a pasted line of 200,000 characters, then Ctrl-L while the screen is not read, so
// that the shell waits in its write. A signal sent then is acted on by Readline itself once
// the drawing is done, between two keys. The terminal must take a pasted block at once
// (TERM=xterm). False when the state was not reached; `readable` false when /proc/PID/syscall
// cannot be read (the caller skips).
inline bool stall_in_drawing(driver::Pty &sh, int pid, bool &readable) {
    readable = blocked_call(pid) != -2;
    if (!readable)
        return false;
    sh.send("\x1b[200~" + std::string(200000, 'a') + "\x1b[201~");
    if (!done_drawing(sh, pid))
        return false;
    sh.send("\x0c");
    return eventually([&] {
        const long call = blocked_call(pid);
        return call == SYS_write || call == SYS_writev;
    });
}

// A script that prints how many children of the shell that runs it have ended without being
// reaped: a program of a line runs only once the shell has waited for the line before it, so
// any such child left over is one the shell forgot.
inline const std::string kZombieCount =
    "#!/bin/sh\n"
    "n=0\n"
    "for c in $(cat /proc/$PPID/task/$PPID/children); do\n"
    "    case $(cat /proc/$c/stat 2>/dev/null) in *') Z '*) n=$((n + 1)) ;; esac\n"
    "done\n"
    "echo $n\n";

// A test of the shell at a pseudo-terminal, in a fresh fixture directory: opts starts it
// there, and prompt is the prompt it shows.
class TerminalTest : public ::testing::Test {
protected:
    driver::TempDir dir;
    driver::Options opts;
    std::string prompt;

    void SetUp() override {
        opts.cwd = dir.path();
        prompt = driver::prompt_of(dir.path());
    }
    // Types a line and waits for the next prompt; what the terminal showed in between.
    std::string line(driver::Pty &sh, const std::string &text) {
        EXPECT_TRUE(sh.wait_raw());
        sh.send(text + "\r");
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        return sh.before();
    }
};

} // namespace shelltest
