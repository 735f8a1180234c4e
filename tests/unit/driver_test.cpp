// The whole-shell test driver, checked against ordinary programs: what a shell test relies
// on (complete outputs, the child's start-up state, deadlines, echo removal) must hold
// before any shell is judged with it.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"

using driver::Options;
using driver::Pty;
using driver::Result;
using driver::TempDir;

namespace {

Options program(const std::string &binary, std::vector<std::string> args) {
    Options o;
    o.binary = binary;
    o.args = std::move(args);
    return o;
}

TEST(DriverRun, CollectsBothOutputsAndTheStatus) {
    Result r = driver::run("", program("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}));
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);

    EXPECT_EQ(driver::run("", program("/bin/sh", {"-c", "kill -TERM $$"})).status, 128 + 15);
    Result missing = driver::run("", program("/nonexistent/prog", {}));
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("/nonexistent/prog"), std::string::npos);
}

// Beyond a pipe's capacity on every stream at once: a driver that drains one stream at a time
// or writes all input before reading would hang here.
TEST(DriverRun, MovesLargeDataOnAllStreamsAtOnce) {
    std::string input;
    for (int i = 0; input.size() < 1000000; ++i)
        input += "line " + std::to_string(i) + "\n";
    Result r = driver::run(input, program("/bin/sh", {"-c", "tee /dev/stderr"}));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == input) << r.out.size() << " of " << input.size();
    EXPECT_TRUE(r.err == input) << r.err.size() << " of " << input.size();

    // A program that ends without reading its input: the driver survives the broken pipe.
    Result early = driver::run(input, program("/bin/sh", {"-c", "exit 4"}));
    EXPECT_EQ(early.status, 4);
}

// The child starts clean whatever state the test process is in.
TEST(DriverRun, ChildGetsDefaultSignalsAndOnlyStandardDescriptors) {
    struct sigaction ign {};
    struct sigaction old_pipe {};
    struct sigaction old_int {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    sigaction(SIGINT, &ign, &old_int);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGQUIT);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    int leaked = open("/dev/null", O_RDONLY); // no close-on-exec

    Result sig =
        driver::run("", program("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
    Result fds = driver::run("", program("/bin/ls", {"/proc/self/fd"}));

    close(leaked);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(sig.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(fds.out, "0\n1\n2\n3\n"); // 3: the directory ls reads
}

TEST(DriverRun, TimeoutEndsTheProgramAndWhatItStarted) {
    Options slow = program("/bin/sh", {"-c", "sleep 30"});
    slow.timeout_ms = 300;
    Result r = driver::run("", slow);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 128 + SIGKILL);

    // A program left running with the outputs open does not hold the result back.
    Result left = driver::run("", program("/bin/sh", {"-c", "echo x; sleep 30 & exit 5"}));
    EXPECT_FALSE(left.timed_out);
    EXPECT_EQ(left.status, 5);
    EXPECT_EQ(left.out, "x\n");
}

TEST(DriverRun, EnvironmentAndWorkingDirectory) {
    Result def = driver::run("", program("/usr/bin/env", {}));
    for (const std::string &entry : driver::default_env())
        EXPECT_NE(def.out.find(entry + "\n"), std::string::npos) << entry;
    EXPECT_NE(def.out.find("TERM=dumb\nINPUTRC=/dev/null\n"), std::string::npos);

    Options edited = program("/usr/bin/env", {});
    edited.env = {"TERM=xterm", "HOME", "EXTRA=a=b"};
    Result e = driver::run("", edited);
    EXPECT_NE(e.out.find("TERM=xterm\n"), std::string::npos);
    EXPECT_EQ(e.out.find("TERM=dumb"), std::string::npos);
    EXPECT_EQ(e.out.find("HOME="), std::string::npos);
    EXPECT_NE(e.out.find("EXTRA=a=b\n"), std::string::npos);

    Options bare = program("/usr/bin/env", {});
    bare.inherit_default_env = false;
    bare.env = {"ONLY=1"};
    EXPECT_EQ(driver::run("", bare).out, "ONLY=1\n");

    TempDir dir;
    Options in_dir = program("/bin/pwd", {});
    in_dir.cwd = dir.path();
    EXPECT_EQ(driver::run("", in_dir).out, dir.path() + "\n");
}

TEST(DriverTempDir, FilesAndCompleteRemoval) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        EXPECT_EQ(path[0], '/');
        dir.write("a/b/script", "#!/bin/sh\n", 0755);
        dir.write("plain", "text", 0400);
        EXPECT_EQ(dir.read("a/b/script"), "#!/bin/sh\n");
        EXPECT_EQ(dir.read("missing"), "");
        EXPECT_TRUE(dir.exists("plain"));
        EXPECT_FALSE(dir.exists("missing"));
        struct stat st {};
        ASSERT_EQ(stat(dir.file("a/b/script").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(stat(dir.file("plain").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0400u);
        // Directories a test locked: no rights at all, and read-only with content.
        ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0700), 0);
        dir.write("locked/inner/f", "x");
        chmod(dir.file("locked/inner").c_str(), 0500);
        chmod(dir.file("locked").c_str(), 0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// Outputs as Readline writes them on a pipe, taken on this machine (readline 8.2).
TEST(DriverStripEcho, RemovesExactlyTheEchoes) {
    const std::string p = "/d$ ";
    const std::string long_line = "echo 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,"
                                  "21,22,23,24,25,26,27,28,29,30";
    struct Case {
        const char *what;
        std::string out, input, want;
    } cases[] = {
        {"empty input: only the last prompt", p, "", ""},
        {"lines and their output", p + "echo a\na\n" + p + "\n" + p, "echo a\n\n", "a\n"},
        {"output without a newline before the next prompt", p + "printf x\nx" + p, "printf x\n",
         "x"},
        {"last line without a newline", p + "echo a\na\n" + p, "echo a", "a\n"},
        {"exit: no last prompt, later lines never read", p + "exit\n", "exit\necho b\n", ""},
        {"here-document lines are read by the shell, not Readline",
         p + "cat << E\n> > hi\n" + p + "E\n" + p, "cat << E\nhi\nE\nE\n", "> > hi\n"},
        {"prompt text inside a program's output stays", p + "echo '/d$ '\n/d$ \n" + p,
         "echo '/d$ '\n", "/d$ \n"},
        {"bytes above 0x7f as octal in the C locale", p + "echo caf\\303\\251\ncaf\xc3\xa9\n" + p,
         "echo caf\xc3\xa9\n", "caf\xc3\xa9\n"},
        {"long line scrolled under TERM=dumb", p + "echo 1,2\r<,28,29,30\nok\n" + p,
         long_line + "\n", "ok\n"},
        {"scrolled from the start, the prompt's end in view",
         p + "\r<" + (p + long_line).substr(2) + "\nok\n" + p, long_line + "\n", "ok\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(driver::strip_echo(c.out, c.input, p), c.want) << c.what;

    // What is not an echo of the line sent is left for the test to see.
    EXPECT_EQ(driver::strip_echo(p + "echo b\n", "echo a\n", p), p + "echo b\n");
    EXPECT_EQ(driver::strip_echo(p + "echo 1\r<,29,30\n", "echo 1,2,29,30\n", p),
              p + "echo 1\r<,29,30\n"); // too short to have been scrolled
}

TEST(DriverPty, TypesReadsAndWaits) {
    Pty sh(program("/bin/sh", {}));
    sh.send("stty size; echo $TERM; trap '' INT; echo mark\r");
    EXPECT_TRUE(sh.expect("24 500\r\ndumb\r\n")) << sh.transcript();
    EXPECT_TRUE(sh.expect("mark\r\n")) << sh.transcript();
    EXPECT_FALSE(sh.expect("never shown", 200));
    EXPECT_FALSE(sh.wait_raw(50)); // sh reads whole lines: canonical mode
    sh.send("stty -icanon; echo raw\r");
    EXPECT_TRUE(sh.expect("raw\r\n")) << sh.transcript();
    EXPECT_TRUE(sh.wait_raw(1000));
    sh.send("exit 6\r");
    EXPECT_EQ(sh.wait_exit(), 6);
    EXPECT_EQ(sh.drain(50).find("mark"), std::string::npos); // consumed before

    Pty cat(program("/bin/cat", {}));
    cat.send("hello\r");
    EXPECT_TRUE(cat.expect("hello\r\nhello\r\n")) << cat.transcript(); // echo, then cat
    cat.send("\x04");
    EXPECT_EQ(cat.wait_exit(), 0);
}

TEST(DriverPty, DestructorEndsAProgramThatIgnoresInput) {
    int pid = 0;
    {
        Pty sleeper(program("/bin/sleep", {"30"}));
        pid = sleeper.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(sleeper.wait_exit(100), -1);
    }
    EXPECT_NE(kill(pid, 0), 0); // reaped, not left behind
}

} // namespace
