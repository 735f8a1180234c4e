// The lines the README gives for the end of ~/.bashrc, run by the real bash: an interactive
// bash at a terminal becomes tindrevel (after ~/.profile has set the environment), and ending
// tindrevel ends the session; bash without a terminal, bash started from inside tindrevel,
// and bash where tindrevel cannot start, stay bash. The README's line for ~/.tmux.conf, run by
// the real tmux: its panes are tindrevel, and a bash typed in one stays bash. The lines are
// read out of the README, so that what it shows is what runs here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;

namespace {

const char kCtrlD[] = "\x04";

// The code block between the README's markers <!-- NAME: begin --> and <!-- NAME: end -->,
// without its fences and without the indentation of the begin marker (a block in a list item
// is indented); "" when the markers are missing.
std::string readme_block(const std::string &name) {
    std::ifstream in(std::string(TINDREVEL_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::string begin = "<!-- " + name + ": begin -->\n";
    const size_t marker = readme.find(begin);
    const size_t to = readme.find("<!-- " + name + ": end -->");
    if (marker == std::string::npos || to == std::string::npos || to < marker)
        return "";
    const size_t line_start = readme.rfind('\n', marker) + 1; // npos + 1 is 0
    const size_t indent = marker - line_start;
    std::string block;
    const size_t from = marker + begin.size();
    std::istringstream lines(readme.substr(from, readme.rfind('\n', to) + 1 - from));
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, std::min(indent, line.find_first_not_of(' ')));
        if (line.rfind("```", 0) != 0)
            block += line + "\n";
    }
    return block;
}

// A home whose ~/.bashrc holds the lines, and a folder holding only `tindrevel`, the shell
// under test.
struct Home {
    TempDir dir;
    std::string home = dir.file("home");
    std::string bin;
    explicit Home(const std::string &bin_name) {
        EXPECT_EQ(mkdir(home.c_str(), 0755), 0);
        bin = dir.file(bin_name);
        mkdir(bin.c_str(), 0755);
        EXPECT_EQ(symlink(driver::shell_path().c_str(), (bin + "/tindrevel").c_str()), 0);
        const std::string lines = readme_block("bashrc lines");
        EXPECT_FALSE(lines.empty()) << "no bashrc lines between the README's markers";
        dir.write("home/.bashrc", lines);
    }
    Options bash(std::vector<std::string> args, const std::string &path) const {
        Options o;
        o.cwd = home;
        o.binary = "/bin/bash";
        o.args = std::move(args);
        o.env = {"HOME=" + home, "PATH=" + path, "TINDREVEL_SESSION"};
        return o;
    }
};

bool have_bash() {
    return access("/bin/bash", X_OK) == 0;
}

// The program a process runs now.
std::string exe_of(int pid) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string real(const std::string &path) {
    char *resolved = realpath(path.c_str(), NULL);
    std::string out = resolved != NULL ? resolved : "";
    free(resolved);
    return out;
}

// tindrevel keeps quote characters, bash removes them: which one answered.
const char kProbe[] = "echo \"which\"\r";
const char kTindrevelAnswer[] = "\r\n\"which\"\r\n";
const char kBashAnswer[] = "\r\nwhich\r\n";

TEST(BashrcLines, AnInteractiveBashAtATerminalBecomesTindrevel) {
    if (!have_bash())
        GTEST_SKIP() << "no /bin/bash";
    Home h("bin");
    Pty sh(h.bash({"-i"}, h.bin + ":/usr/bin:/bin"));
    const std::string prompt = h.home + "$ ";
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(exe_of(sh.pid()), real(driver::shell_path())) << "bash itself became tindrevel";
    sh.send(kProbe);
    ASSERT_TRUE(sh.expect(kTindrevelAnswer)) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    // A bash started from inside is bash, and gives the terminal back to tindrevel.
    sh.send("bash -i\r");
    ASSERT_TRUE(sh.expect("bash -i\r\n")) << sh.transcript();
    sh.send(kProbe);
    ASSERT_TRUE(sh.expect(kBashAnswer)) << sh.transcript();
    sh.send("exit 7\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    // Ctrl-D ends tindrevel, and with it the session (no bash waits behind it), with the
    // status of the inner bash.
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 7) << sh.transcript();
}

// A tindrevel that cannot start (here a program that ends at once with an error) leaves the
// interactive bash as it is, instead of ending the session with it.
TEST(BashrcLines, BashStaysWhenTindrevelCannotStart) {
    if (!have_bash())
        GTEST_SKIP() << "no /bin/bash";
    Home h("bin");
    ASSERT_EQ(unlink((h.bin + "/tindrevel").c_str()), 0);
    h.dir.write("bin/tindrevel", "#!/bin/sh\necho 'tindrevel: cannot start' >&2\nexit 1\n", 0755);
    Pty sh(h.bash({"-i"}, h.bin + ":/usr/bin:/bin"));
    sh.send(kProbe);
    ASSERT_TRUE(sh.expect(kBashAnswer)) << sh.transcript();
    EXPECT_EQ(sh.transcript().find("cannot start"), std::string::npos) << sh.transcript();
    sh.send("exit 6\r");
    EXPECT_EQ(sh.wait_exit(), 6) << sh.transcript();
}

// A login bash reads ~/.profile, which (as Debian's does) reads ~/.bashrc first and sets the
// environment afterwards: tindrevel, found only through the PATH that ~/.profile makes, starts
// with that PATH, the LANG and the umask.
TEST(BashrcLines, ALoginBashHandsOnWhatTheProfileSet) {
    if (!have_bash())
        GTEST_SKIP() << "no /bin/bash";
    Home h("home/bin");
    h.dir.write("home/.profile", "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then\n"
                                 "    . \"$HOME/.bashrc\"\n"
                                 "fi\n"
                                 "PATH=\"$HOME/bin:$PATH\"\n"
                                 "export LANG=C.UTF-8\n"
                                 "umask 077\n");
    Pty sh(h.bash({"-l", "-i"}, "/usr/bin:/bin"));
    const std::string prompt = h.home + "$ ";
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("echo $LANG $PATH\r");
    ASSERT_TRUE(sh.expect("\r\nC.UTF-8 " + h.bin + ":")) << sh.transcript();
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("echo x > made\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    struct stat st;
    ASSERT_EQ(stat(h.dir.file("home/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
}

// Without a terminal bash stays bash: a command given to it, and an interactive bash whose
// input is a pipe.
TEST(BashrcLines, BashWithoutATerminalIsLeftAlone) {
    if (!have_bash())
        GTEST_SKIP() << "no /bin/bash";
    Home h("bin");
    const std::string path = h.bin + ":/usr/bin:/bin";
    {
        Pty sh(h.bash({"-c", "echo \"$0\" \"which\""}, path));
        ASSERT_TRUE(sh.expect("/bin/bash which\r\n")) << sh.transcript();
        EXPECT_EQ(sh.wait_exit(), 0);
    }
    driver::Result r = driver::run("echo \"which\"\nexit 5\n", h.bash({"-i"}, path));
    EXPECT_EQ(r.out, "which\n");
    EXPECT_EQ(r.status, 5);
}

// A tmux server of its own (a socket in the fixture), started outside tindrevel: an
// environment without TINDREVEL_SESSION, as `ssh -t host tmux new -A -s main` gives it, with
// bash as default-shell and the README's tmux line in the configuration.
class Tmux {
public:
    Tmux(const Home &h, const std::string &conf)
        : env_(
              "env -i HOME=" + h.home + " PATH=" + h.bin +
              ":/usr/bin:/bin TERM=screen INPUTRC=/dev/null LANG=C XDG_STATE_HOME=" + h.dir.path()),
          socket_(h.dir.file("tmux.socket")), conf_(conf) {}
    ~Tmux() {
        run("kill-server");
    }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;
    int run(const std::string &words) const {
        return system((command() + words + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string &words) const {
        std::string text;
        FILE *out = popen((command() + words + " 2>/dev/null").c_str(), "r");
        if (out == nullptr)
            return text;
        char buf[256];
        for (size_t got; (got = fread(buf, 1, sizeof buf, out)) > 0;)
            text.append(buf, got);
        pclose(out);
        return text;
    }

private:
    std::string command() const {
        return env_ + " tmux -S " + socket_ + " -f " + conf_ + " ";
    }
    std::string env_;
    std::string socket_;
    std::string conf_;
};

// The README's tmux line: a new pane is tindrevel itself, marked as the ~/.bashrc lines mark
// it, so a bash typed in the pane stays bash (it writes the probe's word without quotes);
// and a command given to new-window still runs with default-shell -c, where `;` separates.
TEST(TmuxLine, APaneIsTindrevelAndABashTypedInItStaysBash) {
    if (!have_bash())
        GTEST_SKIP() << "no /bin/bash";
    if (system("tmux -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    Home h("bin");
    const std::string line = readme_block("tmux line");
    ASSERT_FALSE(line.empty()) << "no tmux line between the README's markers";
    h.dir.write("tmux.conf", "set -g default-shell /bin/bash\n" + line);
    Tmux tmux(h, h.dir.file("tmux.conf"));
    ASSERT_EQ(tmux.run("new-session -d -s main -x 80 -y 24 -c " + h.home), 0);
    const int pane = atoi(tmux.output("display-message -p -t main '#{pane_pid}'").c_str());
    ASSERT_GT(pane, 0);
    EXPECT_TRUE(shelltest::eventually([&] { return exe_of(pane) == real(driver::shell_path()); }))
        << "the pane runs " << exe_of(pane);
    tmux.run("send-keys -t main -l bash");
    tmux.run("send-keys -t main Enter");
    tmux.run("send-keys -t main -l 'echo \"which\" > answer'");
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(shelltest::eventually([&] { return !h.dir.read("home/answer").empty(); }))
        << tmux.output("capture-pane -p -t main");
    EXPECT_EQ(h.dir.read("home/answer"), "which\n") << tmux.output("capture-pane -p -t main");

    ASSERT_EQ(tmux.run("new-window -t main -c " + h.home + " 'echo a > one; echo b > two'"), 0);
    EXPECT_TRUE(shelltest::eventually([&] {
        return h.dir.read("home/one") == "a\n" && h.dir.read("home/two") == "b\n";
    })) << h.dir.read("home/one");
}

} // namespace
