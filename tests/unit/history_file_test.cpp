// The history file's load, cut and append, between processes that use it at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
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

std::vector<std::string> lines_in(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits until the process is blocked in the system call `number` (/proc/PID/syscall starts
// with it); false after 10 seconds.
bool waits_in(pid_t pid, long number) {
    const std::string want = std::to_string(number) + " ";
    for (int i = 0; i < 10000; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        std::string seen;
        std::getline(in, seen);
        if (seen.starts_with(want))
            return true;
        usleep(1000);
    }
    return false;
}

std::string old_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "old " + std::to_string(i) + "\n";
    return text;
}

TEST(HistoryFile, LoadTakesTheLatestLinesAndCutsOnlyPastTheLimit) {
    struct Case {
        const char *name;
        std::string text;
        size_t lines_after; // in the file after the load
        const char *first_loaded;
        const char *last_loaded;
    } const cases[] = {
        {"empty", "", 0, nullptr, nullptr},
        {"short", "a\nb\n", 2, "a", "b"},
        {"last line without its newline", "a\nb", 2, "a", "b"},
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
        EXPECT_EQ(lines_in(dir.file("history")).size(), c.lines_after) << c.name;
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
                    failed = ko_history_load(path.c_str()) != 0;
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
            if (line.rfind("old ", 0) == 0)
                continue;
            EXPECT_EQ(line.size(), line.find(' ', 3) + 1 + pad.size()) << "torn: " << line;
            appended.insert(line.substr(0, line.find(' ', 3)));
        }
        EXPECT_EQ(appended.size(), static_cast<size_t>(kWriters * kEach)) << "round " << round;
        EXPECT_LE(lines_in(path).size(), 2500u + kWriters * kEach);
    }
}

// The folder is swapped for a link to another folder of the user's between the check and the
// cut: the load is held in its lock (taken here first) once it has checked the folder and
// opened the file, the swap is made, and the lock released. The cut must happen in the folder
// that was checked; the other folder's file named history stays whole, and gets no stray file.
TEST(HistoryFile, TheCutStaysInTheFolderItChecked) {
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
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        close(held); // the lock belongs to the open file, which the child would keep locked
        _exit(ko_history_load(path.c_str()) == 0 ? 0 : 1);
    }
    EXPECT_TRUE(waits_in(pid, SYS_flock));
    ASSERT_EQ(rename(dir.file("tindrevel").c_str(), dir.file("checked").c_str()), 0);
    ASSERT_EQ(symlink("other", dir.file("tindrevel").c_str()), 0);
    close(held);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<std::string> cut = lines_in(dir.file("checked/history"));
    ASSERT_EQ(cut.size(), 1000u);
    EXPECT_EQ(cut.front(), "old 1501");
    EXPECT_EQ(cut.back(), "old 2500");
    EXPECT_TRUE(dir.read("other/history") == others) << "the other folder's file was changed";
    struct stat st {};
    ASSERT_EQ(stat(dir.file("other/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(system(("test \"$(ls -A '" + dir.file("other") + "')\" = history").c_str()), 0);
    EXPECT_EQ(system(("test \"$(ls -A '" + dir.file("checked") + "')\" = history").c_str()), 0);
    clear_history();
}

} // namespace
