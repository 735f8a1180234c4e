// How the shell reads its input, seen from outside: a script on a file, a pipe or a FIFO is
// shared with the programs it starts, its bytes are taken literally, a long line is read
// whole; at a terminal, pasted blocks are run line by line and here-document lines go
// through the line editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::Result;
using driver::TempDir;

namespace {

// "{P}" stands for the prompt in the expected texts.
std::string with_prompt(std::string text, const std::string &prompt) {
    for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}", at)) {
        text.replace(at, 3, prompt);
        at += prompt.size();
    }
    return text;
}

// How the script reaches the shell. The second part of a script is only written once the
// file "got" is not empty, so that a program started by the first part cannot read it from
// a pipe. After the shell has ended, its status and what it left of the input are shown.
enum class Form { file, pipe, fifo };

const char *form_name(Form form) {
    return form == Form::file ? "file" : form == Form::pipe ? "pipe" : "fifo";
}

Result run_form(const TempDir &dir, Form form, const std::string &first,
                const std::string &second) {
    dir.write("first", first);
    dir.write("second", second);
    dir.write("whole", first + second);
    const std::string feed =
        second.empty() ? "cat first"
                       : "{ cat first; while [ ! -s got ]; do sleep 0.01; done; cat second; }";
    const std::string shell = "{ \"$1\"; echo \"status $?\"; cat; }";
    std::string script;
    if (form == Form::file)
        script = shell + " < whole";
    else if (form == Form::pipe)
        script = feed + " | " + shell;
    else
        script = "mkfifo fifo && { " + feed + " > fifo & " + shell + " < fifo; }";
    Options opts;
    opts.cwd = dir.path();
    opts.binary = "/bin/sh";
    opts.args = {"-c", script, "sh", driver::shell_path()};
    return driver::run("", opts);
}

TEST(SharedInput, ProgramsReadTheLinesAfterTheirOwn) {
    struct Case {
        const char *name;
        const char *first;
        const char *second;
        const char *out; // prompts and echoes of the lines the shell ran taken out
        const char *err;
    } const cases[] = {
        {"a program after a left-out first segment reads end of input, not the script",
         "cat < missing | cat\necho hello\n", "", "hello\n{P}status 0\n",
         "tindrevel: missing: No such file or directory\n"},
        {"so the script's later lines still run",
         "cat < missing.txt | wc -l\necho two\necho three\n", "", "0\ntwo\nthree\n{P}status 0\n",
         "tindrevel: missing.txt: No such file or directory\n"},
        {"head takes one line and the shell goes on with the one after it",
         "head -n 1 > got\nsecond\n", "cat got\necho after\n", "second\nafter\n{P}status 0\n", ""},
        {"a reader of part of a line leaves the rest of it to the shell",
         "dd bs=1 count=3 status=none > got\nabcecho rest\n", "cat got\n",
         "{P}echo rest\nrest\nabc{P}status 0\n", ""},
        {"a here-document's delimiter is the last line it takes",
         "cat << E\nbody\nE\nhead -n 1 > got\nnext line\n", "cat got\n",
         "> > body\nnext line\n{P}status 0\n", ""},
        {"what follows exit is left for the next reader", "echo one\nexit 3\nleft over\n", "",
         "one\nstatus 3\nleft over\n", ""},
    };
    for (Form form : {Form::file, Form::pipe, Form::fifo}) {
        for (const Case &c : cases) {
            TempDir dir;
            const std::string prompt = driver::prompt_of(dir.path());
            Result r = run_form(dir, form, c.first, c.second);
            ASSERT_FALSE(r.timed_out) << form_name(form) << ": " << c.name;
            const std::string input = std::string(c.first) + c.second;
            EXPECT_EQ(driver::strip_echo(r.out, input, prompt), with_prompt(c.out, prompt))
                << form_name(form) << ": " << c.name;
            EXPECT_EQ(r.err, c.err) << form_name(form) << ": " << c.name;
        }
    }
}

// Whatever the locale: a line ends at a newline only, every other byte is the line's own
// (NUL bytes are dropped), and each line shows after its prompt exactly as read.
TEST(ScriptInput, BytesAreTakenLiterally) {
    struct Case {
        const char *name;
        std::string input;
        std::string out; // the whole of standard output
    } const cases[] = {
        {"editing keys are ordinary bytes",
         "echo a\x01"
         "b\x15"
         "c\n",
         "{P}echo a\x01"
         "b\x15"
         "c\na\x01"
         "b\x15"
         "c\n{P}"},
        {"a carriage return does not end the line", "echo a\rb\n", "{P}echo a\rb\na\rb\n{P}"},
        {"a CRLF script finds its here-document's delimiter",
         "cat << E\r\nx\r\nE\r\necho after\r\n",
         "{P}cat << E\r\n> > x\r\n{P}echo after\r\nafter\r\n{P}"},
        {"invalid UTF-8 stays in the line", "touch caf\xe9 na\xefve\n/bin/ls\n",
         "{P}touch caf\xe9 na\xefve\n{P}/bin/ls\ncaf\xe9\nna\xefve\n{P}"},
        {"NUL bytes are dropped from command and here-document lines",
         std::string("echo a\0b\ncat << E\nline1\0hidden\nE\n", 33),
         "{P}echo ab\nab\n{P}cat << E\n> > line1hidden\n{P}"},
        {"a last line without a newline runs", "echo last", "{P}echo last\nlast\n{P}"},
        {"a long line shows whole", "echo " + std::string(300, 'x') + "\n",
         "{P}echo " + std::string(300, 'x') + "\n" + std::string(300, 'x') + "\n{P}"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Options opts;
        opts.cwd = dir.path();
        opts.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
        Result r = driver::run(c.input, opts);
        ASSERT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.out, with_prompt(c.out, driver::prompt_of(dir.path()))) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(ScriptInput, ALineOfFourMegabytesIsReadWhole) {
    TempDir dir;
    const std::string line = "export A=" + std::string(4 << 20, 'v');
    Options opts;
    opts.cwd = dir.path();
    Result r = driver::run(line + "\necho done\n", opts);
    ASSERT_FALSE(r.timed_out);
    const std::string prompt = driver::prompt_of(dir.path());
    EXPECT_TRUE(r.out == prompt + line + "\n" + prompt + "echo done\ndone\n" + prompt)
        << r.out.size();
    EXPECT_EQ(r.err, "");
}

// The sanitizers reserve more address space than the limit allows, so the plain build runs.
TEST(ScriptInput, ALineTooLargeForMemoryIsReportedAndSkipped) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || *plain == '\0')
        GTEST_SKIP() << "TINDREVEL_PLAIN_BIN is not set";
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "prlimit is not installed";
    TempDir dir;
    Options opts;
    opts.cwd = dir.path();
    opts.binary = "/bin/sh";
    opts.timeout_ms = 60000;
    opts.args = {"-c",
                 "{ head -c 300000000 /dev/zero | tr '\\0' x; printf '\\necho after\\n'; } | "
                 "prlimit --as=200000000 \"$1\"",
                 "sh", plain};
    Result r = driver::run("", opts);
    ASSERT_FALSE(r.timed_out);
    const std::string prompt = driver::prompt_of(dir.path());
    EXPECT_EQ(r.out, prompt + "echo after\nafter\n" + prompt);
    EXPECT_EQ(r.err, "tindrevel: malloc failed\n");
    EXPECT_EQ(r.status, 1);
}

// A script whose read fails has not ended: the failure is said once and the status is not 0.
// A directory on standard input opens and seeks, then every read fails with EISDIR; the
// memory of the shell's own process opens too, and reading its first page fails with EIO.
TEST(ScriptInput, AReadThatFailsIsReportedNotTakenForTheEnd) {
    struct Case {
        const char *name;
        const char *script;
        const char *out;
        const char *err;
    } const cases[] = {
        {"a directory on standard input", "\"$1\" < .", "{P}", "tindrevel: read: Is a directory\n"},
        {"a script file that cannot be read", "\"$1\" /proc/self/mem", "",
         "tindrevel: read: Input/output error\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Options opts;
        opts.cwd = dir.path();
        opts.binary = "/bin/sh";
        opts.args = {"-c", c.script, "sh", driver::shell_path()};
        Result r = driver::run("", opts);
        ASSERT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.out, with_prompt(c.out, driver::prompt_of(dir.path()))) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// Under a terminal: lines typed or pasted in one go reach whoever asks for the next line.
class TerminalInput : public shelltest::TerminalTest {
protected:
    // Readline's bracketed paste, as a terminal emulator sends a pasted text.
    static std::string pasted(const std::string &text) {
        return "\x1b[200~" + text + "\x1b[201~";
    }
};

TEST_F(TerminalInput, APastedHereDocumentIsReadLineByLine) {
    const std::string block = "cat << EOF\rline one\rline two\rEOF\recho after";
    struct Case {
        const char *name;
        const char *term;
        bool bracketed;
    } const cases[] = {
        {"raw bytes", "dumb", false},
        {"bracketed paste", "xterm", true},
    };
    for (const Case &c : cases) {
        Options o = opts;
        o.env = {std::string("TERM=") + c.term};
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send(c.bracketed ? pasted(block) + "\r" : block + "\r");
        ASSERT_TRUE(sh.expect("> EOF\r\nline one\r\nline two\r\n")) << c.name << sh.transcript();
        ASSERT_TRUE(sh.expect("after\r\n")) << c.name << sh.transcript();
        ASSERT_TRUE(sh.expect(prompt)) << c.name << sh.transcript();
        sh.send("\x04");
        EXPECT_EQ(sh.wait_exit(), 0) << c.name;
    }
}

TEST_F(TerminalInput, PastedCommandLinesRunOneByOneAndEnterTheHistoryOneByOne) {
    opts.env = {"TERM=xterm"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send(pasted("echo a\recho b") + "\r");
    // Readline ends bracketed-paste mode with a carriage return before the output.
    ASSERT_TRUE(sh.expect("\ra\r\n" + prompt + "echo b\r\nb\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    // Two steps back in the history is the first pasted line on its own.
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x1b[A\x1b[A\r");
    ASSERT_TRUE(sh.expect("\ra\r\n")) << sh.transcript();
    EXPECT_EQ(sh.before().find("\rb\r\n"), std::string::npos) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

// A command after a left-out first segment reads end of input, not the terminal: wc counts
// nothing and the next prompt comes at once.
TEST_F(TerminalInput, ACommandAfterALeftOutFirstSegmentDoesNotReadTheTerminal) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(
        line(sh, "cat < missing.txt | wc -l"),
        "cat < missing.txt | wc -l\r\ntindrevel: missing.txt: No such file or directory\r\n0\r\n");
    EXPECT_EQ(line(sh, "echo two"), "echo two\r\ntwo\r\n");
    EXPECT_EQ(line(sh, "echo three"), "echo three\r\nthree\r\n");
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

TEST_F(TerminalInput, OneCtrlDOnAnEmptyHereDocumentLineEndsIt) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat << EOF\r");
    ASSERT_TRUE(sh.expect("EOF\r\n> ")) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("typed\r");
    ASSERT_TRUE(sh.expect("typed\r\n> ")) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x04");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "typed\r\n");
    ASSERT_TRUE(sh.wait_raw());
    sh.send("echo next\r");
    ASSERT_TRUE(sh.expect("next\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

} // namespace
