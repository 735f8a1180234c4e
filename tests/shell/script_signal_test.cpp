// Signals when the commands do not come from a terminal (standard input that is a file or a
// pipe, a script FILE, -c TEXT): the handlers write nothing into the script's output, SIGQUIT
// changes nothing, and SIGINT ends the script the way a caller sees (the shell dies of it),
// unless it came while a program ran that took it for itself and went on.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"
#include "spawn.h"

using driver::Options;
using driver::Result;
using driver::TempDir;
using shelltest::blocked_call;
using shelltest::eventually;
using shelltest::proc_text;
using shelltest::signal_pending;

namespace {

// How the script reaches the shell.
struct Mode {
    const char *name;
    bool echoes; // standard input not a terminal: each prompt and line is written out
};

const Mode kModes[] = {{"standard input", true}, {"FILE", false}, {"-c", false}};

std::vector<std::string> args_for(const Mode &mode, const std::string &script) {
    if (std::string(mode.name) == "FILE")
        return {"script"};
    if (std::string(mode.name) == "-c")
        return {"-c", script};
    return {};
}

// The shell started in dir with the script file on standard input and standard output and
// error written to files out and err.
pid_t start(const TempDir &dir, const Mode &mode, const std::string &script) {
    Options opts;
    opts.cwd = dir.path();
    opts.args = args_for(mode, script);
    const driver::ExecPlan plan(opts);
    const std::string in = dir.file("script");
    const std::string out = dir.file("out");
    const std::string err = dir.file("err");
    // A run before this one must not be taken for this one's output.
    unlink(out.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fds[] = {open(in.c_str(), O_RDONLY),
                           open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                           open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
        for (int fd = 0; fd < 3; ++fd)
            dup2(fds[fd], fd);
        plan.exec();
    }
    return pid;
}

// The script stops the shell in the open of a FIFO that nobody reads, between two commands:
// no program runs then. SIGQUIT, sent while a program ran and again at the FIFO, writes
// nothing; SIGINT at the FIFO ends the shell by SIGINT at once. What it wrote is what a run
// without signals (the FIFO read) writes, up to the line that blocked.
TEST(ScriptSignals, QuitWritesNothingAndInterruptEndsTheScriptBetweenCommands) {
    const std::string script =
        "echo one\n/bin/echo two\n/bin/sleep 0.2\necho x > fifo\necho three\n";
    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        TempDir dir;
        dir.write("script", script);
        ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

        const int reader = open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_NE(reader, -1);
        pid_t pid = start(dir, mode, script);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(reader);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string plain = dir.read("out");

        pid = start(dir, mode, script);
        const auto stop = [&] {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        };
        ASSERT_TRUE(
            eventually([&] { return dir.read("out").find("two\n") != std::string::npos; }, 10000));
        kill(pid, SIGQUIT);
        if (blocked_call(pid) == -2) {
            stop();
            GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
        }
        // The shell in the open of the FIFO, every SIGQUIT sent so far taken: a SIGINT sent
        // with a SIGQUIT still pending would be taken first (the lower number goes first).
        const auto at_fifo = [&] {
            return !signal_pending(pid, SIGQUIT) && blocked_call(pid) == SYS_openat;
        };
        if (!eventually(at_fifo, 10000)) {
            const std::string seen = proc_text(pid, "syscall");
            stop();
            FAIL() << "the shell does not wait in the open of the FIFO: " << seen;
        }
        kill(pid, SIGQUIT);
        if (!eventually(at_fifo, 10000)) {
            stop();
            FAIL() << "the shell is not back in the open after SIGQUIT";
        }
        kill(pid, SIGINT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        const std::string out = dir.read("out");
        EXPECT_EQ(plain.substr(0, out.size()), out);
        EXPECT_TRUE(out.ends_with(mode.echoes ? "$ echo x > fifo\n" : "two\n")) << out;
        EXPECT_EQ(dir.read("err"), "");
    }
}

// Ctrl-C reaches the shell and its programs together (kill -INT 0 from a program of the
// script does the same to the shell's group). A program that catches it and exits 0 leaves
// the script going; one that dies of it ends the script after it, by SIGINT.
TEST(ScriptSignals, InterruptEndsTheScriptOnlyIfTheProgramDiedOfIt) {
    const std::string script = "./catch.sh\necho goes on\n./die.sh\necho not reached\n";
    for (const Mode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        TempDir dir;
        dir.write("script", script);
        dir.write("catch.sh", "#!/bin/sh\ntrap 'echo caught; exit 0' INT\nkill -INT 0\nsleep 5\n",
                  0755);
        dir.write("die.sh", "#!/bin/sh\nkill -INT 0\nsleep 5\necho survived\n", 0755);
        Options opts;
        opts.cwd = dir.path();
        opts.args = args_for(mode, script);
        Result r = driver::run(mode.echoes ? script : "", opts);
        ASSERT_FALSE(r.timed_out);
        const std::string out =
            mode.echoes ? driver::strip_echo(r.out, script, driver::prompt_of(dir.path())) : r.out;
        EXPECT_EQ(out, "caught\ngoes on\n");
        EXPECT_EQ(r.status, 128 + SIGINT);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
