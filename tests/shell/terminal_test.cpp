// A session at a terminal, seen from outside: Ctrl-C while the shell waits to open a FIFO, a
// program that stops itself, and a window resized while a program runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;
using shelltest::blocked_call;
using shelltest::eventually;
using shelltest::proc_text;

namespace {

const std::string kCtrlA = "\x01";
const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";

class Terminal : public shelltest::TerminalTest {};

// The shell itself waits in the open, for the FIFO's other end; Ctrl-C ends that wait at
// once and drops the whole line, without a message: no command of it runs.
TEST_F(Terminal, CtrlCEndsTheWaitToOpenAFifo) {
    const std::string fifo = dir.file("ff");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const char *const lines[] = {"cat < ff", "echo x > ff", "echo x >> ff | echo after",
                                 "echo before | echo x >> ff"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    if (blocked_call(sh.pid()) == -2)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    for (const char *const text : lines) {
        ASSERT_TRUE(sh.wait_raw());
        sh.send(std::string(text) + "\r");
        ASSERT_TRUE(sh.expect(std::string(text) + "\r\n")) << sh.transcript();
        ASSERT_TRUE(eventually([&] { return blocked_call(sh.pid()) == SYS_openat; }))
            << "the shell does not wait in the open: " << proc_text(sh.pid(), "syscall");
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt, 1000)) << text << ": " << sh.transcript();
        EXPECT_EQ(sh.before(), "^C\r\n") << text;
        // Nothing holds either end of the FIFO any more: a writer finds no reader, and a
        // reader finds no writer (end of file at once, not "no data yet").
        errno = 0;
        EXPECT_EQ(open(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1) << text;
        EXPECT_EQ(errno, ENXIO) << text;
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_NE(reader, -1);
        char byte;
        EXPECT_EQ(read(reader, &byte, 1), 0) << text;
        close(reader);
    }
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n");
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0); // dropped lines change no exit code
}

// A program stopped by SIGSTOP is continued without a word, alone and in a pipeline behind a
// program that never ends by itself; the exit code stays the last program's.
TEST_F(Terminal, ProgramThatStopsItselfIsContinued) {
    dir.write("stopper", "#!/bin/sh\nkill -STOP $$\necho resumed\nexit 3\n", 0755);
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, "./stopper"), "./stopper\r\nresumed\r\n");
    EXPECT_EQ(line(sh, "yes | ./stopper"), "yes | ./stopper\r\nresumed\r\n");
    EXPECT_EQ(line(sh, "./stopper | cat"), "./stopper | cat\r\nresumed\r\n");
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0); // cat's status
}

// The drawing of a line longer than the window, after Ctrl-A and a key: a session resized
// while a program ran must draw exactly as one started at the new size.
TEST_F(Terminal, ResizeWhileAProgramRunsIsFollowed) {
    opts.env = {"TERM=xterm-256color"};
    const std::string text = "echo " + std::string(120, 'w');
    auto edit = [&](Pty &sh) {
        EXPECT_TRUE(sh.wait_raw());
        sh.send(text);
        // Until Readline has drawn it all: the terminal stays quiet for a while.
        while (!sh.drain(100).empty()) {
        }
        sh.send(kCtrlA + "X\r");
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        return sh.before();
    };

    Options narrow = opts;
    narrow.cols = 40;
    Pty fresh(narrow);
    ASSERT_TRUE(fresh.expect(prompt)) << fresh.transcript();
    const std::string want = edit(fresh);

    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("sleep 1\r");
    ASSERT_TRUE(eventually([&] { return shelltest::has_child(sh.pid()); }))
        << "sleep never started";
    sh.resize(24, 40);
    ASSERT_TRUE(sh.expect(prompt, 5000)) << sh.transcript();
    EXPECT_EQ(edit(sh), want);
    EXPECT_NE(want.find("Xecho: command not found"), std::string::npos) << want;
}

} // namespace
