// Output seen from outside: shells appending to one file at once, writes that fail after the
// file was opened, built-ins writing into pipes whose reader is gone, and the texts the shell
// keeps for a later reader under a file-size limit.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// The shell started under RLIMIT_FSIZE of `bytes` (set by prlimit in the child just before
// the shell), with SIGXFSZ at its default or ignored as the shell inherits it.
Options limited(size_t bytes, bool ignore_xfsz) {
    Options o;
    o.binary = "/usr/bin/env";
    o.args = {"prlimit", "--fsize=" + std::to_string(bytes), driver::shell_path()};
    if (ignore_xfsz)
        o.args.insert(o.args.begin(), "--ignore-signal=XFSZ");
    return o;
}

bool have_prlimit() {
    return access("/usr/bin/prlimit", X_OK) == 0;
}

// Several shells append thousands of lines to one file at once with >>: every line of echo and
// every message of export arrives whole, none is lost.
TEST(ConcurrentAppends, NoLineIsTornOrLost) {
    TempDir dir;
    constexpr int kShells = 4;
    constexpr int kEchoes = 2000;
    constexpr int kMessages = 1000;
    std::vector<std::string> scripts(kShells);
    std::map<std::string, int> want;
    for (int s = 0; s < kShells; ++s) {
        const std::string word(40, static_cast<char>('a' + s));
        const std::string bad = std::to_string(s) + "x=" + word;
        std::string &script = scripts[s];
        for (int i = 0; i < kEchoes; ++i) {
            script += "echo " + word + " >> log\n";
            if (i % 2 == 0)
                script += "export " + bad + " >> log\n";
        }
        want[word] = kEchoes;
        want["bash: export: `" + bad + "': not a valid identifier"] = kMessages;
    }
    std::vector<Ran> runs(kShells);
    std::vector<std::thread> shells;
    for (int s = 0; s < kShells; ++s)
        shells.emplace_back([&, s] { runs[s] = run_in(dir, scripts[s]); });
    for (std::thread &t : shells)
        t.join();
    for (const Ran &r : runs) {
        EXPECT_EQ(r.result.err, "");
        EXPECT_EQ(r.result.status, 0);
    }
    std::map<std::string, int> got;
    std::istringstream log(dir.read("log"));
    for (std::string line; std::getline(log, line);)
        got[line]++;
    EXPECT_EQ(got, want);
}

// A write that fails after the file was opened (here: past a file-size limit of 10 bytes) gets
// one message per built-in, however many writes it made; the shell goes on, and the exit code
// is 1 (the built-ins after it leave it so). SIGXFSZ does not end the shell whether it came in
// ignored or not.
TEST(WriteFailure, OneMessagePerBuiltinAndTheShellGoesOn) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    TempDir dir;
    struct Case {
        const char *line;
        const char *name;
    };
    const Case cases[] = {
        {"echo hello world this is longer than ten bytes > f", "echo"},
        {"pwd > f", "pwd"}, // the test directory's path is longer than ten bytes
        {"export > f", "export"},
        {"env > f", "env"},
        {"export 1a 2b 3c 4d > f", "export"},
    };
    for (bool ignore : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.line) + (ignore ? " (SIGXFSZ ignored)" : ""));
            Ran r =
                run_in(dir, std::string(c.line) + "\necho $?\necho next\n", limited(10, ignore));
            EXPECT_EQ(r.result.err,
                      std::string("tindrevel: ") + c.name + ": write error: File too large\n");
            EXPECT_EQ(r.out, "1\nnext\n");
            EXPECT_EQ(r.result.status, 1);
            EXPECT_EQ(dir.read("f").size(), 10u);
        }
    }
    // The file is still refused when it is opened, with the device's own reason.
    Ran full = run_in(dir, "echo x > /dev/full\necho next\n");
    EXPECT_EQ(full.result.err, "tindrevel: /dev/full: No space left on device\n");
    EXPECT_EQ(full.out, "next\n");
}

// A caller sees a built-in's lost output in the shell's status, as with bash and dash:
// `tindrevel -c TEXT > /dev/full` ends with 1 when the line's last command is a built-in
// whose output (its messages on that descriptor included) could not be written, after any
// program of the line was waited for. A built-in earlier in a pipeline is no line's output:
// the commands after it decide; cd's own failure leaves the code as it was; and a reader that
// went away (SIGPIPE ignored, so that the write fails with EPIPE) lost nothing.
TEST(WriteFailure, ALastBuiltinsLostOutputFailsTheLine) {
    TempDir dir;
    struct Case {
        const char *text;
        const char *err; // its message, "" for none
        int status;
    };
    const Case cases[] = {
        {"echo hi", "tindrevel: echo: write error: No space left on device\n", 1},
        {"pwd", "tindrevel: pwd: write error: No space left on device\n", 1},
        {"env", "tindrevel: env: write error: No space left on device\n", 1},
        {"export", "tindrevel: export: write error: No space left on device\n", 1},
        {"export 1a", "tindrevel: export: write error: No space left on device\n", 1},
        {"/bin/sleep 0.2 | echo hi", "tindrevel: echo: write error: No space left on device\n", 1},
        {"/bin/false | echo hi", "tindrevel: echo: write error: No space left on device\n", 1},
        {"echo hi | /bin/true", "", 0},
        {"echo hi\n/bin/true", "tindrevel: echo: write error: No space left on device\n", 0},
        {"cd /nowhere", "No suck file or directory", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Options full;
        full.cwd = dir.path();
        full.binary = "/bin/sh";
        full.args = {"-c", "exec \"$0\" -c \"$1\" > /dev/full", driver::shell_path(), c.text};
        const Result r = driver::run("", full);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    // Earlier in a pipeline (its file past a file-size limit of 10 bytes), the commands after
    // it decide: a program its status, a built-in the code as it was.
    if (have_prlimit()) {
        for (const char *line : {"pwd > f | /bin/true", "pwd > f | echo x"}) {
            SCOPED_TRACE(line);
            Ran r = run_in(dir, std::string(line) + "\n", limited(10, true));
            EXPECT_EQ(r.result.err, "tindrevel: pwd: write error: File too large\n");
            EXPECT_EQ(r.result.status, 0);
        }
    }
    // A pipe whose reader has gone: the shell's output simply ends there.
    Options gone;
    gone.cwd = dir.path();
    gone.binary = "/bin/bash";
    gone.args = {"-c",
                 "trap '' PIPE; \"$0\" -c '/bin/sleep 0.2 | echo hi' | /bin/true; "
                 "exit ${PIPESTATUS[0]}",
                 driver::shell_path()};
    const Result piped = driver::run("", gone);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.status, 0);
}

// A built-in into a pipe whose reader exits at once ends cleanly every time, small or large,
// with SIGPIPE as the shell found it or ignored. What repeating it can reveal is a descriptor or
// a child kept per line: under a low descriptor limit a leaked descriptor a line runs the limit
// out within the run, and no ended child may be left unreaped at its end.
TEST(VanishedReader, BuiltinIntoTrueEndsCleanly) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    TempDir dir;
    dir.write("children.sh", shelltest::kZombieCount, 0755);
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += "echo x | true\n";
    script += "./children.sh\necho done\n";
    Options few;
    few.binary = "/usr/bin/prlimit";
    few.args = {"--nofile=32", driver::shell_path()};
    Ran r = run_in(dir, script, few);
    EXPECT_EQ(r.out, "0\ndone\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 0);

    const std::string big = "export A=" + std::string(60000, 'b') + "\necho $A $A $A | true\n";
    Options ignoring;
    ignoring.binary = "/usr/bin/env";
    ignoring.args = {"--ignore-signal=PIPE", driver::shell_path()};
    for (const Options &o : {Options{}, ignoring}) {
        Ran b = run_in(dir, big + big + "echo done\n", o);
        EXPECT_EQ(b.out, "done\n");
        EXPECT_EQ(b.result.err, "");
    }
}

// Under a file-size limit of one block the texts the shell keeps still arrive whole: a
// built-in's 3000 bytes into wc, a 96000-byte here-document, 1 MiB of echo into wc; the shell
// goes on after each, with SIGXFSZ at its default or ignored.
TEST(FileSizeLimit, KeptTextsArriveWhole) {
    if (!have_prlimit())
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    TempDir dir;
    // The first line, then `lines` lines of `width` bytes (newline included), then EOF.
    auto heredoc_of = [](const std::string &first, int lines, size_t width) {
        std::string h = first + "\n";
        for (int i = 0; i < lines; ++i)
            h += std::string(width - 1, static_cast<char>('a' + i % 26)) + "\n";
        return h + "EOF\n";
    };
    dir.write("children.sh", shelltest::kZombieCount, 0755);
    std::string mebibyte = "export A=" + std::string(1023, 'z') + "\necho";
    for (int i = 0; i < 1024; ++i)
        mebibyte += " $A";
    mebibyte += " | wc -c\n";
    // A here-document shows its prompt "> " before each of its lines and its delimiter.
    auto prompts = [](int n) {
        std::string p;
        for (int i = 0; i < n; ++i)
            p += "> ";
        return p;
    };
    struct Case {
        std::string line;
        std::string out;
    };
    // 2 MiB is more than a pipe can be made to hold: a writer process hands it over, and is
    // reaped whether its reader takes it all, stops early or never reads.
    const Case cases[] = {
        {"echo " + std::string(3000, 'q') + " | wc -c\n", "3001\n"},
        {heredoc_of("cat << EOF | wc -c", 1000, 96), prompts(1001) + "96000\n"},
        {"cat << EOF\nsmall\nEOF\n", prompts(2) + "small\n"},
        {mebibyte, "1048576\n"},
        {heredoc_of("wc -c << EOF", 2048, 1024), prompts(2049) + "2097152\n"},
        {heredoc_of("head -c 3 << EOF", 2048, 1024), prompts(2049) + "aaa"},
        {heredoc_of("true << EOF", 2048, 1024), prompts(2049)},
    };
    for (bool ignore : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.line.substr(0, 40) + (ignore ? " (SIGXFSZ ignored)" : ""));
            Ran r = run_in(dir, c.line + "./children.sh\necho after\n", limited(1024, ignore));
            EXPECT_EQ(r.out, c.out + "0\nafter\n");
            EXPECT_EQ(r.result.err, "");
            EXPECT_EQ(r.result.status, 0);
        }
    }
}

} // namespace
