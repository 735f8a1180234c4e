// Failing system calls seen from outside: descriptors and processes running out, standard
// descriptors closed at start, here-document bodies of segments and lines that are dropped.
// Each failure is reported once, the line ends with exit code 1, and the next line runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

bool have_prlimit() {
    return access("/usr/bin/prlimit", X_OK) == 0;
}

// The shell started with at most `files` open descriptors (0, 1 and 2 among them), reading
// its input from a file, which needs no descriptor of its own, or from a pipe.
Ran run_limited(const TempDir &dir, const std::string &input, int files, bool piped = false) {
    dir.write("script", input);
    Options o;
    o.cwd = dir.path();
    o.binary = "/bin/sh";
    o.args = {"-c",
              piped ? "exec /usr/bin/prlimit --nofile=\"$1\" \"$2\""
                    : "exec /usr/bin/prlimit --nofile=\"$1\" \"$2\" < script",
              "sh", std::to_string(files), driver::shell_path()};
    Ran r;
    r.result = driver::run(piped ? input : "", o);
    r.out = driver::strip_echo(r.result.out, input, dir.path() + "$ ");
    EXPECT_FALSE(r.result.timed_out) << input.substr(0, 80);
    return r;
}

// What every case ends with: the next line runs, and $? (caught up by that line) is 1.
const std::string kAfter = "echo still-here\necho $?\n";

// Four descriptors leave room for no pipe, five for one: the first and the second pipe of a
// line fail. A here-document then cannot be handed over either: its body is still read off
// the input and never runs. A here-document that needs no descriptor beyond its store is read
// and used all the same. A script on a pipe leaves its
// programs as many descriptors as one on a file.
TEST(DescriptorLimit, PipesAndHereDocumentsFailAndTheShellGoesOn) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    struct Case {
        int files;
        std::string line;
        std::string out; // before still-here
        std::string err;
        std::string last; // what $? shows
    };
    const std::string no_pipe = "tindrevel: pipe: Too many open files\n";
    const Case cases[] = {
        {4, "echo a | cat", "", no_pipe, "1"},
        {5, "echo a | cat | cat", "", no_pipe, "1"},
        {5, "/bin/echo a | cat | cat", "", no_pipe, "1"},
        {4, "cat < in.txt << E\ntouch pwned\nE", "> > ", no_pipe, "1"},
        {4, "cat << E\ntouch pwned\nE", "> > touch pwned\n", "", "0"},
        {5, "echo a | cat", "a\n", "", "0"},
    };
    for (bool piped : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.files) + " files, " + (piped ? "pipe: " : "file: ") +
                         c.line);
            TempDir dir;
            dir.write("in.txt", "alpha\n");
            Ran r = run_limited(dir, c.line + "\n" + kAfter, c.files, piped);
            EXPECT_EQ(r.out, c.out + "still-here\n" + c.last + "\n");
            EXPECT_EQ(r.result.err, c.err);
            EXPECT_FALSE(dir.exists("pwned"));
        }
    }
}

// The ">" files of a segment stay open until all its checks are done, one descriptor per
// distinct file: any number of repeats fits, more distinct files than descriptors fail at the
// open that finds none, which names the limit, and then nothing has been emptied.
TEST(DescriptorLimit, OutputTargetsHeldUntilTheChecksAreDone) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    {
        TempDir dir;
        std::string line = "echo hi";
        for (int i = 0; i < 5000; ++i)
            line += " > f";
        Ran r = run_limited(dir, line + "\n" + kAfter, 1024);
        EXPECT_EQ(r.result.err, "");
        EXPECT_EQ(r.out, "still-here\n0\n");
        EXPECT_EQ(dir.read("f"), "hi\n");
    }
    TempDir dir;
    std::string line = "echo hi";
    for (int i = 0; i < 40; ++i) {
        dir.write("t" + std::to_string(i), "keep\n");
        line += " > t" + std::to_string(i);
    }
    Ran r = run_limited(dir, line + "\n" + kAfter, 16);
    EXPECT_EQ(r.out, "still-here\n1\n");
    const std::string &err = r.result.err;
    EXPECT_EQ(err.rfind("tindrevel: t", 0), 0u) << err;
    EXPECT_NE(err.find(": Too many open files\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(dir.read("t" + std::to_string(i)), "keep\n") << i;
}

// A redirection file that cannot be opened because the descriptors ran out is said to be so,
// never missing nor forbidden. The shell holds a different number of descriptors for each way
// the commands come (a text, a script file, a pipe), and not always more with a higher limit (a
// pipe is read through a copy only when there are descriptors for one), so every limit from
// the lowest the shell starts with up to one that fits the line is tried in each: every run
// either does the line or names the limit at the file where it ran out, with status 1.
TEST(DescriptorLimit, RedirectionFileBeyondTheLimitIsNamedAsSuch) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    struct Case {
        std::string line;
        std::string out; // what the line prints once it fits
    } const cases[] = {
        {"echo a > f1 > f2 > f3 > f4 > f5 > f6 > f7 > f8", ""},
        {"cat < f1", "in f1\n"},
    };
    for (const Case &c : cases) {
        int limited = 0; // runs that met the limit
        for (const char *mode : {"text", "file", "pipe"}) {
            bool fitted = false;
            for (int files = 4; files <= 16; ++files) {
                SCOPED_TRACE(c.line + ", " + mode + ", " + std::to_string(files) + " files");
                TempDir dir;
                dir.write("f1", "in f1\n");
                Ran r;
                if (std::string(mode) == "text") {
                    Options o;
                    o.cwd = dir.path();
                    o.binary = "/usr/bin/prlimit";
                    o.args = {"--nofile=" + std::to_string(files), driver::shell_path(), "-c",
                              c.line};
                    r.result = driver::run("", o);
                    r.out = r.result.out;
                } else {
                    r = run_limited(dir, c.line + "\n", files, std::string(mode) == "pipe");
                }
                const std::string &err = r.result.err;
                if (r.result.status == 0 && err.empty()) {
                    fitted = true;
                    EXPECT_EQ(r.out, c.out);
                    continue;
                }
                ++limited;
                EXPECT_EQ(r.result.status, 1);
                EXPECT_TRUE(err.starts_with("tindrevel: f") &&
                            err.ends_with(": Too many open files\n") &&
                            std::count(err.begin(), err.end(), '\n') == 1)
                    << err;
            }
            EXPECT_TRUE(fitted) << c.line << ", " << mode;
        }
        EXPECT_GT(limited, 0) << c.line << ": no limit was met";
    }
}

// Under an address-space limit that leaves room to read a 3 MB line but not for the
// formatter's copy of it (its operators are not set apart yet, so it needs one), the line is
// reported and dropped with exit code 1, and its here-document is still read off the input, not
// run. The limit is searched for, in the child, with the release build: the sanitizers reserve far
// more address space than any such limit allows.
TEST(MemoryLimit, LineTheFormatterCannotCopyIsReported) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || plain[0] == '\0')
        GTEST_SKIP() << "no release build known (TINDREVEL_PLAIN_BIN)";
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    // The line as typed needs the formatter's copy; the same line already formatted skips it
    // and fails where its words are split instead: the same message and exit code either way.
    for (const char *redirections : {" >xo2 <<E", " > xo2 << E"}) {
        SCOPED_TRACE(redirections);
        const std::string input = "echo " + std::string(3000000, 'b') + redirections +
                                  "\ntouch pwned\nE\necho next\necho $?\n";
        bool found = false;
        for (int mb = 4; mb <= 64 && !found; ++mb) {
            TempDir dir;
            Options o;
            o.cwd = dir.path();
            o.binary = "/usr/bin/prlimit";
            o.args = {"--as=" + std::to_string(mb * 1000000), plain};
            Result r = driver::run(input, o);
            const std::string out = driver::strip_echo(r.out, input, dir.path() + "$ ");
            found = r.err == "tindrevel: malloc failed\n" && out == "> > next\n1\n";
            if (found) {
                EXPECT_FALSE(dir.exists("xo2")) << mb << " MB";
                EXPECT_FALSE(dir.exists("pwned")) << mb << " MB";
                EXPECT_EQ(r.status, 1) << mb << " MB";
            }
        }
        EXPECT_TRUE(found) << "no limit made the line fail for memory while it could be read";
    }
}

// A line of a million characters under address-space limits from where the shell can just
// start to where the line fits: wherever memory runs out for it (reading it, splitting it,
// its output), that is said as memory, never as a write error, and the line leaves exit code 1,
// which $? shows from the command after the next on (it lags by one), and the shell ends with.
TEST(MemoryLimit, ALineWithoutMemoryLeavesOne) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || plain[0] == '\0')
        GTEST_SKIP() << "no release build known (TINDREVEL_PLAIN_BIN)";
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    const std::string input =
        "echo " + std::string(1000000, 'x') + " > /dev/null\necho a $?\necho b $?\n";
    int failing = 0;
    for (int kb = 3000; kb <= 9000; kb += 100) {
        TempDir dir;
        Options o;
        o.cwd = dir.path();
        o.binary = "/usr/bin/prlimit";
        o.args = {"--as=" + std::to_string(kb * 1000), plain};
        Result r = driver::run(input, o);
        if (r.err.find("error while loading shared libraries") != std::string::npos)
            continue; // too little even to start
        const std::string out = driver::strip_echo(r.out, input, dir.path() + "$ ");
        if (r.err.empty()) {
            EXPECT_EQ(out, "a 0\nb 0\n") << kb << " kB";
            EXPECT_EQ(r.status, 0) << kb << " kB";
            continue;
        }
        // Close to the floor the input's block or even the prompt fails too: each is said,
        // and without a prompt the shell ends there.
        ++failing;
        std::string said;
        while (said.size() < r.err.size())
            said += "tindrevel: malloc failed\n";
        EXPECT_EQ(r.err, said) << kb << " kB";
        EXPECT_TRUE(out == "a 0\nb 1\n" || out.empty()) << kb << " kB: " << out;
        EXPECT_EQ(r.status, 1) << kb << " kB";
    }
    EXPECT_GT(failing, 0) << "no limit made the line run out of memory";
}

// With no descriptor to spare, a built-in's output into a pipe still waits in the shell's
// memory; more than the pipe holds at first still arrives whole.
TEST(DescriptorLimit, BuiltinOutputLargerThanThePipeArrivesWhole) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    TempDir dir;
    const std::string input = "export V=" + std::string(70000, 'v') + "\nexport | wc -c\n" + kAfter;
    Ran plain = run_limited(dir, input, 1024);
    Ran limited = run_limited(dir, input, 5);
    EXPECT_EQ(limited.out, plain.out);
    EXPECT_EQ(limited.result.err, "");
    EXPECT_GT(std::stoul(plain.out), 70000u);
}

// Under a process limit for an ordinary user, no fork or only the first of a pipeline
// succeeds. The first failed fork of a line says so, once however many more fail (a writer
// child's among them), the line's programs already started are waited for, its exit code is
// 1, and the shell goes on; the next line that fails to fork says so again.
TEST(ProcessLimit, FailedForksAreReportedOnceALine) {
    if (getuid() != 0)
        GTEST_SKIP() << "switching to an ordinary user needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0 || !have_prlimit())
        GTEST_SKIP() << "no /usr/bin/setpriv or /usr/bin/prlimit (package util-linux)";
    struct Case {
        int processes; // the shell's own included
        std::string line;
        std::string out;
        int failures; // fork messages
    };
    std::string long_line = "/bin/echo a";
    for (int i = 0; i < 2000; ++i)
        long_line += " | cat";
    const Case cases[] = {
        {1, "false", "", 1},
        {1, "/bin/echo a | cat", "", 1},
        {2, "/bin/echo a | cat", "", 1},
        {2, "yes | cat", "", 1},
        {2, "yes | cat | cat", "", 1},
        {2, "/bin/echo a", "a\n", 0},
        {1, long_line, "", 1},
        {1, "false\nfalse | false\n/bin/echo a", "", 3},
        // More built-in output than the pipe can be made to hold (1 MiB) needs a writer
        // child: its loss is said, and the program after it that cannot start is not.
        {1, "export V=" + std::string(1100000, 'v') + "\nexport | cat", "", 1},
    };
    const std::string no_fork = "tindrevel: fork: Resource temporarily unavailable\n";
    // The limit counts every process of the real user: an ordinary user of this run's own (no
    // account needed), so that other tests' processes as nobody, or this test run twice at
    // once, never take the room a case allows.
    const std::string user = std::to_string(40000 + getpid() % 20000);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes: " + c.line.substr(0, 40));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        Options o;
        o.binary = "/usr/bin/setpriv";
        o.args = {"--reuid=" + user,
                  "--regid=" + user,
                  "--clear-groups",
                  "prlimit",
                  "--nproc=" + std::to_string(c.processes),
                  driver::shell_path()};
        // The leak checker needs a thread of its own at exit, which the limit refuses.
        o.env = {"ASAN_OPTIONS=detect_leaks=0"};
        Ran r = run_in(dir, c.line + "\n" + kAfter, o);
        std::string err;
        for (int i = 0; i < c.failures; ++i)
            err += no_fork;
        EXPECT_EQ(r.out, c.out + "still-here\n" + (c.failures > 0 ? "1" : "0") + "\n");
        EXPECT_EQ(r.result.err, err);
    }
}

// Started with 1 or 2 closed, the shell holds them on /dev/null: a file the user redirects to
// gets only what was sent to it, not the prompts, echoes or messages, and programs still
// find an open descriptor there. Started with 0 closed, it reads end of input.
TEST(ClosedAtStart, StandardDescriptorsNeverLandInTheUsersFiles) {
    struct Case {
        const char *redirect;
        const char *err; // what the shell's standard error shows
    };
    const Case cases[] = {
        {">&-", "tindrevel: nosuch: command not found\n"},
        {"2>&-", ""},
        {">&- 2>&-", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirect);
        TempDir dir;
        Options o;
        o.cwd = dir.path();
        o.binary = "/bin/sh";
        o.args = {"-c", "exec \"$0\" " + std::string(c.redirect), driver::shell_path()};
        // A program writing to an inherited 1 that were closed would fail.
        dir.write("probe.sh", "#!/bin/sh\nif /bin/echo x; then echo ok > ok.txt; fi\n", 0755);
        const std::string input = "echo hi > f1\necho builtin-out\nnosuch\n./probe.sh\n"
                                  "ls /proc/self/fd > fds\n";
        Result r = driver::run(input, o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(dir.read("f1"), "hi\n");
        EXPECT_EQ(dir.read("ok.txt"), "ok\n");
        EXPECT_EQ(dir.read("fds"), "0\n1\n2\n3\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
    }
    TempDir dir;
    Options o;
    o.cwd = dir.path();
    o.binary = "/bin/sh";
    o.args = {"-c", "exec \"$0\" <&-", driver::shell_path()};
    Result r = driver::run("echo never > f\n", o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(dir.exists("f"));
}

// A here-document's body is text: it is read off the input when its segment's input check
// fails (whichever redirection comes first) and when the syntax check rejects the whole line,
// and never runs as commands. The messages and statuses are those of the failure.
TEST(HereDocumentBodies, AreReadAndDroppedWithTheirSegmentOrLine) {
    const std::string body = "echo BODY-RAN\nEOF\n";
    struct Case {
        std::string line;
        std::string out; // before still-here
        std::string err;
        std::string last;
    };
    const std::string missing = "tindrevel: missing: No such file or directory\n";
    const std::string pipe_alone =
        "tindrevel: Pipe must be followed and preced by a command or redirection\n";
    const Case cases[] = {
        {"cat < missing << EOF", "> > ", missing, "1"},
        {"cat << EOF < missing", "> > ", missing, "1"},
        {"cat << EOF > sub", "> > ", "tindrevel: sub: Permission denied\n", "1"},
        {"cat << EOF |", "> > ", pipe_alone, "2"},
        {"| cat << \"EOF\"", "> > ", pipe_alone, "2"},
        {"cat<<EOF|", "> > ", pipe_alone, "2"},
        {"|cat<<E\"O\"'F'>out", "> > ", pipe_alone, "2"},
        {"cat < missing << EOF | cat << EOF", "> > > > echo SECOND-RAN\n", missing, "0"},
        // The expanded name "<a" is looked at again, as an operator whose target is "<<":
        // that "<<" is an operator all the same, as when the check passes.
        {"export X='<a'\ncat < $X << EOF < missing", "> > ", missing, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        dir.write("<a", "");
        std::string input = c.line + "\n" + body;
        if (c.line.find("| cat << EOF") != std::string::npos)
            input += "echo SECOND-RAN\nEOF\n";
        Ran r = run_in(dir, input + kAfter);
        EXPECT_EQ(r.out, c.out + "still-here\n" + c.last + "\n");
        EXPECT_EQ(r.result.err, c.err);
    }
}

// Each pipe is made just before its writer is handled, so a line of 2000 programs never holds
// more than a few descriptors at a time.
TEST(LongPipeline, TwoThousandCats) {
    struct rlimit procs;
    if (getrlimit(RLIMIT_NPROC, &procs) == 0 && procs.rlim_cur != RLIM_INFINITY &&
        procs.rlim_cur < 4000)
        GTEST_SKIP() << "the process limit is below 4000";
    TempDir dir;
    std::string line = "echo x";
    for (int i = 0; i < 2000; ++i)
        line += " | cat";
    Options o;
    o.timeout_ms = 120000;
    Ran r = run_in(dir, line + "\n" + kAfter, o);
    EXPECT_EQ(r.out, "x\nstill-here\n0\n");
    EXPECT_EQ(r.result.err, "");
}

} // namespace
