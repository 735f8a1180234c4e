// The history kept across sessions at a terminal, seen from outside: the file's place and
// modes, recall in the next session, two sessions writing at once, the cut of a long file,
// an unusable file, and input that is not a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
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
         "tindrevel: history: " + file + ": Is a directory\r\n"},
        {"the state folder is a file", "rm -rf tindrevel; touch tindrevel",
         "tindrevel: history: " + state.file("tindrevel") + ": Not a directory\r\n"},
        {"the file is a FIFO", "rm -rf tindrevel; mkdir tindrevel; mkfifo tindrevel/history",
         "tindrevel: history: " + file + ": not a regular file\r\n"},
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
    EXPECT_EQ(sh.before(), "tindrevel: history: " + file + ": Permission denied\r\n");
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

// Runs shell commands in folder; whether they all succeeded.
bool sh_in(const std::string &folder, const std::string &commands) {
    return system(("cd '" + folder + "' && " + commands).c_str()) == 0;
}

bool is_link(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A history that someone else could read or plant lines in is not used: one message naming
// the path and what is wrong with it, a working session with its history in memory, and
// every file left as it was. Links to the file are followed only when they are the user's
// and lead to a place that passes the same checks.
TEST_F(History, PlacesOthersControlAreNotUsed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another user can only be made as root";
    const std::string s = state.path();
    struct Case {
        const char *name;
        std::string setup; // shell commands run in the state folder
        std::string where; // the path the message names
        std::string why;
        std::string kept; // a file (relative to the state folder) that must not change
    } const cases[] = {
        {"another user's folder and a file everyone may write",
         "mkdir -m 777 tindrevel && echo planted > tindrevel/history && "
         "chmod 666 tindrevel/history && chown -R 65534:65534 tindrevel",
         s + "/tindrevel", "owned by uid 65534", "tindrevel/history"},
        {"a file everyone may write",
         "mkdir -m 700 tindrevel && echo planted > tindrevel/history && "
         "chmod 666 tindrevel/history",
         s + "/tindrevel/history", "writable by others", "tindrevel/history"},
        {"a file of another user",
         "mkdir -m 700 tindrevel && echo planted > tindrevel/history && "
         "chown 65534 tindrevel/history",
         s + "/tindrevel/history", "owned by uid 65534", "tindrevel/history"},
        {"a folder the group may write", "mkdir -m 770 tindrevel", s + "/tindrevel",
         "writable by others", ""},
        {"a link to a file in another user's folder",
         "mkdir -m 700 tindrevel outside && echo secret > outside/passwd && chown 65534 outside "
         "&& ln -s \"$PWD/outside/passwd\" tindrevel/history",
         s + "/outside", "owned by uid 65534", "outside/passwd"},
        {"a link to another user's file",
         "mkdir -m 700 tindrevel && echo secret > passwd && chown 65534 passwd && "
         "ln -s ../passwd tindrevel/history",
         s + "/tindrevel/../passwd", "owned by uid 65534", "passwd"},
        {"a link of another user",
         "mkdir -m 700 tindrevel && echo mine > mine && ln -s \"$PWD/mine\" tindrevel/history "
         "&& chown -h 65534 tindrevel/history",
         s + "/tindrevel/history", "a link owned by uid 65534", "mine"},
        {"a link to a link",
         "mkdir -m 700 tindrevel && echo mine > mine && ln -s \"$PWD/mine\" l2 && "
         "ln -s \"$PWD/l2\" tindrevel/history",
         s + "/l2", "a symbolic link that is not followed", "mine"},
        {"a link of another user in place of the folder",
         "mkdir -m 700 mine && echo mine > mine/history && ln -s mine tindrevel && "
         "chown -h 65534 tindrevel",
         s + "/tindrevel", "a link owned by uid 65534", "mine/history"},
        {"a link in place of the folder to another user's folder",
         "mkdir -m 700 theirs && echo theirs > theirs/history && chown -R 65534 theirs && "
         "ln -s theirs tindrevel",
         s + "/theirs", "owned by uid 65534", "theirs/history"},
        {"a link in place of the folder to a link",
         "mkdir -m 700 mine && echo mine > mine/history && ln -s mine l2 && ln -s l2 tindrevel",
         s + "/l2", "a symbolic link that is not followed", "mine/history"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sh_in(s, "rm -rf ./* && " + c.setup));
        const std::string before = c.kept.empty() ? "" : slurp(state.file(c.kept));
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        const std::string message = "tindrevel: history: " + c.where + ": " + c.why + "\r\n";
        EXPECT_EQ(sh.before(), message);
        EXPECT_EQ(line(sh, "echo works"), "echo works\r\nworks\r\n");
        EXPECT_EQ(line(sh, kUp), "echo works\r\nworks\r\n");
        end(sh);
        EXPECT_EQ(sh.transcript().find("tindrevel: ", message.size()), std::string::npos)
            << sh.transcript();
        if (!c.kept.empty()) {
            EXPECT_EQ(slurp(state.file(c.kept)), before);
        }
    }
}

// A link of the user's own to a place of the user's (a dotfiles repository, say), in place of
// the file or of its folder: the lines go to the target, and the cut of a long file replaces
// the target beside it, so the link stays a link.
TEST_F(History, OwnLinkIsFollowedAndKeptThroughTheCut) {
    struct Case {
        const char *name;
        std::string setup; // shell commands run in the state folder
        std::string link;  // the link, relative to the state folder
    } const cases[] = {
        {"in place of the file",
         "mkdir -m 700 tindrevel && mkdir dotfiles && ln -s ../dotfiles/history tindrevel/history",
         "tindrevel/history"},
        {"in place of the folder", "mkdir -m 700 dotfiles && ln -s dotfiles tindrevel",
         "tindrevel"},
    };
    std::string old;
    for (int i = 1; i <= 2500; ++i)
        old += "echo n" + std::to_string(i) + "\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sh_in(state.path(), "rm -rf ./* && " + c.setup));
        state.write("dotfiles/history", old, 0600);
        const std::string target = state.file("dotfiles/history");
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        EXPECT_TRUE(is_link(state.file(c.link)));
        EXPECT_EQ(lines_of(slurp(target)).size(), 1000u);
        EXPECT_EQ(line(sh, kUp), "echo n2500\r\nn2500\r\n");
        EXPECT_EQ(line(sh, "echo new"), "echo new\r\nnew\r\n");
        end(sh);
        EXPECT_TRUE(is_link(state.file(c.link)));
        EXPECT_EQ(lines_of(slurp(target)).back(), "echo new");
        EXPECT_EQ(mode_of(target), 0600u);
        // Nothing left behind beside the target.
        EXPECT_TRUE(sh_in(state.file("dotfiles"), "test $(ls -A | wc -l) = 1"));
    }
}

// Another user (nobody, through setpriv) plants tindrevel in a sticky folder that everyone may
// write, as a link to a folder of the victim's that holds a file named history. The link is
// not followed: the victim's file is neither read, nor cut, nor written, and keeps its mode.
// Where fs.protected_symlinks is 1 the kernel would refuse the link too; with 0 (as in many
// containers) only the shell's own check stands in the way.
TEST_F(History, LinkPlantedInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv (package util-linux) to act as nobody";
    std::string protect = slurp("/proc/sys/fs/protected_symlinks");
    protect = protect.substr(0, protect.find('\n'));
    RecordProperty("fs.protected_symlinks", protect);
    std::cout << "[          ] ran with fs.protected_symlinks = " << protect << "\n";
    SCOPED_TRACE("fs.protected_symlinks = " + protect);

    TempDir sticky;
    TempDir victim;
    ASSERT_EQ(chmod(sticky.path().c_str(), 01777), 0);
    std::string old;
    for (int i = 1; i <= 2500; ++i)
        old += "echo n" + std::to_string(i) + "\n";
    victim.write("history", old, 0644);
    ASSERT_EQ(system(("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ln -s '" +
                      victim.path() + "' '" + sticky.file("tindrevel") + "'")
                         .c_str()),
              0);
    Options o = opts;
    o.env = {"XDG_STATE_HOME=" + sticky.path()};
    Pty sh(o);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "tindrevel: history: " + sticky.file("tindrevel") +
                               ": a link owned by uid 65534\r\n");
    EXPECT_EQ(line(sh, "export DBPASS=secret"), "export DBPASS=secret\r\n");
    // Only the typed line is recalled (the second Up rings the bell at the oldest entry):
    // nothing of the victim's file was loaded.
    EXPECT_EQ(line(sh, kUp + kUp), "export DBPASS=secret\a\r\n");
    end(sh);
    EXPECT_TRUE(slurp(victim.file("history")) == old) << "the victim's file was changed";
    EXPECT_EQ(mode_of(victim.file("history")), 0644u);
    EXPECT_TRUE(sh_in(victim.path(), "test \"$(ls -A)\" = history"));
    EXPECT_TRUE(is_link(sticky.file("tindrevel")));
}

// Root with another user's HOME (su -m, sudo -E) makes nothing there: neither ~/.local nor
// ~/.local/state nor tindrevel/ in a folder of that user.
TEST_F(History, RootMakesNothingInAnotherUsersHome) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the case is root's";
    TempDir home;
    const std::string h = home.path();
    struct Case {
        std::string setup;
        std::string missing; // the folder not made
    } const cases[] = {
        {"true", h + "/.local"},
        {"mkdir -p .local/state && chown -R 65534 .local", h + "/.local/state/tindrevel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        ASSERT_TRUE(sh_in(h, "rm -rf .local && " + c.setup + " && chown 65534 ."));
        Options o = opts;
        o.env = {"XDG_STATE_HOME", "HOME=" + h};
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "tindrevel: history: " + c.missing +
                                   ": not made inside a folder of uid 65534\r\n");
        EXPECT_EQ(line(sh, "echo works"), "echo works\r\nworks\r\n");
        end(sh);
        EXPECT_NE(access(c.missing.c_str(), F_OK), 0);
    }
}

// Another user's session (nobody, through setpriv): a HOME it cannot make folders in is named
// in a message that says it is the history; a sticky folder such as /tmp takes its tindrevel/.
TEST_F(History, AsAnotherUser) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv (package util-linux) to run as nobody";
    ASSERT_EQ(chmod(state.path().c_str(), 0755), 0);
    ASSERT_TRUE(sh_in(state.path(), "mkdir -m 1777 sticky"));
    Options o = opts;
    o.binary = "/usr/bin/setpriv";
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", driver::shell_path()};
    {
        Options away = o;
        away.env = {"XDG_STATE_HOME", "HOME=/nonexistent"};
        Pty sh(away);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(),
                  "tindrevel: history: /nonexistent: not made inside a folder of uid 0\r\n");
        EXPECT_EQ(line(sh, "echo works"), "echo works\r\nworks\r\n");
        end(sh);
    }
    o.env = {"XDG_STATE_HOME=" + state.file("sticky")};
    Pty sh(o);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "");
    EXPECT_EQ(line(sh, "echo kept"), "echo kept\r\nkept\r\n");
    end(sh);
    const std::string made = state.file("sticky/tindrevel/history");
    EXPECT_EQ(slurp(made), "echo kept\n");
    struct stat st {};
    ASSERT_EQ(stat(state.file("sticky/tindrevel").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
