// The executor seen from outside: pipelines of programs and built-ins, exit statuses, the
// state programs start in, large built-in output into pipes, and Ctrl-C while a program runs.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Result;
using driver::TempDir;
using shelltest::Ran;
using shelltest::run_in;

namespace {

// A writer that never ends feeding a reader that exits: the writer meets a broken pipe even
// when the shell itself was started with SIGPIPE (and SIGINT, SIGQUIT) ignored. Started with
// SIGCHLD ignored, the shell still gets its programs' statuses. SIGXFSZ, which the shell
// ignores for itself, is at its default in programs too.
TEST(Pipeline, EndlessWriterEndsWithItsReader) {
    TempDir dir;
    Ran plain = run_in(dir, "yes | head -1\n");
    EXPECT_EQ(plain.out, "y\n");
    EXPECT_EQ(plain.result.err, "");

    Options ignoring;
    ignoring.binary = "/usr/bin/env";
    ignoring.args = {"--ignore-signal=PIPE", "--ignore-signal=INT",  "--ignore-signal=QUIT",
                     "--ignore-signal=CHLD", "--ignore-signal=XFSZ", driver::shell_path()};
    const std::string input =
        "yes | head -1\ngrep -e SigBlk -e SigIgn /proc/self/status\nfalse\necho $?\n";
    Ran r = run_in(dir, input, ignoring);
    EXPECT_EQ(r.out, "y\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n0\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 1);
}

// Only 0, 1 and 2 reach a program (ls adds the one it opens to read the directory), whatever
// pipes and redirection files the line holds around it.
TEST(Pipeline, ProgramsInheritOnlyTheStandardDescriptors) {
    TempDir dir;
    dir.write("in.txt", "x\n");
    const std::string fds = "0\n1\n2\n3\n";
    struct Case {
        const char *line;
        const char *file; // where ls's listing ends up; empty: standard output
    };
    const Case cases[] = {
        {"ls /proc/self/fd\n", ""},
        {"cat < in.txt | ls /proc/self/fd < in.txt | cat\n", ""},
        {"echo a | ls /proc/self/fd | cat > out.txt\n", "out.txt"},
        {"ls /proc/self/fd > out2.txt | cat < in.txt | cat << EOF\nEOF\n", "out2.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Ran r = run_in(dir, c.line);
        if (*c.file == '\0') {
            EXPECT_EQ(r.out, fds);
        } else {
            EXPECT_EQ(dir.read(c.file), fds);
        }
        EXPECT_EQ(r.result.err, "");
    }
}

TEST(Pipeline, BuiltinFeedsAProgram) {
    TempDir dir;
    dir.write("in.txt", "two\n");
    Ran r = run_in(dir, "echo abc | tr a-c x-z\npwd | cat\necho -n one | cat - in.txt\n");
    EXPECT_EQ(r.out, "xyz\n" + dir.path() + "\nonetwo\n");
}

// A command that is not found is not started; its neighbours run: the one after it reads end
// of input at once, the one before it writes into a pipe nobody reads.
TEST(Pipeline, CommandNotFoundInTheMiddle) {
    TempDir dir;
    Ran r = run_in(dir, "echo hi | nosuchcmd | wc -c\nyes | nosuchcmd | cat\necho after\n");
    EXPECT_EQ(r.out, "0\nafter\n");
    EXPECT_EQ(r.result.err, "tindrevel: nosuchcmd: command not found\n"
                            "tindrevel: nosuchcmd: command not found\n");
    EXPECT_EQ(r.result.status, 0);
}

// cd anywhere in a pipeline changes the shell's own directory; unset receives its own name.
TEST(Builtins, RunInTheShellInsidePipelines) {
    TempDir dir;
    ASSERT_EQ(system(("mkdir " + dir.file("sub")).c_str()), 0);
    Options opts;
    opts.cwd = dir.path();
    Result r = driver::run("echo x | cd sub | cat\npwd > where.txt\n", opts);
    EXPECT_EQ(dir.read("sub/where.txt"), dir.file("sub") + "\n");
    EXPECT_EQ(r.err, "");

    Ran u = run_in(dir, "export unset=gone A=kept\nunset\necho $unset $A\n"
                        "export B=1 | unset B\necho x$B\n");
    EXPECT_EQ(u.out, "kept\nx\n");
}

// cd with no word goes to HOME as the shell's own store holds it.
TEST(Builtins, CdWithoutAWordUsesTheStoredHome) {
    TempDir dir;
    ASSERT_EQ(system(("mkdir " + dir.file("h") + " " + dir.file("h2")).c_str()), 0);
    Options opts;
    opts.cwd = dir.path();
    opts.env = {"HOME=" + dir.file("h")};
    Result r = driver::run(
        "cd\npwd > at.txt\nexport HOME=" + dir.file("h2") + "\ncd\npwd > at.txt\n", opts);
    EXPECT_EQ(dir.read("h/at.txt"), dir.file("h") + "\n");
    EXPECT_EQ(dir.read("h2/at.txt"), dir.file("h2") + "\n");
    EXPECT_EQ(r.err, "");

    for (const char *home : {"HOME", "HOME="}) {
        SCOPED_TRACE(home);
        Options no_home;
        no_home.env = {home};
        Ran n = run_in(dir, "cd\npwd\n", no_home);
        EXPECT_EQ(n.result.err, "cd: HOME not set");
        EXPECT_EQ(n.out, dir.path() + "\n");
        EXPECT_EQ(n.result.status, 0);
    }
}

// A name that comes several times in the environment the shell starts with is one variable,
// with the last value: programs get one copy, and unset removes it.
TEST(Builtins, RepeatedNameAtStartIsOneVariable) {
    TempDir dir;
    Options opts;
    opts.env_as_given = true;
    opts.env = {"A=first", "A=second", "B=b", "A=third"};
    Ran r = run_in(dir,
                   "/usr/bin/env | grep ^A=\necho $A\nunset A\n/usr/bin/env | grep -c ^A=\n"
                   "echo [$A\n/usr/bin/env | grep ^B=\n",
                   opts);
    EXPECT_EQ(r.out, "A=third\nthird\n0\n[\nB=b\n");
    EXPECT_EQ(r.result.err, "");
}

// Under a stack limit of 24 KiB, where bash still works, pipelines run: built-ins whose output
// waits for its reader (handed on by a writer child past the pipe's size), programs, pwd. The
// release build is tried too, when the tests know it.
TEST(LowLimits, SmallStackRunsPipelines) {
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    std::vector<std::string> shells = {driver::shell_path()};
    if (const char *plain = getenv("TINDREVEL_PLAIN_BIN"); plain != nullptr && plain[0] != '\0')
        shells.push_back(plain);
    const std::string big(200000, 'b');
    for (const std::string &shell : shells) {
        SCOPED_TRACE(shell);
        TempDir dir;
        Options opts;
        opts.binary = "/usr/bin/prlimit";
        opts.args = {"--stack=24576", shell};
        Ran r = run_in(
            dir, "echo hi | cat\n/bin/echo x | cat\npwd | cat\necho " + big + " | cat > big.txt\n",
            opts);
        EXPECT_EQ(r.out, "hi\nx\n" + dir.path() + "\n");
        EXPECT_EQ(r.result.err, "");
        EXPECT_EQ(r.result.status, 0);
        EXPECT_EQ(dir.read("big.txt"), big + "\n");
    }
}

// $? shows the exit code as it stood when the previous command was handled; built-ins other
// than exit leave the code alone, and a failed lookup's 127 comes after the line, as a
// program's status does.
TEST(ExitCode, LagsByOneCommandAndBuiltinsLeaveIt) {
    TempDir dir;
    struct Case {
        const char *input;
        const char *out;
    };
    const Case cases[] = {
        {"false\necho $?\necho $?\n", "0\n1\n"},
        {"false\ntrue\ncd nowhere\necho $?\necho $?\n", "0\n0\n"},
        {"false\nnosuch\necho $?\n", "1\n"},
        {"nosuch\necho $?\necho $?\n", "0\n127\n"},
        {"true\nexport 1x\nunset 1y\necho $?\n", "bash: export: `1x': not a valid identifier\n"
                                                 "bash: unset: `1y': not a valid identifier0\n"},
        {"true | false\nfalse | true\necho $?\necho $?\n", "1\n0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run_in(dir, c.input).out, c.out);
    }
}

// The exit table, seen as the shell's process status.
TEST(ExitCode, ExitEndsTheShellWithItsStatus) {
    TempDir dir;
    struct Case {
        const char *words;
        int status;
        const char *err;
    };
    const Case cases[] = {
        {"", 0, ""},
        {" 43", 43, ""},
        {" +7", 7, ""},
        {" -1", 255, ""},
        {" 256", 0, ""},
        {" 257", 1, ""},
        {" -256", 0, ""},
        {" 000043", 43, ""},
        {" 2147483647", 255, ""},
        {" 2147483648", 2, "tindrevel: exit 2147483648: numeric argument required"},
        {" -2147483648", 2, "tindrevel: exit -2147483648: numeric argument required"},
        {" 12abc", 1, "tindrevel: exit 12abc: numeric argument required"},
        {" -", 1, "tindrevel: exit -: numeric argument required"},
        {" abc 5", 1, "tindrevel: exit abc: numeric argument required"},
        {" 5 abc", 1, "tindrevel: exit too many arguments"},
        {" 99999999999 5", 1, "tindrevel: exit too many arguments"},
        {" 99999999999x", 2, "tindrevel: exit 99999999999x: numeric argument required"},
        {" $NOPE", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        Ran r = run_in(dir, std::string("false\nexit") + c.words + "\necho not reached\n");
        EXPECT_EQ(r.result.status, c.status);
        EXPECT_EQ(r.result.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// exit as the second command: the shell ends once the first is started, without waiting.
TEST(ExitCode, ExitInAPipelineDoesNotWaitForTheCommandsBeforeIt) {
    TempDir dir;
    dir.write("slow.sh", "#!/bin/sh\nsleep 3\ntouch " + dir.file("done") + "\n", 0755);
    Ran r = run_in(dir, "./slow.sh | exit 3\necho not reached\n");
    EXPECT_EQ(r.result.status, 3);
    EXPECT_FALSE(dir.exists("done"));
    EXPECT_EQ(r.out, "");
}

// A program ended by a signal: 128 plus the signal. A program that cannot be executed says
// why from its child and ends with 126 when its file exists, 127 when it does not; the shell
// goes on. A directory is never taken for a program in the PATH search. A file the kernel
// does not take for a program runs as a script, unless it looks like a binary of another
// format (see the command-line tests for scripts).
TEST(ExitCode, SignalsAndFailedExecs) {
    TempDir dir;
    dir.write("term.sh", "#!/bin/sh\nkill -TERM $$\n", 0755);
    dir.write("junk",
              "\x7f"
              "ELF not really\n",
              0755);
    dir.write("noshebang", "echo ran\n", 0755);
    // A NUL byte in the first line: data, never run as commands.
    dir.write("nulline", std::string("echo\0ran\necho ran\n", 18), 0755);
    dir.write("prog", "#!/bin/sh\necho ran\n", 0755);
    dir.write("later/tool", "#!/bin/sh\necho later-tool\n", 0755);
    ASSERT_EQ(system(("mkdir -p " + dir.file("bin/adir") + " " + dir.file("bin/tool") + " " +
                      dir.file("sub"))
                         .c_str()),
              0);

    Ran sig = run_in(dir, "./term.sh\necho $?\necho $?\n");
    EXPECT_EQ(sig.out, "0\n143\n");

    // One argument longer than the kernel takes for a single string (128 KiB).
    const std::string huge = "/bin/echo " + std::string(200000, 'x');
    struct Case {
        std::string input;
        const char *out; // NULL: not compared (cd moves the prompt)
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"./sub", "", "tindrevel: ./sub: Is a directory\n", 126},
        {".", "", "tindrevel: .: Is a directory\n", 126},
        {"./junk", "", "tindrevel: ./junk: cannot execute binary file\n", 126},
        {"./noshebang", "ran\n", "", 0},
        {"./nulline", "", "tindrevel: ./nulline: cannot execute binary file\n", 126},
        {huge, "", "tindrevel: /bin/echo: Argument list too long\n", 126},
        {"cd sub | ./prog", NULL, "tindrevel: ./prog: No such file or directory\n", 127},
        {"adir", "", "tindrevel: adir: command not found\n", 127},
        {"tool", "later-tool\n", "", 0},
        {"./prog | cat", "ran\n", "", 0},
    };
    Options opts;
    opts.env = {"PATH=" + dir.file("bin") + ":" + dir.file("later") + ":/usr/bin:/bin"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        Ran r = run_in(dir, c.input + "\n", opts);
        if (c.out != NULL) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.result.err, c.err);
        EXPECT_EQ(r.result.status, c.status);
    }
}

// A built-in's output beyond what a pipe holds reaches the reader whole, a reader that stops
// early or is not started at all does not hang the shell, and no writer is left behind.
TEST(LargeBuiltinOutput, ReachesTheReaderWithoutBlockingTheShell) {
    TempDir dir;
    // Sixteen values of 64 KiB: a single environment string may not exceed 128 KiB.
    Options opts;
    std::string words;
    // No value made only of "n": echo would take it for an option.
    const std::string letters = "bcdefghijklmopqr";
    for (int i = 1; i <= 16; ++i) {
        opts.env.push_back("V" + std::to_string(i) + "=" + std::string(65536, letters[i - 1]));
        words += " $V" + std::to_string(i);
    }
    const std::string big = "echo" + words;
    const std::string expected_size = std::to_string(16 * 65536 + 15 + 1) + "\n";
    dir.write("children.sh", shelltest::kZombieCount, 0755);

    struct Case {
        std::string line;
        std::string out;
    };
    const Case cases[] = {
        {big + " | wc -c", expected_size},
        {big + " | cat | wc -c", expected_size},
        {big + " | head -c 10", std::string(10, 'b')},
        {big + " | nosuch", ""},
        {big + " | echo small", "small\n"},
        {big + " > big.txt | wc -c", "0\n"},
    };
    // Under a file-size limit (which binds memory files, not the shell's memory) the same must
    // hold.
    const bool have_prlimit = access("/usr/bin/prlimit", X_OK) == 0;
    for (bool limit : {false, true}) {
        if (limit && !have_prlimit)
            continue;
        for (const Case &c : cases) {
            // A file the user names is bound by the limit; that case is for the hand-over alone.
            if (limit && c.line.find("big.txt") != std::string::npos)
                continue;
            SCOPED_TRACE(c.line.substr(0, 60) + (limit ? " (file-size limit)" : ""));
            Options o = opts;
            if (limit) {
                o.binary = "/usr/bin/prlimit";
                o.args = {"--fsize=1024", driver::shell_path()};
            }
            Ran r = run_in(dir, c.line + "\n./children.sh\necho end\n", o);
            EXPECT_EQ(r.out, c.out + "0\nend\n");
            EXPECT_EQ(r.result.status, 0);
        }
    }
    EXPECT_EQ(dir.read("big.txt").size(), 16u * 65536 + 16);
}

// Ctrl-C while a program runs ends the program; the shell shows exactly one prompt after it
// and the exit code becomes 128 + SIGINT.
TEST(Interrupt, CtrlCDuringAProgramGivesOnePrompt) {
    TempDir dir;
    Options opts;
    opts.cwd = dir.path();
    driver::Pty sh(opts);
    const std::string prompt = dir.path() + "$ ";
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("sleep 5\r");
    ASSERT_TRUE(sh.expect("sleep 5\r\n")) << sh.transcript();
    ASSERT_TRUE(shelltest::eventually([&] { return shelltest::has_child(sh.pid()); }))
        << "sleep never started";
    sh.send("\x03");
    ASSERT_TRUE(sh.expect(prompt, 3000)) << sh.transcript();
    std::string after = sh.drain(700);
    EXPECT_EQ(after.find(prompt), std::string::npos) << sh.transcript();
    sh.send("echo $?\r");
    sh.send("echo $?\r");
    EXPECT_TRUE(sh.expect("130\r\n")) << sh.transcript();
    sh.send("exit\r");
    EXPECT_EQ(sh.wait_exit(), 0);
}

} // namespace
