// The history kept across sessions at a terminal, seen from outside: the file's place and
// modes, recall in the next session, two sessions writing at once, the cut of a long file,
// an unusable file, and input that is not a terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
        // The cut is made with the session's first line, before it.
        EXPECT_EQ(line(sh, kUp),
                  "echo n" + std::to_string(total) + "\r\nn" + std::to_string(total) + "\r\n");
        const std::vector<std::string> lines = lines_of(slurp(file));
        if (total > 2000) {
            ASSERT_EQ(lines.size(), 1001u);
            EXPECT_EQ(lines.front(), "echo n" + std::to_string(total - 999));
            EXPECT_EQ(mode_of(file), 0600u);
        } else {
            EXPECT_EQ(lines.size(), static_cast<size_t>(total) + 1);
        }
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
        EXPECT_EQ(line(sh, kUp), "echo n2500\r\nn2500\r\n");
        EXPECT_TRUE(is_link(state.file(c.link)));
        EXPECT_EQ(lines_of(slurp(target)).size(), 1001u);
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

// The lines of the file, each whole and each one the user typed (in `typed`), in order.
void expect_only_typed(const std::string &file, const std::vector<std::string> &typed) {
    const std::string text = slurp(file);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "a fragment at the end";
    EXPECT_EQ(lines_of(text), typed);
}

// A line that does not fit in the file, for lack of room on a small tmpfs (the last page of
// the file takes part of it: a short write) or under a file-size limit set in the child: the
// message names the cause, and what was written of it is undone, so the next session's first
// line is a line of its own. On the tmpfs, the history comes back in the same session once
// the room is there again.
TEST_F(History, ALineThatDoesNotFitLeavesNothingOfItself) {
    const std::string long_line = "echo " + std::string(9000, 'L');
    {
        SCOPED_TRACE("a full tmpfs");
        TempDir small;
        if (mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        struct Unmount {
            std::string at;
            ~Unmount() {
                umount2(at.c_str(), MNT_DETACH);
            }
        } unmount{small.path()};
        const std::string f = small.file("tindrevel/history");
        Options o = opts;
        o.env = {"XDG_STATE_HOME=" + small.path()};
        {
            Pty sh(o);
            ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
            line(sh, "echo 1");
            // The rest of the tmpfs filled: the file's own last page keeps room for a part.
            ASSERT_TRUE(sh_in(small.path(), "dd if=/dev/zero of=filler bs=4k 2>/dev/null; true"));
            EXPECT_NE(line(sh, long_line)
                          .find("\r\ntindrevel: history: " + f + ": No space left on device\r\n"),
                      std::string::npos)
                << sh.transcript();
            // What still fits goes on being written; the message is not said again.
            EXPECT_EQ(line(sh, "echo 2"), "echo 2\r\n2\r\n");
            expect_only_typed(f, {"echo 1", "echo 2"});
            ASSERT_TRUE(sh_in(small.path(), "rm filler"));
            line(sh, "echo 3");
            end(sh);
        }
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        line(sh, "echo next");
        end(sh);
        expect_only_typed(f, {"echo 1", "echo 2", "echo 3", "echo next"});
    }
    {
        SCOPED_TRACE("a file-size limit");
        if (access("/usr/bin/prlimit", X_OK) != 0)
            GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
        Options o = opts;
        o.binary = "/usr/bin/prlimit";
        o.args = {"--fsize=4096", driver::shell_path()};
        {
            Pty sh(o);
            ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
            line(sh, "echo 1");
            EXPECT_NE(line(sh, long_line)
                          .find("\r\ntindrevel: history: " + file + ": File too large\r\n"),
                      std::string::npos)
                << sh.transcript();
            // The shell's programs get SIGXFSZ as it was given: they die of it past the limit.
            EXPECT_TRUE(line(sh, "head -c 5000 /dev/zero > big").find("File size limit exceeded") !=
                        std::string::npos)
                << sh.transcript();
            end(sh, 128 + SIGXFSZ);
        }
        expect_only_typed(file, {"echo 1", "head -c 5000 /dev/zero > big"});
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "");
        line(sh, "echo next");
        end(sh);
        expect_only_typed(file, {"echo 1", "head -c 5000 /dev/zero > big", "echo next"});
    }
}

// A fragment at the end of the file, left at start (a crash) or during the session (another
// program): no line is joined to it; it is dropped, and never recalled.
TEST_F(History, AFragmentAtTheEndIsDroppedNotJoined) {
    ASSERT_EQ(mkdir(state.file("tindrevel").c_str(), 0700), 0);
    state.write("tindrevel/history", "echo 1\n/usr/lo", 0600);
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "");
    line(sh, "echo 2");
    expect_only_typed(file, {"echo 1", "echo 2"});
    ASSERT_TRUE(sh_in(state.path(), "printf '/home/an' >> tindrevel/history"));
    line(sh, "echo 3");
    // Three lines back is the first: the fragment was not loaded.
    EXPECT_TRUE(line(sh, kUp + kUp + kUp).ends_with("\r\n1\r\n")) << sh.transcript();
    end(sh);
    expect_only_typed(file, {"echo 1", "echo 2", "echo 3", "echo 1"});
}

// Whether the shell sleeps between two tries of the history's lock: in ppoll on no descriptor
// (the line editor's own wait polls the terminal).
bool in_lock_wait(int pid) {
    return shelltest::proc_text(pid, "syscall")
        .starts_with(std::to_string(SYS_ppoll) + " 0x0 0x0 ");
}

char state_of(int pid) {
    const std::string text = shelltest::proc_text(pid, "stat");
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// Another process's lock on the history file, held until the object goes: flock(1) running
// sleep, as a user would hold it.
struct Holder {
    pid_t pid = -1;
    explicit Holder(const std::string &file) {
        pid = fork();
        if (pid == 0) {
            // A group of its own: flock's sleep holds the lock too, and goes with it.
            setpgid(0, 0);
            signal(SIGINT, SIG_DFL);
            execl("/usr/bin/flock", "flock", file.c_str(), "sleep", "30", (char *)nullptr);
            _exit(127);
        }
    }
    bool holds(const std::string &file) const {
        return shelltest::eventually([&] {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const bool taken = fd != -1 && flock(fd, LOCK_EX | LOCK_NB) == -1;
            if (fd != -1)
                close(fd);
            return taken;
        });
    }
    ~Holder() {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A lock that another process keeps: at start the prompt comes after the bounded wait, with
// the lines that could be read, and the message once; the lines typed meanwhile stay in
// memory, and go to the file again once the lock is free. The kept folder and file are no
// program's descriptors.
TEST_F(History, ALockHeldAtStartHoldsNobodyUp) {
    if (access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/flock (package util-linux)";
    ASSERT_EQ(mkdir(state.file("tindrevel").c_str(), 0700), 0);
    state.write("tindrevel/history", "echo old\n", 0600);
    auto holder = std::make_unique<Holder>(file);
    ASSERT_TRUE(holder->holds(file));
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    const std::string message = "tindrevel: history: " + file + ": locked by another process\r\n";
    EXPECT_EQ(sh.before(), message);
    EXPECT_EQ(line(sh, "echo in memory"), "echo in memory\r\nin memory\r\n");
    EXPECT_EQ(line(sh, "ls -1 /proc/self/fd"), "ls -1 /proc/self/fd\r\n0\r\n1\r\n2\r\n3\r\n");
    holder.reset();
    // flock's sleep holds the lock until it is gone too.
    ASSERT_TRUE(shelltest::eventually([&] {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd != -1 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd != -1)
            close(fd);
        return free;
    }));
    line(sh, "echo written");
    EXPECT_TRUE(line(sh, kUp + kUp + kUp + kUp).ends_with("\r\nold\r\n")) << sh.transcript();
    end(sh);
    EXPECT_EQ(sh.transcript().find(message, message.size()), std::string::npos) << "said twice";
    expect_only_typed(file, {"echo old", "echo written", "echo old"});
}

// Mid-session, a lock taken by another process is waited for a bounded time; a Ctrl-C during
// that wait ends it and drops the typed line as a Ctrl-C at the prompt does: nothing of it
// runs and it is not recalled. The shell is stopped in its wait, so that the Ctrl-C surely
// comes within it however loaded the machine; a line whose wait the test missed runs, and
// another is tried.
TEST_F(History, CtrlCDuringTheWaitForTheLockDropsTheLine) {
    if (access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/flock (package util-linux)";
    if (shelltest::blocked_call(getpid()) == -2)
        GTEST_SKIP() << "/proc/PID/syscall cannot be read";
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    line(sh, "echo before");
    Holder holder(file);
    ASSERT_TRUE(holder.holds(file));
    bool caught = false;
    std::vector<std::string> ran;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        const std::string marker = "m" + std::to_string(attempt);
        EXPECT_TRUE(sh.wait_raw());
        sh.send("touch " + marker + "\r");
        caught = shelltest::eventually([&] {
            if (!in_lock_wait(sh.pid()))
                return dir.exists(marker);
            kill(sh.pid(), SIGSTOP);
            while (state_of(sh.pid()) != 'T')
                usleep(100);
            if (in_lock_wait(sh.pid()))
                return true;
            kill(sh.pid(), SIGCONT);
            return false;
        });
        caught = caught && !dir.exists(marker);
        if (!caught) {
            ran.push_back("touch " + marker);
            EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
            continue;
        }
        sh.send("\x03");
        EXPECT_TRUE(
            shelltest::eventually([&] { return shelltest::signal_pending(sh.pid(), SIGINT); }));
        kill(sh.pid(), SIGCONT);
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_FALSE(dir.exists(marker)) << "the dropped line ran";
    }
    ASSERT_TRUE(caught) << "the shell was never seen waiting for the lock";
    // The line before is the one recalled: the dropped line is not in the history. (The lock
    // is still held: this line waits in its turn, and says so.)
    const std::string up = line(sh, kUp);
    EXPECT_TRUE(up.starts_with(ran.empty() ? "echo before\r\n" : ran.back() + "\r\n")) << up;
    end(sh);
}

// Peak resident memory of a process, in kB (VmHWM), or -1.
long peak_kb(int pid) {
    std::istringstream status(shelltest::proc_text(pid, "status"));
    for (std::string l; std::getline(status, l);)
        if (l.starts_with("VmHWM:"))
            return std::strtol(l.c_str() + 6, nullptr, 10);
    return -1;
}

// A history of 1 GiB in one line without a newline, under address-space limits from a few
// megabytes to more than the file (the release build: the sanitizers reserve far more address
// space than such limits allow): a normal start, or "malloc failed" and 1, never another
// message; a peak of a few megabytes, also through the first line, with which the file is cut
// to what was kept (nothing) before that line goes in.
TEST_F(History, AGigabyteLineStartsInBoundedMemory) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || plain[0] == '\0')
        GTEST_SKIP() << "no release build known (TINDREVEL_PLAIN_BIN)";
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    for (long mb : {4, 16, 64, 3000}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        ASSERT_TRUE(sh_in(state.path(), "rm -rf tindrevel && mkdir -m 700 tindrevel && "
                                        "truncate -s 1G tindrevel/history && "
                                        "chmod 600 tindrevel/history"));
        Options o = opts;
        o.binary = "/usr/bin/prlimit";
        o.args = {"--as=" + std::to_string(mb * 1000000), plain};
        Pty sh(o);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        const bool short_of_memory = sh.before() == "tindrevel: malloc failed\r\n";
        EXPECT_TRUE(short_of_memory || sh.before().empty()) << sh.before();
        EXPECT_LT(peak_kb(sh.pid()), 10 * 1024);
        EXPECT_EQ(line(sh, "echo a"), "echo a\r\na\r\n");
        EXPECT_LT(peak_kb(sh.pid()), 10 * 1024);
        end(sh, short_of_memory ? 1 : 0);
        // The cut made with the first line left only that line.
        struct stat st {};
        EXPECT_TRUE(stat(file.c_str(), &st) == 0 && st.st_size == 7) << st.st_size;
    }
}

// The folder the session checked stays its own: renamed or removed during the session, it is
// not followed and nothing is made in its place; the history goes on in memory with one
// message. A file removed from it is made again there.
TEST_F(History, AFolderMovedOrRemovedIsNotFollowed) {
    struct Case {
        const char *name;
        std::string change;  // shell commands run in the state folder during the session
        std::string message; // "" for none
        std::string kept;    // the file that holds what was written, and what it holds
        std::vector<std::string> lines;
    } const cases[] = {
        {"the folder renamed",
         "mv tindrevel moved",
         "tindrevel: history: " + file + ": moved or removed during the session\r\n",
         "moved/history",
         {"echo 1"}},
        {"the folder removed",
         "rm -rf tindrevel",
         "tindrevel: history: " + file + ": moved or removed during the session\r\n",
         "",
         {}},
        {"the folder swapped for a link to another of the user's",
         "mv tindrevel moved && mkdir -m 700 other && ln -s other tindrevel",
         "tindrevel: history: " + file + ": moved or removed during the session\r\n",
         "moved/history",
         {"echo 1"}},
        {"the file removed",
         "rm tindrevel/history",
         "",
         "tindrevel/history",
         {"echo 2", "echo 3", "echo 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sh_in(state.path(), "rm -rf ./*"));
        Pty sh(opts);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        line(sh, "echo 1");
        ASSERT_TRUE(sh_in(state.path(), c.change));
        EXPECT_EQ(line(sh, "echo 2"), "echo 2\r\n" + c.message + "2\r\n");
        EXPECT_EQ(line(sh, "echo 3"), "echo 3\r\n3\r\n");
        EXPECT_TRUE(line(sh, kUp + kUp).ends_with("\r\n2\r\n")) << "in memory still";
        end(sh);
        if (!c.kept.empty())
            expect_only_typed(state.file(c.kept), c.lines);
        if (c.message.empty())
            continue;
        EXPECT_FALSE(state.exists("tindrevel/history")) << "followed";
        EXPECT_FALSE(state.exists("other/history")) << "followed";
    }
}
} // namespace
