// The history file's load, cut and append, between processes that use it at the same time.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <readline/history.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "history/history.h"
#include "input/line_editor.h"

namespace {

// The loaded lines go into Readline's history through the line editor, whose objects this test
// links.
const bool kEditorLinked = (ko_line_editor_link(tindrevel_editor_open), true);

// Checks a history file by reading it back as lines after ko_history_load and ko_history_append
// have worked on it. The first test writes a file of a chosen length, loads it, and compares both
// the file and the entries readline now holds. The second forks processes that append while one
// more loads an over-long file and so cuts it, then counts the lines that survived. Both build
// their starting text with numbered old lines, so the position of a line can be read from its
// text.
std::vector<std::string> lines_in(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Numbering starts at 1, so the first line loaded tells how many were passed over: of 1500 lines
// the latest 1000 begin with "old 501".
std::string old_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "old " + std::to_string(i) + "\n";
    return text;
}

std::string lines_of_size(int count, size_t size) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        text += line + std::string(size - line.size(), 'x') + "\n";
    }
    return text;
}

TEST(HistoryFile, LoadTakesTheLatestLinesAndCutsOnlyPastTheLimit) {
    const std::string huge(1536 * 1024, 'h');           // past the bound on one line (1 MiB)
    const std::string wide = lines_of_size(1000, 5000); // past the bound on all (4 MiB)
    const std::string wide_last = "line 1000 " + std::string(4990, 'x');
    const std::string wide_first = "line 163 " + std::string(4991, 'x');
    struct Case {
        const char *name;
        std::string text;
        size_t lines_after; // in the file after the load
        const char *first_loaded;
        const char *last_loaded;
    } const cases[] = {
        {"empty", "", 0, nullptr, nullptr},
        {"short", "a\nb\n", 2, "a", "b"},
        {"a fragment at the end is dropped", "a\nb", 1, "a", "a"},
        {"a file that is one fragment is emptied", huge, 0, nullptr, nullptr},
        {"a line past the bound is not loaded, and goes with what is before it",
         "a\n" + huge + "\nb\n", 1, "b", "b"},
        {"the latest lines that fit the bound on all", wide, 838, wide_first.c_str(),
         wide_last.c_str()},
        {"empty lines are not loaded", "a\n\nb\n", 3, "a", "b"},
        {"1500 lines: the latest 1000 loaded, nothing cut", old_lines(1500), 1500, "old 501",
         "old 1500"},
        {"2000 lines stay", old_lines(2000), 2000, "old 1001", "old 2000"},
        {"2001 lines are cut to 1000", old_lines(2001), 1000, "old 1002", "old 2001"},
    };
    for (const Case &c : cases) {
        driver::TempDir dir;
        dir.write("history", c.text, 0600);
        clear_history();
        EXPECT_EQ(ko_history_load(dir.file("history").c_str()), 0) << c.name;
        // The cut is made under the lock of the session's first line, before it.
        EXPECT_EQ(ko_history_append(dir.file("history").c_str(), "new"), 0) << c.name;
        const std::vector<std::string> after = lines_in(dir.file("history"));
        EXPECT_EQ(after.size(), c.lines_after + 1) << c.name;
        EXPECT_EQ(after.empty() ? "" : after.back(), "new") << c.name;
        HISTORY_STATE *st = history_get_history_state();
        if (c.first_loaded == nullptr) {
            EXPECT_EQ(st->length, 0) << c.name;
        } else {
            ASSERT_GT(st->length, 0) << c.name;
            EXPECT_STREQ(st->entries[0]->line, c.first_loaded) << c.name;
            EXPECT_STREQ(st->entries[st->length - 1]->line, c.last_loaded) << c.name;
            EXPECT_LE(st->length, 1000) << c.name;
        }
        free(st);
    }
    clear_history();
}

// Processes append while another one cuts the file: a line written by an appender that
// opened the file just before the cut replaced it must still end up in the new file.
TEST(HistoryFile, AppendsDuringACutAreNeverLost) {
    constexpr int kWriters = 4;
    constexpr int kEach = 60; // few enough that the cut keeps them all even if they came first
    const std::string pad(2000, 'x');
    for (int round = 0; round < 5; ++round) {
        driver::TempDir dir;
        const std::string path = dir.file("history");
        dir.write("history", old_lines(2500), 0600);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int w = 0; w <= kWriters; ++w) {
            const pid_t pid = fork();
            ASSERT_NE(pid, -1);
            if (pid == 0) {
                close(go[1]);
                char byte;
                (void)!read(go[0], &byte, 1); // all start together
                int failed = 0;
                if (w == kWriters) {
                    failed = ko_history_load(path.c_str()) != 0 ||
                             ko_history_append(path.c_str(), "cutter") != 0;
                } else {
                    for (int i = 0; i < kEach; ++i) {
                        const std::string line =
                            "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad;
                        failed |= ko_history_append(path.c_str(), line.c_str()) != 0;
                    }
                }
                _exit(failed);
            }
            children.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::set<std::string> appended;
        for (const std::string &line : lines_in(path)) {
            if (line.rfind("old ", 0) == 0 || line == "cutter")
                continue;
            EXPECT_EQ(line.size(), line.find(' ', 3) + 1 + pad.size()) << "torn: " << line;
            appended.insert(line.substr(0, line.find(' ', 3)));
        }
        EXPECT_EQ(appended.size(), static_cast<size_t>(kWriters * kEach)) << "round " << round;
        EXPECT_LE(lines_in(path).size(), 2501u + kWriters * kEach);
    }
}

// Whether the process sleeps between two tries of the history's lock: in ppoll on no
// descriptor (the line editor's own wait polls one).
bool in_lock_wait(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string seen;
    std::getline(in, seen);
    return seen.starts_with(std::to_string(SYS_ppoll) + " 0x0 0x0 ");
}

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// Stops the process while it sleeps between two tries of the lock, so that what is done
// meanwhile is done before its next try, however long that takes on a loaded machine; false
// after 10 seconds.
bool stop_in_lock_wait(pid_t pid) {
    for (int i = 0; i < 20000; ++i) {
        if (in_lock_wait(pid)) {
            kill(pid, SIGSTOP);
            while (state_of(pid) != 'T')
                usleep(100);
            if (in_lock_wait(pid))
                return true;
            kill(pid, SIGCONT);
        }
        usleep(500);
    }
    return false;
}

// The folder is swapped for a link to another folder of the user's between the check and the
// cut: the load is held in its wait for the lock (taken here first) once it has checked the
// folder and opened the file, the swap is made, and the lock released. The session stays with
// the folder it checked and follows no path that now leads elsewhere: the load refuses (one
// message), the other folder's file named history stays whole and gets no stray file, and the
// checked file is not cut by a path either.
TEST(HistoryFile, ASwapOfTheFolderBeforeTheCutIsRefused) {
    driver::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tindrevel").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
    dir.write("tindrevel/history", old_lines(2500), 0600);
    std::string others;
    for (int i = 1; i <= 2500; ++i)
        others += "other " + std::to_string(i) + "\n";
    dir.write("other/history", others, 0644);
    const std::string path = dir.file("tindrevel/history");

    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(held, -1);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        close(held); // the lock belongs to the open file, which the child would keep locked
        dup2(err[1], 2);
        _exit(ko_history_load(path.c_str()) == 0 ? 0 : 1);
    }
    close(err[1]);
    ASSERT_TRUE(stop_in_lock_wait(pid));
    ASSERT_EQ(rename(dir.file("tindrevel").c_str(), dir.file("checked").c_str()), 0);
    ASSERT_EQ(symlink("other", dir.file("tindrevel").c_str()), 0);
    close(held);
    kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    char said[512] = {};
    ssize_t got = read(err[0], said, sizeof said - 1);
    (void)got;
    close(err[0]);
    EXPECT_EQ(std::string(said), "");

    EXPECT_TRUE(dir.read("checked/history") == old_lines(2500)) << "the checked file was cut";
    EXPECT_TRUE(dir.read("other/history") == others) << "the other folder's file was changed";
    struct stat st {};
    ASSERT_EQ(stat(dir.file("other/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(system(("test \"$(ls -A '" + dir.file("other") + "')\" = history").c_str()), 0);
    EXPECT_EQ(system(("test \"$(ls -A '" + dir.file("checked") + "')\" = history").c_str()), 0);
    clear_history();
}

} // namespace
