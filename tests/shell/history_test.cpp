// The history kept across sessions at a terminal, seen from outside: the file's place and
// modes, recall in the next session, two sessions writing at once, the cut of a long file,
// an unusable file, and input that is not a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;

namespace {

const std::string kUp = "\x1b[A";
const std::string kCtrlD = "\x04";

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class History : public shelltest::TerminalTest {
protected:
    TempDir state;    // XDG_STATE_HOME
    std::string file; // where the history goes

    void SetUp() override {
        TerminalTest::SetUp();
        opts.env = {"XDG_STATE_HOME=" + state.path()};
        file = state.file("tindrevel/history");
    }
    void end(Pty &sh, int status = 0) {
        EXPECT_TRUE(sh.wait_raw());
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), status);
    }
};

TEST_F(History, WrittenInOneSessionIsRecalledInTheNext) {
    {
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        line(sh, "echo first");
        line(sh, "");
        line(sh, "echo second");
        // Written at once, not when the session ends.
        EXPECT_EQ(slurp(file), "echo first\necho second\n");
        end(sh, 2);
    }
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(state.file("tindrevel")), 0700u);

    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, kUp), "echo second\r\nsecond\r\n");
    // Past the oldest line, Up stays there.
    EXPECT_TRUE(line(sh, kUp + kUp + kUp + kUp).ends_with("\r\nfirst\r\n")) << sh.transcript();
    end(sh);
    EXPECT_EQ(slurp(file), "echo first\necho second\necho second\necho first\n");
}

// XDG_STATE_HOME when it is an absolute path, else HOME's .local/state (missing folders made);
// with neither, no file and no message.
TEST_F(History, TheFileFollowsTheEnvironment) {
    TempDir home;
    const std::string in_home = home.file(".local/state/tindrevel/history");
    struct Case {
        std::vector<std::string> env;
        std::string file; // "" for none
    } const cases[] = {
        {{"XDG_STATE_HOME", "HOME=" + home.path()}, in_home},
        {{"XDG_STATE_HOME=", "HOME=" + home.path()}, in_home},
        {{"XDG_STATE_HOME=relative", "HOME=" + home.path()}, in_home},
        {{"XDG_STATE_HOME", "HOME"}, ""},
    };
    for (const Case &c : cases) {
        Options o = opts;
        o.env = c.env;
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        EXPECT_EQ(line(sh, "echo kept"), "echo kept\r\nkept\r\n");
        end(sh);
        if (!c.file.empty()) {
            EXPECT_EQ(slurp(c.file), "echo kept\n") << c.file;
            EXPECT_EQ(mode_of(home.file(".local")), 0755u & ~current_umask());
            EXPECT_EQ(mode_of(home.file(".local/state/tindrevel")), 0700u);
        } else {
            EXPECT_FALSE(home.exists(".local"));
        }
        EXPECT_FALSE(dir.exists("relative"));
        EXPECT_FALSE(state.exists("tindrevel"));
        ASSERT_EQ(system(("rm -rf '" + home.file(".local") + "'").c_str()), 0);
    }
}

// Two sessions typing at the same time: every line of both is in the file, whole, and each
// session's lines in the order typed.
TEST_F(History, TwoSessionsWritingAtOnceKeepEveryLine) {
    constexpr int kLines = 150;
    const std::string pad(300, 'p');
    auto text = [&](char who, int i) {
        return "echo " + std::string(1, who) + std::to_string(i) + " " + pad;
    };
    Pty a(opts);
    Pty b(opts);
    ASSERT_TRUE(a.expect(prompt)) << a.transcript();
    ASSERT_TRUE(b.expect(prompt)) << b.transcript();
    for (int i = 0; i < kLines; ++i) {
        a.send(text('a', i) + "\r");
        b.send(text('b', i) + "\r");
        if (i % 10 == 9) {
            EXPECT_TRUE(a.expect(text('a', i).substr(0, 12))) << i;
            EXPECT_TRUE(b.expect(text('b', i).substr(0, 12))) << i;
        }
    }
    // Ctrl-D typed ahead would reach Readline as another key: wait for the last output first.
    for (auto [sh, who] : {std::pair{&a, 'a'}, std::pair{&b, 'b'}}) {
        const std::string last = text(who, kLines - 1).substr(5);
        EXPECT_TRUE(sh->expect(last + "\r\n" + prompt, 20000)) << who;
        end(*sh);
    }
    std::vector<std::string> got_a;
    std::vector<std::string> got_b;
    std::vector<std::string> want_a;
    std::vector<std::string> want_b;
    for (int i = 0; i < kLines; ++i) {
        want_a.push_back(text('a', i));
        want_b.push_back(text('b', i));
    }
    for (const std::string &l : lines_of(slurp(file))) {
        if (l.compare(0, 6, "echo a") == 0)
            got_a.push_back(l);
        else if (l.compare(0, 6, "echo b") == 0)
            got_b.push_back(l);
        else
            ADD_FAILURE() << "torn or foreign line: " << l;
    }
    EXPECT_EQ(got_a, want_a);
    EXPECT_EQ(got_b, want_b);
}

// More than 2000 lines at start: cut to the latest 1000, which are loaded. 2000 stay as they
// are, and only their latest 1000 are loaded.
TEST_F(History, LongFileIsCutAtStart) {
    for (int total : {2500, 2000}) {
        ASSERT_EQ(mkdir(state.file("tindrevel").c_str(), 0700) == 0 || errno == EEXIST, true);
        std::string old;
        for (int i = 1; i <= total; ++i)
            old += "echo n" + std::to_string(i) + "\n";
        state.write("tindrevel/history", old, 0600);
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        const std::vector<std::string> lines = lines_of(slurp(file));
        if (total > 2000) {
            ASSERT_EQ(lines.size(), 1000u);
            EXPECT_EQ(lines.front(), "echo n" + std::to_string(total - 999));
            EXPECT_EQ(mode_of(file), 0600u);
        } else {
            EXPECT_EQ(lines.size(), static_cast<size_t>(total));
        }
        EXPECT_EQ(line(sh, kUp),
                  "echo n" + std::to_string(total) + "\r\nn" + std::to_string(total) + "\r\n");
        end(sh);
        EXPECT_EQ(lines_of(slurp(file)).back(), "echo n" + std::to_string(total));
        // Nothing left behind in the folder but the file.
        EXPECT_EQ(system(("test $(ls -A '" + state.file("tindrevel") + "' | wc -l) = 1").c_str()),
                  0);
    }
}

// A history that cannot be used gives one message at start; the session goes on, with its
// history in memory only.
TEST_F(History, UnusableFileGivesOneMessageAndTheSessionWorks) {
    struct Case {
        const char *name;
        std::string setup; // shell commands run in the state directory first
        std::string message;
    } const cases[] = {
        {"the file is a folder", "mkdir -p tindrevel/history",
         "tindrevel: " + file + ": Is a directory\r\n"},
        {"the state folder is a file", "rm -rf tindrevel; touch tindrevel",
         "tindrevel: " + file + ": Not a directory\r\n"},
        {"the file is a FIFO", "rm -rf tindrevel; mkdir tindrevel; mkfifo tindrevel/history",
         "tindrevel: " + file + ": not a regular file\r\n"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(system(("cd '" + state.path() + "' && " + c.setup).c_str()), 0) << c.name;
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << ": " << sh.transcript();
        EXPECT_EQ(sh.before(), c.message) << c.name;
        EXPECT_EQ(line(sh, "echo works"), "echo works\r\nworks\r\n") << c.name;
        EXPECT_EQ(line(sh, kUp), "echo works\r\nworks\r\n") << c.name;
        end(sh);
        EXPECT_EQ(sh.transcript().find("tindrevel: ", c.message.size()), std::string::npos)
            << c.name << ": " << sh.transcript();
    }
}

TEST_F(History, ReadOnlyFileGivesOneMessageAndIsLeftAlone) {
    if (geteuid() == 0)
        GTEST_SKIP() << "a read-only file is writable for root";
    ASSERT_EQ(system(("cd '" + state.path() + "' && rm -rf tindrevel && mkdir tindrevel && " +
                      "echo old > tindrevel/history && chmod 0400 tindrevel/history")
                         .c_str()),
              0);
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "tindrevel: " + file + ": Permission denied\r\n");
    EXPECT_EQ(line(sh, "echo works"), "echo works\r\nworks\r\n");
    end(sh);
    EXPECT_EQ(slurp(file), "old\n");
}

// Commands that do not come from a terminal leave no history anywhere.
TEST_F(History, ScriptOnStandardInputWritesNone) {
    const std::string input = "echo one\necho two\n";
    driver::Result r = driver::run(input, opts);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(driver::strip_echo(r.out, input, prompt), "one\ntwo\n");
    EXPECT_FALSE(state.exists("tindrevel"));
}

} // namespace
