// The history file's load, cut and append, between processes that use it at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <readline/history.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "history/history.h"

namespace {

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
        // Readline keeps one history for the whole process, so the entries of the case before must
        // go first.
        clear_history();
        EXPECT_EQ(ko_history_load(dir.file("history").c_str()), 0) << c.name;
        EXPECT_EQ(lines_in(dir.file("history")).size(), c.lines_after) << c.name;
        // The call allocates the state structure, which the free below releases; the entries it
        // points to still belong to readline.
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
        // 2500 lines are past the 2000 that a load leaves alone, so the loading process has to
        // cut.
        dir.write("history", old_lines(2500), 0600);
        // Used as a starting gate: nothing is ever written to it, and the children wait in read
        // until the last write end is closed.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int w = 0; w <= kWriters; ++w) {
            const pid_t pid = fork();
            ASSERT_NE(pid, -1);
            if (pid == 0) {
                // A child that kept its own copy of the write end would never see the end of input
                // and would wait forever.
                close(go[1]);
                char byte;
                (void)!read(go[0], &byte, 1); // all start together
                int failed = 0;
                // The loop forks one process more than there are writers, and that last one loads
                // the file while the others append.
                if (w == kWriters) {
                    failed = ko_history_load(path.c_str()) != 0;
                } else {
                    for (int i = 0; i < kEach; ++i) {
                        const std::string line =
                            "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad;
                        failed |= ko_history_append(path.c_str(), line.c_str()) != 0;
                    }
                }
                // _exit ends the child without running the exit handlers and buffers it inherited
                // from the test process.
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
            // The search starts at 3 to pass the space after the writer's number. In "w1 12 xxx"
            // it finds index 5, so a whole line has 6 + 2000 characters.
            EXPECT_EQ(line.size(), line.find(' ', 3) + 1 + pad.size()) << "torn: " << line;
            // The key is the part before the padding, such as "w1 12", so a lost line leaves the
            // set short of its 4 * 60 = 240 members.
            appended.insert(line.substr(0, line.find(' ', 3)));
        }
        EXPECT_EQ(appended.size(), static_cast<size_t>(kWriters * kEach)) << "round " << round;
        EXPECT_LE(lines_in(path).size(), 2500u + kWriters * kEach);
    }
}

} // namespace
