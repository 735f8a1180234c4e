// The line editor at a terminal, seen from outside: keys act as in Readline itself (searches
// then arrows, macros of several lines), Ctrl-C ends a paste cut short, Ctrl-D ending a
// here-document leaves nothing behind, Ctrl-\ draws a long line again, Ctrl-Z then fg, and
// SIGTERM or SIGHUP at the prompt leave the terminal as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;

namespace {

const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";

class Editor : public shelltest::TerminalTest {
protected:
    // Ends the session and checks that nothing went wrong in it.
    void finish(Pty &sh, int status = 0) {
        ASSERT_TRUE(sh.wait_raw()) << sh.transcript();
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), status) << sh.transcript();
        EXPECT_EQ(sh.transcript().find("Sanitizer"), std::string::npos) << sh.transcript();
        EXPECT_EQ(sh.transcript().find("runtime error"), std::string::npos) << sh.transcript();
    }
};

// A terminal sends ESC [200~ before a pasted text and ESC [201~ after it; Ctrl-C in between
// drops the text and reads nothing past it, also when the text fills Readline's paste buffer
// exactly (64 bytes, then 128), where a paste ended by a failed read leaves it unterminated.
TEST_F(Editor, CtrlCEndsAPasteCutShort) {
    opts.env = {"TERM=xterm"};
    for (const size_t size : {10, 64, 128}) {
        const std::string text = "echo " + std::string(size - 5, 'h');
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("\x1b[200~" + text);
        // Readline shows nothing of a paste until its end: it has read all once it waits.
        ASSERT_TRUE(shelltest::done_drawing(sh, sh.pid())) << size;
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect("^C")) << size << ": " << sh.transcript();
        ASSERT_TRUE(sh.expect(prompt)) << size << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("echo ok\r");
        ASSERT_TRUE(sh.expect("echo ok\r\n")) << size << ": " << sh.transcript();
        ASSERT_TRUE(sh.expect(prompt)) << size << ": " << sh.transcript();
        EXPECT_NE(sh.before().find("ok\r\n"), std::string::npos) << size << ": " << sh.transcript();
        finish(sh);
        EXPECT_EQ(sh.transcript().find("hhhhh"), std::string::npos)
            << size << ": " << sh.transcript();
    }
}

// Keys that come in the same moment as a Ctrl-C were typed after it: they begin the next line,
// none is lost with the abandoned one, and the Ctrl-C is shown once. Keys typed before it go
// with the abandoned line, also when all come in one write (the terminal drops those it had
// not handed out when it sends the signal).
TEST_F(Editor, KeysRightAfterCtrlCBeginTheNextLine) {
    for (const char *start : {"", "cat << E\r"})
        for (const bool one_write : {false, true}) {
            Pty sh(opts);
            ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
            ASSERT_TRUE(sh.wait_raw());
            if (start[0] != '\0') {
                sh.send(start);
                ASSERT_TRUE(sh.expect("> ")) << sh.transcript();
                ASSERT_TRUE(sh.wait_raw());
            }
            if (one_write) {
                sh.send("abc" + kCtrlC + "echo M1\r");
            } else {
                sh.send("abc");
                ASSERT_TRUE(sh.expect("abc")) << sh.transcript();
                sh.send(kCtrlC + "echo M1\r");
            }
            ASSERT_TRUE(sh.expect("\r\nM1\r\n")) << start << one_write << sh.transcript();
            EXPECT_EQ(sh.transcript().find("^C^C"), std::string::npos) << sh.transcript();
            EXPECT_EQ(sh.transcript().find("command not found"), std::string::npos)
                << sh.transcript();
            EXPECT_EQ(sh.transcript().find("abcecho"), std::string::npos) << sh.transcript();
            ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
            finish(sh);
        }
}

// A paste and the keys typed after it, all at once: the shell takes its own line and nothing
// past it, and the line's program reads the rest. (The rest came while Readline had the
// terminal's carriage-return mapping off, so the program's line ends with C-j.)
TEST_F(Editor, APasteTakesNothingPastItsLine) {
    opts.env = {"TERM=xterm"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x1b[200~head -n 1\x1b[201~\rhello\n");
    ASSERT_TRUE(sh.expect("head -n 1")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_NE(sh.before().find("\rhello\r\n"), std::string::npos) << sh.transcript();
    EXPECT_NE(line(sh, "echo ok").find("\rok\r\n"), std::string::npos) << sh.transcript();
    EXPECT_EQ(sh.transcript().find("command not found"), std::string::npos) << sh.transcript();
    finish(sh);
}

// After an incremental search, a key that ends it acts as well, as in a plain readline()
// loop of the same library (the lines below are what that loop gets).
TEST_F(Editor, AKeyThatEndsASearchActsAsWell) {
    opts.env = {"XDG_STATE_HOME=" + dir.file("state")};
    struct Case {
        const char *name;
        const char *key;
        const char *out; // what the edited line prints
    } const cases[] = {
        {"Left", "\x1b[D", "alphaX beta1 gamma"},
        {"Right", "\x1b[C", "alpha bXeta1 gamma"},
        {"Home", "\x1b[H", "tindrevel: Xecho: command not found"},
        {"End", "\x1b[F", "alpha beta1 gammaX"},
        {"M-f",
         "\x1b"
         "f",
         "alpha beta1X gamma"},
        {"Up", "\x1b[A", "firstX"},
    };
    for (const Case &c : cases) {
        dir.write("state/tindrevel/history", "echo first\necho alpha beta1 gamma\necho last\n");
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("\x12"
                "beta1");
        ASSERT_TRUE(sh.expect("1': echo alpha beta1 gamma")) << c.name << ": " << sh.transcript();
        sh.send(std::string(c.key) + "X\r");
        EXPECT_TRUE(sh.expect(std::string("\r\n") + c.out + "\r\n" + prompt))
            << c.name << ": " << sh.transcript();
        finish(sh, c.out[0] == 't' ? 127 : 0); // "tindrevel: ...: command not found"
    }
}

// A keyboard macro whose text holds newlines hands out each of its lines in turn; Ctrl-C while
// one of them runs drops the rest.
TEST_F(Editor, AMacroOfTwoLinesRunsBoth) {
    dir.write("macro.inputrc", "\"\\C-xm\": \"echo one\\necho two\\n\"\n"
                               "\"\\C-xc\": \"cat\\necho never\\n\"\n");
    opts.env = {"INPUTRC=macro.inputrc"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x18m");
    ASSERT_TRUE(sh.expect("echo one\r\none\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt + "echo two\r\ntwo\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x18"
            "c");
    ASSERT_TRUE(sh.expect("cat\r\n")) << sh.transcript();
    ASSERT_TRUE(shelltest::eventually([&] { return shelltest::has_child(sh.pid()); }));
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.drain(300).find("never"), std::string::npos) << sh.transcript();
    finish(sh, 130); // cat's status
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

// Once a here-document was ended by Ctrl-D, later commands and Ctrl-C show no empty line.
TEST_F(Editor, CtrlDEndingAHereDocumentLeavesNoTrace) {
    for (const char *term : {"TERM=dumb", "TERM=xterm"}) {
        opts.env = {term};
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << term << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("cat << E\r");
        ASSERT_TRUE(sh.expect("> ")) << term << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send(kCtrlD);
        ASSERT_TRUE(sh.expect(prompt)) << term << ": " << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("echo one\r");
        ASSERT_TRUE(sh.expect("echo one\r\n")) << term << ": " << sh.transcript();
        ASSERT_TRUE(sh.expect(prompt)) << term << ": " << sh.transcript();
        EXPECT_EQ(without_paste_switches(sh.before()), "one\r\n") << term << ": " << sh.before();
        ASSERT_TRUE(sh.wait_raw());
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt)) << term << ": " << sh.transcript();
        EXPECT_EQ(without_paste_switches(sh.before()), "^C\r\n") << term << ": " << sh.before();
        finish(sh);
    }
}

// The same when Readline takes the Ctrl-Z itself, between two keys (here once the drawing of a
// long line that nobody read is done): back from fg, the prompt and the line are drawn again.
TEST_F(Editor, CtrlZTakenByReadlineAfterAKeyDrawsTheLineAgain) {
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed";
    opts.binary = "/bin/bash";
    opts.args = {"--norc", "--noprofile", "-i"};
    opts.env = {"PS1=outer$ ", "TERM=xterm"};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
    sh.send(driver::shell_path() + "\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    int shell = 0;
    ASSERT_TRUE(shelltest::eventually([&] {
        shell = std::atoi(
            shelltest::proc_text(sh.pid(), "task/" + std::to_string(sh.pid()) + "/children")
                .c_str());
        return shell > 0;
    }));
    bool readable = true;
    const bool stalled = shelltest::stall_in_drawing(sh, shell, readable);
    if (!readable)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read here";
    ASSERT_TRUE(stalled) << "the drawing never blocked";
    sh.send("\x1a");
    ASSERT_TRUE(sh.expect("Stopped", 10000))
        << sh.transcript().substr(sh.transcript().size() - 300);
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
    sh.send("fg\r");
    ASSERT_TRUE(sh.expect("fg\r\n")) << sh.transcript();
    // The pasted text is drawn as Readline's active region, each character between escapes.
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript().substr(sh.transcript().size() - 300);
    ASSERT_TRUE(sh.expect("a")) << sh.transcript().substr(sh.transcript().size() - 300);
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x15"
            "exit 4\r"); // Ctrl-U empties the line
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript().substr(sh.transcript().size() - 300);
    sh.send("exit $?\r");
    EXPECT_EQ(sh.wait_exit(), 4) << sh.transcript().substr(sh.transcript().size() - 300);
}

// Ctrl-Z at the prompt of a shell started from bash, then fg: the prompt and the text typed
// so far are drawn again, and the terminal is Readline's again (no arrow echoed as text).
TEST_F(Editor, CtrlZThenFgGoesOnEditing) {
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed";
    opts.binary = "/bin/bash";
    opts.args = {"--norc", "--noprofile", "-i"};
    opts.env = {"PS1=outer$ "};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
    sh.send(driver::shell_path() + "\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("echo abc");
    ASSERT_TRUE(sh.expect("echo abc")) << sh.transcript();
    sh.send("\x1a");
    ASSERT_TRUE(sh.expect("Stopped")) << sh.transcript();
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
    sh.send("fg\r");
    ASSERT_TRUE(sh.expect(prompt + "echo abc")) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x1b[D\x1b[DX\r");
    ASSERT_TRUE(sh.expect("aXbc\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.transcript().find("^[[D"), std::string::npos) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("exit 4\r");
    ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
    sh.send("exit $?\r");
    EXPECT_EQ(sh.wait_exit(), 4) << sh.transcript();
    EXPECT_EQ(sh.transcript().find("Sanitizer"), std::string::npos) << sh.transcript();
}

// The settings line `stty -g` printed last in what the terminal showed.
std::string settings_in(const std::string &shown) {
    const size_t start = shown.find("stty -g\r\n");
    if (start == std::string::npos)
        return "";
    const size_t from = start + 9;
    return shown.substr(from, shown.find("\r\n", from) - from);
}

// SIGTERM or SIGHUP from outside at the prompt: the shell ends by that signal, with Readline's
// modes put back first. dash, which restores nothing itself, shows the terminal as the shell
// left it.
TEST_F(Editor, SigtermAndSighupAtThePromptLeaveTheTerminalAsItWas) {
    if (access("/bin/dash", X_OK) != 0)
        GTEST_SKIP() << "dash is not installed";
    for (const int sig : {SIGTERM, SIGHUP}) {
        Options o = opts;
        o.binary = "/bin/dash";
        o.args = {"-i"};
        o.env = {"PS1=outer$ "};
        Pty sh(o);
        ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
        sh.send("stty -g\r");
        ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
        const std::string before = settings_in(sh.before());
        ASSERT_NE(before, "") << sh.transcript();
        sh.send(driver::shell_path() + "\r");
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        ASSERT_TRUE(sh.wait_raw());
        sh.send("echo typed");
        ASSERT_TRUE(sh.expect("echo typed")) << sh.transcript();
        const std::string children =
            shelltest::proc_text(sh.pid(), "task/" + std::to_string(sh.pid()) + "/children");
        const int shell = atoi(children.c_str());
        ASSERT_GT(shell, 0) << children;
        ASSERT_EQ(kill(shell, sig), 0);
        ASSERT_TRUE(sh.expect("outer$ ")) << sig << ": " << sh.transcript();
        sh.send("echo $?\r");
        ASSERT_TRUE(sh.expect(std::to_string(128 + sig) + "\r\n"))
            << sig << ": " << sh.transcript();
        ASSERT_TRUE(sh.expect("outer$ ")) << sh.transcript();
        sh.send("stty -g\r");
        ASSERT_TRUE(sh.expect("outer$ ")) << sig << ": " << sh.transcript();
        EXPECT_EQ(settings_in(sh.before()), before) << sig;
        sh.send("exit\r");
        EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
    }
}

// What a terminal emulator (tmux) shows of a screen.
class Screen {
public:
    explicit Screen(const std::string &socket) : socket_(socket) {}
    ~Screen() {
        tmux("kill-server");
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
    int tmux(const std::string &words) const {
        return system(
            ("tmux -L " + socket_ + " -f /dev/null " + words + " >/dev/null 2>&1").c_str());
    }
    // The screen's lines, rows that a long line wrapped over joined.
    std::string rows() const {
        std::string text;
        FILE *pane = popen(("tmux -L " + socket_ + " capture-pane -p -J -t editor").c_str(), "r");
        if (pane == nullptr)
            return text;
        char buf[4096];
        for (size_t got; (got = fread(buf, 1, sizeof buf, pane)) > 0;)
            text.append(buf, got);
        pclose(pane);
        return text;
    }

private:
    std::string socket_;
};

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Ctrl-\ on a line of three screen rows: its five bytes, then each row shown once, in place.
TEST_F(Editor, CtrlBackslashDrawsALineOfThreeRowsAgain) {
    if (system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Screen screen("tindrevel-editor-" + std::to_string(getpid()));
    const std::string words =
        "echo " + std::string(60, 'a') + " " + std::string(60, 'b') + " " + std::string(60, 'c');
    const std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + dir.path() +
                              " TERM=screen INPUTRC=/dev/null LANG=C XDG_STATE_HOME=" + dir.path() +
                              " " + driver::shell_path();
    ASSERT_EQ(
        screen.tmux("new-session -d -s editor -x 80 -y 24 -c " + dir.path() + " '" + shell + "'"),
        0);
    ASSERT_TRUE(shelltest::eventually([&] {
        return screen.rows().find("$ ") != std::string::npos;
    })) << screen.rows();
    screen.tmux("send-keys -t editor -l '" + words + "'");
    ASSERT_TRUE(shelltest::eventually([&] {
        return screen.rows().find(std::string(60, 'c')) != std::string::npos;
    })) << screen.rows();
    // The cursor stands on the last row: the line is drawn again from its first row.
    screen.tmux("send-keys -t editor 'C-\\' Z");
    ASSERT_TRUE(shelltest::eventually([&] {
        return screen.rows().find(std::string(60, 'c') + "Z") != std::string::npos;
    })) << screen.rows();
    const std::string rows = screen.rows();
    EXPECT_EQ(count_of(rows, "$ "), 1u) << rows;
    EXPECT_EQ(count_of(rows, prompt + words + "Z\n"), 1u) << rows;
    // The line as typed, with nothing of the five bytes in it.
    screen.tmux("send-keys -t editor Enter");
    ASSERT_TRUE(shelltest::eventually([&] {
        return screen.rows().find("\n" + words.substr(5) + "Z\n") != std::string::npos;
    })) << screen.rows();
}

} // namespace
