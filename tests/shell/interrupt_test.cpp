// Ctrl-C at a terminal: whatever the line editor is in the middle of ends, and the next line
// typed runs exactly as typed; a built-in blocked writing where nobody reads is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;

namespace {

const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Interrupt : public shelltest::TerminalTest {
protected:
    // Ctrl-C, then a typed line: one fresh prompt, and the line runs exactly as typed.
    void cancel_then_echo(Pty &sh, const char *name) {
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect("^C\r\n" + prompt, 3000)) << name << ": " << sh.transcript();
        EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n") << name << ": " << sh.transcript();
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), 0) << name << ": " << sh.transcript();
        EXPECT_EQ(sh.transcript().find("Sanitizer"), std::string::npos) << name;
        EXPECT_EQ(sh.transcript().find("runtime error"), std::string::npos) << name;
    }
};

// Each state is entered by its keys and shown (or given a moment when it shows nothing);
// the history holds a line that must never run again.
TEST_F(Interrupt, EndsEveryEditingState) {
    for (int i = 0; i < 150; ++i)
        dir.write("f" + std::to_string(i), "");
    dir.write("vi.inputrc", "set editing-mode vi\n");
    struct Case {
        const char *name;
        const char *keys;
        const char *shown; // what the terminal shows once the state is entered, or ""
        const char *env;   // one more KEY=VALUE, or ""
        unsigned short rows;
    } const cases[] = {
        {"reverse search",
         "\x12"
         "DANG",
         "(reverse-i-search)", "", 24},
        {"forward search",
         "\x13"
         "DANG",
         "(i-search)", "", 24},
        {"completion question", "cat \t\t", "(y or n)", "", 24},
        {"completion pager", "cat \t\ty", "--More--", "", 8},
        // Readline shows "(arg: 1) " first, then draws the digit over the 1.
        {"numeric argument",
         "\x1b"
         "5",
         "5) ", "", 24},
        {"key prefix", "\x18", "", "", 24},
        {"quoted insert", "\x16", "", "", 24},
        {"vi command mode", "echo abc\x1b", "", "INPUTRC=vi.inputrc", 24},
        {"vi operator pending",
         "echo abc\x1b"
         "d",
         "", "INPUTRC=vi.inputrc", 24},
        {"half a character", "\xc3", "", "LANG=C.UTF-8", 24},
        {"typed text", "echo typed", "echo typed", "", 24},
    };
    for (const Case &c : cases) {
        Options o = opts;
        o.rows = c.rows;
        if (c.rows < 24)
            o.cols = 40; // narrow enough for the listing to need more than one page
        o.env = {"LANG=C"};
        o.flow_control = false; // Ctrl-S must reach Readline rather than stop the output
        if (c.env[0] != '\0')
            o.env.push_back(c.env);
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << ": " << sh.transcript();
        line(sh, "echo DANGER > victim");
        ASSERT_TRUE(dir.exists("victim"));
        ASSERT_EQ(unlink(dir.file("victim").c_str()), 0);
        ASSERT_TRUE(sh.wait_raw());
        sh.send(c.keys);
        if (c.shown[0] != '\0')
            ASSERT_TRUE(sh.expect(c.shown)) << c.name << ": " << sh.transcript();
        else
            sh.drain(200);
        // Quoted insert turns the terminal's signals off for its key, as Readline itself
        // does: that Ctrl-C is the character typed, and the next one cancels.
        if (c.keys == std::string("\x16")) {
            sh.send(kCtrlC);
            ASSERT_TRUE(sh.expect("^C")) << c.name << ": " << sh.transcript();
        }
        cancel_then_echo(sh, c.name);
        EXPECT_FALSE(dir.exists("victim")) << c.name << ": the history line ran";
    }
}

// What the terminal showed, without Readline's switches of bracketed paste (and the carriage
// returns that follow them).
std::string without_paste_switches(std::string text) {
    for (const std::string sw : {"\x1b[?2004l\r", "\x1b[?2004h"}) {
        for (size_t at = text.find(sw); at != std::string::npos; at = text.find(sw, at))
            text.erase(at, sw.size());
    }
    return text;
}

// A Ctrl-C runs no binding of the user's, whatever Readline was in the middle of: with C-g and
// C-x C-g bound (in the emacs or the vi-command keymap) to a macro that holds a newline, to
// kill-whole-line, vi-editing-mode, possible-completions, redraw-current-line, or made a prefix,
// each state is entered and left by Ctrl-C; then `echo M` runs as typed, in the mode the line
// was in (the prompt shows the mode), C-y yanks nothing, and the history holds typed lines only.
TEST_F(Interrupt, CtrlCRunsNoBindingOfTheUser) {
    for (int i = 0; i < 150; ++i)
        dir.write("f" + std::to_string(i), "");
    const char *const bindings[] = {
        "\"echo FED\\nleft\"",  "kill-whole-line",     "vi-editing-mode",
        "possible-completions", "redraw-current-line",
    };
    struct State {
        const char *name;
        const char *before; // keys typed first, and what they show once taken, or ""
        const char *before_shown;
        const char *keys; // the keys that enter the state, and what it shows, or ""
        const char *shown;
        bool vi; // a state of vi mode (else of emacs mode)
    } const states[] = {
        {"typed line", "", "", "echo abc", "echo abc", false},
        {"M-5", "", "",
         "\x1b"
         "5",
         "5) ", false},
        {"C-x", "", "", "\x18", "", false},
        {"C-r", "", "",
         "\x12"
         "ech",
         "(reverse-i-search)", false},
        {"completion question", "", "", "cat \t\t", "(y or n)", false},
        {"paste begun", "", "", "\x1b[200~echo pasted", "", false},
        {"typed line", "", "", "echo abc", "echo abc", true},
        {"vi count", "echo abc\x1b", "(cmd)", "2", "", true},
        {"count in a vi motion", "echo abc\x1b", "(cmd)", "d2", "", true},
        {"C-r", "", "",
         "\x12"
         "ech",
         "(reverse-i-search)", true},
        {"completion question", "", "", "cat \t\t", "(y or n)", true},
        {"paste begun", "", "", "\x1b[200~echo pasted", "", true},
    };
    std::vector<std::string> inputrcs;
    for (const char *keymap : {"emacs", "vi-command"}) {
        for (const char *what : bindings)
            inputrcs.push_back(std::string("set keymap ") + keymap + "\n\"\\C-g\": " + what +
                               "\n\"\\C-x\\C-g\": " + what + "\n");
        inputrcs.push_back(std::string("set keymap ") + keymap +
                           "\n\"\\C-gq\": \"echo FED\\n\"\n\"\\C-x\\C-gq\": \"echo FED\\n\"\n");
    }
    for (const std::string &bound : inputrcs) {
        for (const bool vi : {false, true}) {
            dir.write("inputrc", std::string("set show-mode-in-prompt on\n") +
                                     (vi ? "set editing-mode vi\n" : "") + bound);
            ASSERT_EQ(system(("rm -rf " + dir.file("state")).c_str()), 0);
            Options o = opts;
            o.env = {"TERM=xterm", "LANG=C", "INPUTRC=inputrc",
                     "XDG_STATE_HOME=" + dir.file("state")};
            o.flow_control = false;
            Pty sh(o);
            const std::string mode = vi ? "(ins)" : "@";
            const std::string where = bound + (vi ? " in vi mode" : " in emacs mode");
            ASSERT_TRUE(sh.expect(mode + prompt)) << where << ": " << sh.transcript();
            std::string typed;
            for (const State &st : states) {
                if (st.vi != vi)
                    continue;
                const std::string name = where + ", " + st.name;
                ASSERT_TRUE(sh.wait_raw()) << name;
                if (st.before[0] != '\0') {
                    sh.send(st.before);
                    ASSERT_TRUE(sh.expect(st.before_shown)) << name << ": " << sh.transcript();
                    ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid())) << name;
                }
                sh.send(st.keys);
                if (st.shown[0] != '\0') {
                    ASSERT_TRUE(sh.expect(st.shown)) << name << ": " << sh.transcript();
                }
                ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid())) << name;
                sh.send(kCtrlC);
                ASSERT_TRUE(sh.expect(mode + prompt, 3000)) << name << ": " << sh.transcript();
                // A vi count shows "(arg: 2)" in the prompt's place, and Readline's own care of
                // SIGINT, which clears its message, draws the line once more before the "^C".
                std::string shown = without_paste_switches(sh.before());
                if (st.before[0] != '\0' && shown.find('\n') == shown.size() - 1 &&
                    shown.starts_with("\r(") && shown.ends_with("echo ab^C\r\n"))
                    shown = "^C\r\n";
                EXPECT_EQ(shown, "^C\r\n") << name;
                ASSERT_TRUE(sh.wait_raw()) << name;
                sh.send("echo M\r");
                ASSERT_TRUE(sh.expect(mode + prompt)) << name << ": " << sh.transcript();
                EXPECT_EQ(without_paste_switches(sh.before()), "echo M\r\nM\r\n") << name;
                ASSERT_TRUE(sh.wait_raw()) << name;
                sh.send("\x19\r");
                ASSERT_TRUE(sh.expect(mode + prompt)) << name << ": " << sh.transcript();
                // An empty kill ring rings the bell.
                EXPECT_EQ(without_paste_switches(sh.before()), "\a\r\n") << name << ": yanked";
                typed += "echo M\n";
            }
            sh.send(kCtrlD);
            EXPECT_EQ(sh.wait_exit(), 2) << where << ": " << sh.transcript(); // the empty line's
            EXPECT_EQ(sh.transcript().find("FED"), std::string::npos) << where;
            EXPECT_EQ(sh.transcript().find("Sanitizer"), std::string::npos) << where;
            EXPECT_EQ(dir.read("state/tindrevel/history"), typed) << where;
        }
    }
}

// The same clean state for a here-document line: after Ctrl-C in a search started there, the
// line is dropped and the next typed line runs as typed.
TEST_F(Interrupt, EndsASearchInAHereDocumentLine) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    line(sh, "echo DANGER > victim");
    ASSERT_EQ(unlink(dir.file("victim").c_str()), 0);
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat << EOF\r");
    ASSERT_TRUE(sh.expect("EOF\r\n> ")) << sh.transcript();
    sh.send("\x12"
            "DANG");
    ASSERT_TRUE(sh.expect("(reverse-i-search)")) << sh.transcript();
    cancel_then_echo(sh, "here-document search");
    EXPECT_FALSE(dir.exists("victim"));
}

// A bracketed paste that ends with a newline: the Enter that runs it adds no empty line (which
// would show a second prompt and set the exit code to 2).
TEST_F(Interrupt, PasteEndingInANewlineRunsNoEmptyLine) {
    opts.env = {"TERM=xterm"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x1b[200~echo a\recho b\r\x1b[201~\r");
    ASSERT_TRUE(sh.expect(prompt + "echo b\r\nb\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.drain(300).find(prompt), std::string::npos) << sh.transcript();
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0);
}

// echo blocked writing about 1 MB into a FIFO whose reader never reads: Ctrl-C gives the write up,
// with the built-in's write-error message and its exit code, and the prompt is back.
TEST_F(Interrupt, FreesABuiltinBlockedWritingWhereNobodyReads) {
    const std::string fifo = dir.file("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    opts.env = {"BIG=" + std::string(120000, 'x')}; // one string of the environment's most
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    const std::string big = "echo $BIG $BIG $BIG $BIG $BIG $BIG $BIG $BIG > f";
    sh.send(big + "\r");
    ASSERT_TRUE(sh.expect(big + "\r\n")) << sh.transcript();
    sh.drain(300); // the pipe is full and echo waits
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect(prompt, 3000)) << sh.transcript();
    EXPECT_EQ(sh.before(), "^C\r\ntindrevel: echo: write error: Interrupted system call\r\n");
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n");
    sh.send(kCtrlD);
    // As after any other write error of the line's last built-in (echo into a full disk, say).
    EXPECT_EQ(sh.wait_exit(), 1);
    close(reader);
}

// The same with the shell's standard output on /dev/full: the newline the Ctrl-C handler writes
// there fails, and that failure is not taken for the built-in's (which was interrupted). The
// prompt goes into /dev/full too, so the test waits on the FIFO filling up and reads only
// standard error and what is written to /dev/tty.
TEST_F(Interrupt, AFailingWriteOfTheHandlerIsNoWriteErrorOfTheBuiltin) {
    const std::string fifo = dir.file("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    opts.env = {"BIG=" + std::string(120000, 'x')};
    opts.binary = "/bin/sh";
    opts.args = {"-c", "exec \"$0\" > /dev/full", driver::shell_path()};
    // Readline still sets the terminal up for each line (its echo goes into /dev/full).
    Pty sh(opts);
    sh.send("echo $BIG $BIG $BIG $BIG $BIG $BIG $BIG $BIG > f\r");
    // The state Ctrl-C must meet: the FIFO full, and the shell blocked in its write.
    int held = 0;
    const auto blocked = [&] {
        const long call = shelltest::blocked_call(sh.pid());
        if (call == -2)
            return true;
        return (call == SYS_write || call == SYS_writev) && ioctl(reader, FIONREAD, &held) == 0 &&
               held >= 65536;
    };
    ASSERT_TRUE(shelltest::eventually(blocked, 5000)) << "echo never blocked: " << sh.transcript();
    if (shelltest::blocked_call(sh.pid()) == -2)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    ASSERT_GE(held, 65536) << "echo never filled the FIFO: " << sh.transcript();
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect("tindrevel: echo: write error: Interrupted system call\r\n", 3000))
        << sh.transcript();
    sh.send("echo ok > /dev/tty\r");
    ASSERT_TRUE(sh.expect("ok\r\n", 3000)) << sh.transcript();
    // Typed between two lines, while the terminal is in the kernel's line mode, a Ctrl-D would
    // reach Readline as a NUL byte (the kernel's end-of-file mark): it waits for the next line.
    ASSERT_TRUE(sh.wait_raw()) << sh.transcript();
    sh.send(kCtrlD);
    // The interrupted write is the line's failure (echo ok > /dev/tty, a built-in, leaves the
    // code so).
    EXPECT_EQ(sh.wait_exit(), 1) << sh.transcript();
    EXPECT_EQ(sh.transcript().find("No space left"), std::string::npos) << sh.transcript();
    close(reader);
}

// A Ctrl-C that comes while Readline is busy with a key (here Ctrl-L's drawing of a long line,
// blocked because nobody reads the screen) is taken by Readline once the key is done, with its
// echo: "^C" shows once, and the line is abandoned.
TEST_F(Interrupt, ACtrlCTakenByReadlineAfterAKeyShowsOnce) {
    opts.env = {"TERM=xterm"}; // a terminal that takes a pasted block at once
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    bool readable = true;
    const bool stalled = shelltest::stall_in_drawing(sh, sh.pid(), readable);
    if (!readable)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    ASSERT_TRUE(stalled) << "the drawing never blocked";
    sh.send(kCtrlC);
    ASSERT_TRUE(
        shelltest::eventually([&] { return !shelltest::signal_pending(sh.pid(), SIGINT); }));
    ASSERT_TRUE(sh.expect("^C", 10000));
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript().substr(sh.transcript().size() - 300);
    EXPECT_EQ(sh.before().find("^C"), std::string::npos) << sh.before();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("echo ok\r");
    ASSERT_TRUE(sh.expect("echo ok\r\n"));
    ASSERT_TRUE(sh.expect(prompt));
    EXPECT_EQ(sh.before().find("a"), std::string::npos) << sh.before();
    EXPECT_NE(sh.before().find("ok\r\n"), std::string::npos) << sh.before();
    ASSERT_TRUE(sh.wait_raw());
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0);
}

// A Ctrl-C while a program runs gives up a write of the shell's that it meets, and no later
// one: at the next prompt, a drawing that a signal cuts short (a resize while the drawing of a
// long line waits for the screen) goes on, and so do the prompt and the echo of the next line.
TEST_F(Interrupt, ACtrlCWhileAProgramRanLeavesTheNextLinesOutputWhole) {
    opts.env = {"TERM=xterm"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat\r");
    ASSERT_TRUE(shelltest::eventually([&] { return shelltest::has_child(sh.pid()); }));
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    bool readable = true;
    const bool stalled = shelltest::stall_in_drawing(sh, sh.pid(), readable);
    if (!readable)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    ASSERT_TRUE(stalled) << "the drawing never blocked";
    sh.resize(30, 400);
    ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid()));
    sh.send("\x15"
            "echo ok\r"); // Ctrl-U empties the line first
    ASSERT_TRUE(sh.expect("echo ok\r\n")) << sh.transcript().substr(sh.transcript().size() - 300);
    ASSERT_TRUE(sh.expect("ok\r\n"));
    ASSERT_TRUE(sh.expect(prompt));
    ASSERT_TRUE(sh.wait_raw());
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 130); // cat's, which echo leaves as it is
}

// A resize at the completion pager draws the prompt and the line again on the pager's row; a
// Ctrl-C then keeps that row as drawn and shows ^C after it, as Readline's own echo would.
TEST_F(Interrupt, AResizeAtThePagerThenCtrlCKeepsTheRow) {
    for (int i = 0; i < 150; ++i)
        dir.write("f" + std::to_string(i), "");
    dir.write("g", ""); // no prefix common to all: the second Tab lists them
    for (const char *term : {"TERM=dumb", "TERM=xterm"}) {
        Options o = opts;
        o.rows = 8;
        o.cols = 40;
        o.env = {"LANG=C", term};
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("cat \t\ty");
        ASSERT_TRUE(sh.expect("--More--")) << sh.transcript();
        ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid()));
        sh.resize(8, 60);
        ASSERT_TRUE(sh.expect(prompt + "cat ")) << sh.transcript();
        ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid()));
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect("^C\r\n", 3000)) << sh.transcript();
        const std::string row = sh.before();
        const std::string drawn = prompt + "cat ";
        EXPECT_EQ(row.substr(row.size() >= drawn.size() ? row.size() - drawn.size() : 0), drawn)
            << term << ": " << row;
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        const std::string ran = line(sh, "echo ok");
        EXPECT_TRUE(ran.find("\nok\r\n") != std::string::npos ||
                    ran.find("\rok\r\n") != std::string::npos)
            << sh.transcript();
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
    }
}

// Ctrl-C while a typed line is prepared drops the whole line: nothing of it runs, nothing
// after it is read or opened, the exit code stays as the earlier segments' checks left it,
// and files already created stay.
TEST_F(Interrupt, WhileALineIsPreparedDropsTheWholeLine) {
    ASSERT_EQ(mkfifo(dir.file("ff").c_str(), 0644), 0);
    struct Case {
        const char *name;
        const char *line;
        const char *wait_for; // what shows once the shell waits
        bool heredoc;         // it waits for a here-document line (else in an open)
        int status;           // the exit code then
    } const cases[] = {
        {"here-document before a pipe", "cat << EOF | tee keep", "keep\r\n> ", true, 0},
        {"first of two here-documents", "cat << A | cat << B > never", "never\r\n> ", true, 0},
        {"a later segment's here-document", "cat < missing | cat << EOF | tee keep",
         "No such file or directory\r\n> ", true, 1},
        {"a FIFO without a writer", "echo made > made | cat < ff | tee keep", "keep\r\n", false, 0},
        {"a FIFO without a reader", "echo x > ff | cat << EOF | tee keep", "keep\r\n", false, 0},
    };
    for (const Case &c : cases) {
        dir.write("keep", "precious\n");
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send(std::string(c.line) + "\r");
        ASSERT_TRUE(sh.expect(c.wait_for)) << c.name << ": " << sh.transcript();
        if (c.heredoc) {
            ASSERT_TRUE(sh.wait_raw());
            sh.send("new\r");
            ASSERT_TRUE(sh.expect("new\r\n> ")) << c.name << ": " << sh.transcript();
        } else {
            sh.drain(300); // the open waits for the FIFO's other end
        }
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt, 3000)) << c.name << ": " << sh.transcript();
        EXPECT_EQ(sh.before(), "^C\r\n") << c.name;
        EXPECT_EQ(dir.read("keep"), "precious\n") << c.name;
        EXPECT_FALSE(dir.exists("never")) << c.name;
        EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n") << c.name;
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), c.status) << c.name;
        EXPECT_EQ(count_of(sh.transcript(), "\n> "), c.heredoc ? 2u : 0u)
            << c.name << ": a later here-document was asked for";
    }
    EXPECT_TRUE(dir.exists("made")); // created by its segment's check before Ctrl-C
}

// A line that Ctrl-C dropped while its here-document was read leaves nothing behind for the
// next line: a rejected line after it still has its here-document's body taken off the input,
// so that the body never runs as commands.
TEST_F(Interrupt, ARejectedLineAfterAnAbandonedHereDocumentStillTakesItsBody) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat << EOF\r");
    ASSERT_TRUE(sh.expect("EOF\r\n> ")) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect(prompt, 3000)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat << END |\r");
    ASSERT_TRUE(sh.expect("by a command or redirection\r\n> ", 3000)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("touch ran\r");
    ASSERT_TRUE(sh.expect("touch ran\r\n> ")) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("END\r");
    ASSERT_TRUE(sh.expect(prompt, 3000)) << sh.transcript();
    EXPECT_FALSE(dir.exists("ran"));
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n") << sh.transcript();
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 2) << sh.transcript();
}

} // namespace
