// The terminal stays the user's whatever a program or a signal did to it: a program that moves
// the terminal's foreground elsewhere, one that dies in raw mode, SIGTERM and SIGHUP from
// outside; a shell in the background never takes the terminal; each program that a signal
// ended gets one line on standard error, in every mode.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using shelltest::eventually;
using shelltest::proc_text;
using shelltest::run_in;

namespace {

const char kPython[] = "/usr/bin/python3";
const char kDash[] = "/usr/bin/dash";
const std::string kDashPrompt = "DASH> ";

// The first child of pid, or -1.
pid_t child_of(pid_t pid) {
    const std::string kids = proc_text(pid, "task/" + std::to_string(pid) + "/children");
    return kids.empty() ? -1 : std::stoi(kids);
}

// The one-letter state of a process in /proc/PID/stat ('T' when stopped), or '?'.
char state_of(pid_t pid) {
    const std::string stat = proc_text(pid, "stat");
    const size_t at = stat.rfind(") ");
    return at == std::string::npos || at + 2 >= stat.size() ? '?' : stat[at + 2];
}

// A process the test started outside the driver's reach (in a process group of its own),
// killed when the test leaves, also on a failed assertion, unless the test let it go.
struct Reaper {
    pid_t pid = -1;
    ~Reaper() {
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string show_modes(const termios &m) {
    char text[96];
    snprintf(text, sizeof text, "iflag %x oflag %x cflag %x lflag %x",
             static_cast<unsigned>(m.c_iflag), static_cast<unsigned>(m.c_oflag),
             static_cast<unsigned>(m.c_cflag), static_cast<unsigned>(m.c_lflag));
    return text;
}

// What `stty -g` printed in a terminal's text: the word of hexadecimal numbers and colons.
std::string stty_word(const std::string &text) {
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find_first_of("\r\n", from);
        const std::string word = text.substr(from, end == std::string::npos ? end : end - from);
        if (word.size() > 20 && word.find_first_not_of("0123456789abcdef:") == std::string::npos)
            return word;
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return "";
}

// Whether program, which kills itself with SIGSEGV, leaves a core on this machine (its limits
// and core pattern): the shell must say so exactly then.
bool dumps_core(const driver::TempDir &dir, const std::string &program) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) == 0)
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

class TerminalOwner : public shelltest::TerminalTest {
protected:
    void SetUp() override {
        shelltest::TerminalTest::SetUp();
        if (access(kPython, X_OK) != 0) {
            GTEST_SKIP() << kPython << " is needed for the programs that provoke the faults";
        }
    }

    // dash -i in dir, with a prompt of its own: dash restores nothing of the terminal itself,
    // so what the terminal looks like after the shell under test is the shell's doing.
    Options under_dash() const {
        Options o = opts;
        o.binary = kDash;
        o.args = {"-i"};
        o.env.push_back("PS1=" + kDashPrompt);
        return o;
    }

    // The shell under test started from dash at its prompt; its pid.
    pid_t start_from_dash(Pty &sh) {
        sh.send(driver::shell_path() + "\r");
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_TRUE(sh.wait_raw());
        return child_of(sh.pid());
    }
};

// A program that makes the terminal's foreground a group of its own and ends, either itself
// or as an interactive bash killed in the middle: the shell takes the terminal back before it
// reads again, and the session goes on.
TEST_F(TerminalOwner, ForegroundMovedByAProgramIsTakenBack) {
    dir.write("thief.py", "import os, signal\n"
                          "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                          "os.setpgid(0, 0)\n"
                          "os.tcsetpgrp(0, os.getpgrp())\n");
    dir.write("suicide.sh", "kill -9 $$\n");
    struct Case {
        const char *name;
        std::string line;
        std::string death; // the line about the program's end, "" for none
        int status;        // the shell's status at the end
    };
    const Case cases[] = {
        {"group of its own", std::string(kPython) + " thief.py", "", 0},
        {"interactive bash killed", "bash --norc --noprofile -i suicide.sh",
         "tindrevel: bash: Killed\r\n", 137},
    };
    for (const Case &c : cases) {
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        const std::string ran = line(sh, c.line);
        const size_t said = ran.find("tindrevel: ");
        EXPECT_EQ(said == std::string::npos ? "" : ran.substr(said), c.death) << c.name;
        EXPECT_EQ(line(sh, "echo alive"), "echo alive\r\nalive\r\n") << c.name;
        sh.send("\x04");
        EXPECT_EQ(sh.wait_exit(), c.status) << c.name << ": " << sh.transcript();
    }
}

// A program left behind by a line takes the terminal's foreground while the shell waits at
// the prompt: the next key finds the terminal another group's, and the shell takes it back
// and reads the key instead of ending as if at the end of input.
TEST_F(TerminalOwner, ForegroundTakenAtThePromptIsTakenBackOnTheNextKey) {
    ASSERT_EQ(mkfifo(dir.file("go").c_str(), 0644), 0);
    dir.write("later.py", "import os, signal, sys\n"
                          "if os.fork() > 0:\n"
                          "    sys.exit(0)\n"
                          "open('go').read()\n"
                          "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                          "os.setpgid(0, 0)\n"
                          "os.tcsetpgrp(0, os.getpgrp())\n"
                          "open('done', 'w').close()\n");
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    line(sh, std::string(kPython) + " later.py");
    ASSERT_TRUE(sh.wait_raw());
    // The program left behind is let go once the shell waits at the prompt.
    int go = -1;
    ASSERT_TRUE(eventually(
        [&] { return (go = open(dir.file("go").c_str(), O_WRONLY | O_NONBLOCK)) != -1; }));
    close(go);
    ASSERT_TRUE(eventually([&] { return dir.exists("done"); }));
    EXPECT_EQ(line(sh, "echo alive"), "echo alive\r\nalive\r\n") << sh.transcript();
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
}

// Started in the background of an interactive shell, the shell never had the terminal: it is
// stopped when it comes to the terminal, its parent keeps reading, and once brought to the
// foreground it works as usual.
TEST_F(TerminalOwner, ShellInTheBackgroundDoesNotTakeTheTerminal) {
    Pty sh(under_dash());
    ASSERT_TRUE(sh.expect(kDashPrompt)) << sh.transcript();
    sh.send(driver::shell_path() + " &\r");
    ASSERT_TRUE(sh.expect(kDashPrompt)) << sh.transcript();
    Reaper inner;
    ASSERT_TRUE(eventually([&] { return (inner.pid = child_of(sh.pid())) > 0; }));
    ASSERT_TRUE(eventually([&] { return state_of(inner.pid) == 'T'; }))
        << "the shell in the background was not stopped: " << state_of(inner.pid);
    sh.send("echo parent\r");
    ASSERT_TRUE(sh.expect("parent\r\n")) << sh.transcript();
    ASSERT_TRUE(sh.expect(kDashPrompt)) << sh.transcript();
    sh.send("fg\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, "echo inner"), "echo inner\r\ninner\r\n");
    ASSERT_TRUE(sh.wait_raw());
    sh.send("exit 7\r");
    ASSERT_TRUE(sh.expect(kDashPrompt)) << sh.transcript();
    sh.send("echo status $?\r");
    EXPECT_TRUE(sh.expect("status 7\r\n")) << sh.transcript();
    inner.pid = -1; // it has ended
}

// A program that dies in raw mode leaves nothing behind: the settings are those from before
// it. A program that ends normally keeps what it set, so that stty lasts.
TEST_F(TerminalOwner, CrashLeavesNothingBehindAndSttyLasts) {
    dir.write("raw.py", "import tty, os\ntty.setraw(0)\nos.kill(os.getpid(), 9)\n");
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    const std::string found = stty_word(line(sh, "stty -g"));
    ASSERT_FALSE(found.empty()) << sh.transcript();

    const std::string crash = std::string(kPython) + " raw.py";
    const std::string ran = line(sh, crash);
    EXPECT_NE(ran.find("tindrevel: " + std::string(kPython) + ": Killed\r\n"), std::string::npos)
        << ran;
    EXPECT_EQ(stty_word(line(sh, "stty -g")), found) << sh.transcript();

    line(sh, "stty -echo");
    const std::string quiet = stty_word(line(sh, "stty -g"));
    EXPECT_NE(quiet, found) << "stty -echo did not last";
    EXPECT_FALSE(quiet.empty()) << sh.transcript();
    line(sh, "stty echo");
    EXPECT_EQ(stty_word(line(sh, "stty -g")), found) << sh.transcript();
}

// SIGTERM and SIGHUP from outside, at the prompt and while a program holds the terminal in raw
// mode: the terminal is left as the shell found it, and the shell dies of the signal.
TEST_F(TerminalOwner, EndingSignalsLeaveTheTerminalAsFound) {
    if (access(kDash, X_OK) != 0) {
        GTEST_SKIP() << kDash << " is needed: it restores nothing of the terminal";
    }
    dir.write("sleeper.py", "import tty, time\ntty.setraw(0)\nprint('raw', flush=True)\n"
                            "time.sleep(60)\n");
    struct Case {
        int sig;
        bool during_line;
    };
    const Case cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGHUP, true}};
    for (const Case &c : cases) {
        const std::string name =
            std::string(strsignal(c.sig)) + (c.during_line ? " during a line" : " at the prompt");
        Pty sh(under_dash());
        ASSERT_TRUE(sh.expect(kDashPrompt)) << sh.transcript();
        termios found{};
        ASSERT_TRUE(sh.modes(found));
        const pid_t inner = start_from_dash(sh);
        ASSERT_GT(inner, 0) << name;
        Reaper program;
        if (c.during_line) {
            sh.send(std::string(kPython) + " sleeper.py\r");
            ASSERT_TRUE(sh.expect("raw")) << name << ": " << sh.transcript();
            program.pid = child_of(inner);
        }
        kill(inner, c.sig);
        ASSERT_TRUE(sh.expect(kDashPrompt)) << name << ": " << sh.transcript();
        termios now{};
        ASSERT_TRUE(sh.modes(now));
        EXPECT_TRUE(same_modes(now, found))
            << name << ": found " << show_modes(found) << ", left " << show_modes(now);
        sh.send("echo status $?\r");
        EXPECT_TRUE(sh.expect("status " + std::to_string(128 + c.sig) + "\r\n"))
            << name << ": " << sh.transcript();
    }
}

// SIGHUP and SIGTERM to the shell, started from an interactive bash, while a line's program
// runs: the program gets the signal too and is gone, the shell ends by it, and the terminal is
// as it was before the shell started.
TEST_F(TerminalOwner, EndingSignalsWhileAProgramRunsEndTheProgramToo) {
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed";
    for (const int sig : {SIGHUP, SIGTERM}) {
        const std::string name = strsignal(sig);
        Options o = opts;
        o.binary = "/bin/bash";
        o.args = {"--norc", "--noprofile", "-i"};
        o.env.push_back("PS1=outer$ ");
        Pty sh(o);
        ASSERT_TRUE(sh.expect("outer$ ")) << name << ": " << sh.transcript();
        termios found{};
        ASSERT_TRUE(sh.modes(found));
        sh.send(driver::shell_path() + "\r");
        ASSERT_TRUE(sh.expect(prompt)) << name << ": " << sh.transcript();
        pid_t inner = -1;
        ASSERT_TRUE(eventually([&] { return (inner = child_of(sh.pid())) > 0; })) << name;
        ASSERT_TRUE(sh.wait_raw()) << name;
        sh.send("sleep 100\r");
        Reaper sleeper;
        ASSERT_TRUE(eventually([&] {
            sleeper.pid = child_of(inner);
            return sleeper.pid > 0 && proc_text(sleeper.pid, "comm") == "sleep\n";
        })) << name;
        ASSERT_EQ(kill(inner, sig), 0);
        ASSERT_TRUE(sh.expect("outer$ ")) << name << ": " << sh.transcript();
        // Gone, or a zombie that its new parent has not reaped yet.
        EXPECT_TRUE(eventually([&] {
            const char state = state_of(sleeper.pid);
            return state == '?' || state == 'Z';
        })) << name
            << ": sleep is still running";
        termios now{};
        ASSERT_TRUE(sh.modes(now));
        EXPECT_TRUE(same_modes(now, found))
            << name << ": found " << show_modes(found) << ", left " << show_modes(now);
        sh.send("echo status $?\r");
        EXPECT_TRUE(sh.expect("status " + std::to_string(128 + sig) + "\r\n"))
            << name << ": " << sh.transcript();
        sh.send("exit\r");
        EXPECT_EQ(sh.wait_exit(), 0) << name << ": " << sh.transcript();
    }
}

// A program that leaves the terminal's shared open file non-blocking and signalling input
// (O_ASYNC): the next line's programs find it as usual, head reads the keys typed for it, and
// nothing of them runs as a command.
TEST_F(TerminalOwner, FlagsAProgramLeftOnTheTerminalAreCleared) {
    dir.write("flags.py", "import fcntl, os\n"
                          "flags = fcntl.fcntl(0, fcntl.F_GETFL)\n"
                          "fcntl.fcntl(0, fcntl.F_SETFL, flags | os.O_NONBLOCK | fcntl.FASYNC)\n");
    dir.write("show.py", "import fcntl, os\n"
                         "flags = fcntl.fcntl(0, fcntl.F_GETFL)\n"
                         "print('nonblock', bool(flags & os.O_NONBLOCK), 'async',\n"
                         "      bool(flags & fcntl.FASYNC))\n");
    opts.env = {"XDG_STATE_HOME=" + dir.file("state")};
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    line(sh, std::string(kPython) + " flags.py");
    EXPECT_EQ(line(sh, std::string(kPython) + " show.py"),
              std::string(kPython) + " show.py\r\nnonblock False async False\r\n");
    line(sh, std::string(kPython) + " flags.py");
    ASSERT_TRUE(sh.wait_raw());
    sh.send("head -c 3\r");
    ASSERT_TRUE(sh.expect("head -c 3\r\n")) << sh.transcript();
    // Keys typed once head reads the terminal in its line mode.
    ASSERT_TRUE(eventually([&] {
        termios now{};
        return sh.modes(now) && (now.c_lflag & ICANON) != 0;
    }));
    sh.send("abc\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "abc\r\nabc") << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x04");
    // head took three bytes: the Enter after them was the shell's, an empty line.
    EXPECT_EQ(sh.wait_exit(), 2) << sh.transcript();
    EXPECT_EQ(dir.read("state/tindrevel/history"), std::string(kPython) + " flags.py\n" + kPython +
                                                       " show.py\n" + kPython +
                                                       " flags.py\nhead -c 3\n");
}

// Each program that a signal ended gets one line, in the order of the line whichever died
// first, with strsignal's words, and " (core dumped)" exactly when a core was written; an
// interrupt and a broken pipe get none. The first program here ends last: it writes until its
// reader is gone, then kills itself.
TEST_F(TerminalOwner, DeathOfEachProgramIsReportedInEveryMode) {
    dir.write("die", "#!/bin/sh\nulimit -c 0\nkill -$1 $$\n", 0755);
    dir.write("dump", "#!/bin/sh\nulimit -c $(ulimit -H -c)\nkill -SEGV $$\n", 0755);
    dir.write("late",
              "#!/bin/sh\ntrap '' PIPE\nwhile echo x 2>/dev/null; do :; done\n"
              "kill -TERM $$\n",
              0755);
    const std::string pipeline = "./late | ./die KILL | ./die INT | ./die PIPE | ./die 37 | "
                                 "./die 32 | ./dump | ./die SEGV";
    const std::string core = dumps_core(dir, dir.file("dump")) ? " (core dumped)" : "";
    // strsignal's buffer for a signal without words is its own again at the next call.
    const std::string realtime = strsignal(37);
    const std::string unknown = strsignal(32);
    const std::string want = "tindrevel: ./late: Terminated\n"
                             "tindrevel: ./die: Killed\n"
                             "tindrevel: ./die: " +
                             realtime + "\ntindrevel: ./die: " + unknown +
                             "\ntindrevel: ./dump: Segmentation fault" + core +
                             "\ntindrevel: ./die: Segmentation fault\n";
    // $? shows a line's code from the next command handled on.
    const std::string script = pipeline + "\necho $?\necho $?\n";

    struct Mode {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        bool echoes;
    };
    dir.write("script", script);
    const Mode modes[] = {{"standard input", {}, script, true},
                          {"FILE", {"script"}, "", false},
                          {"-c", {"-c", script}, "", false}};
    for (const Mode &m : modes) {
        Options o;
        o.args = m.args;
        const shelltest::Ran r = run_in(dir, m.input, o);
        EXPECT_EQ(r.result.err, want) << m.name;
        const std::string out = m.echoes ? r.out : r.result.out;
        EXPECT_EQ(out.substr(out.find('\n') + 1), "139\n") << m.name << ": " << out;
        EXPECT_EQ(r.result.status, 139) << m.name;
    }

    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    std::string shown = line(sh, pipeline);
    for (size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos;)
        shown.erase(at, 1);
    EXPECT_EQ(shown, pipeline + "\n" + want);
    line(sh, "echo $?");
    EXPECT_EQ(line(sh, "echo $?"), "echo $?\r\n139\r\n");
}

// A read of the terminal that fails is not taken for the end of input: a shell whose group
// never had the terminal's foreground (started in the background, with the terminal's stop
// signals ignored, so that its reads fail) says why and ends with 1, and leaves the
// foreground where it was.
TEST_F(TerminalOwner, ReadErrorIsReportedNotTakenForTheEnd) {
    dir.write("background.py",
              "import os, signal, sys\n"
              "signal.signal(signal.SIGTTIN, signal.SIG_IGN)\n"
              "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
              "pid = os.fork()\n"
              "if pid == 0:\n"
              "    os.setpgid(0, 0)\n"
              "    os.execv(sys.argv[1], [sys.argv[1]])\n"
              "status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])\n"
              "kept = os.tcgetpgrp(0) == os.getpgrp()\n"
              "print('status', status, 'kept' if kept else 'taken', flush=True)\n");
    Options o = opts;
    o.binary = kPython;
    o.args = {"background.py", driver::shell_path()};
    Pty sh(o);
    // The read is tried once there is something to read.
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("echo typed\r");
    ASSERT_TRUE(sh.expect("tindrevel: read: Input/output error\r\n")) << sh.transcript();
    EXPECT_TRUE(sh.expect("status 1 kept\r\n")) << sh.transcript();
    EXPECT_EQ(sh.wait_exit(), 0);
}

} // namespace
