// The lines the README gives for the end of ~/.bashrc, run by the real bash: an interactive
// bash at a terminal becomes tindrevel (after ~/.profile has set the environment), and ending
// tindrevel ends the session; bash without a terminal, and bash started from inside
// tindrevel, stay bash. The lines are read out of the README, so that what it shows is what
// runs here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;

namespace {

const char kCtrlD[] = "\x04";

// The block between the README's markers, without its code fence.
std::string bashrc_lines() {
    std::ifstream in(std::string(TINDREVEL_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::string begin = "<!-- bashrc lines: begin -->\n```bash\n";
    const size_t from = readme.find(begin);
    const size_t to = readme.find("```\n<!-- bashrc lines: end -->");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "";
    return readme.substr(from + begin.size(), to - from - begin.size());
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
        const std::string lines = bashrc_lines();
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

} // namespace
