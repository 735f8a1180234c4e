// The parser and the program lookup seen from outside: how segments become commands, which
// words reach programs, which segments are left out, and the lookup's messages.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Result;
using driver::TempDir;
using shelltest::Ran;
using shelltest::run_in;

namespace {

// Each row checks which stage feeds which once a segment has failed. In the first one, sub is a
// directory, so the middle cat is dropped and printf's three bytes reach wc directly, giving 3.
// When the failed segment comes first, nothing is left to feed wc, so it counts 0.
TEST(Parse, SegmentsBecomeCommandsOrAreLeftOut) {
    struct Case {
        const char *name;
        const char *input;
        // In the here-document row the "> " prompts stay in the expected output. There are four,
        // one for each of the lines one, A, two and B, and all come before the output of the final
        // cat.
        const char *out;
        // Compared whole, so the order counts: messages of several failed segments must appear
        // left to right.
        const char *err;
        // The exit code of the shell itself, which can differ from what the script prints: in the
        // row with echo $?, 0 is printed and the shell still ends with 1.
        int status;
    } const cases[] = {
        {"a failed middle segment is bypassed", "printf abc | cat > sub | wc -c\n", "3\n",
         "tindrevel: sub: Permission denied\n", 0},
        {"a failed first segment keeps its 1 before a built-in", "cat < missing | echo c\n", "c\n",
         "tindrevel: missing: No such file or directory\n", 1},
        {"a failed first segment gives the next end of input", "cat < missing | wc -c\n", "0\n",
         "tindrevel: missing: No such file or directory\n", 0},
        {"a failed last segment leaves no output behind", "/bin/echo x | cat > sub\n", "",
         "tindrevel: sub: Permission denied\n", 1},
        {"a run of failed first segments gives end of input", "cat < m1 | cat < m2 | wc -c\n",
         "0\n",
         "tindrevel: m1: No such file or directory\ntindrevel: m2: No such file or directory\n", 0},
        {"a run of failed last segments leaves no output", "/bin/echo x | cat > sub | cat < m\n",
         "", "tindrevel: sub: Permission denied\ntindrevel: m: No such file or directory\n", 1},
        {"a run of failed middle segments is bypassed",
         "printf abc | cat > sub | cat < m | wc -c\n", "3\n",
         "tindrevel: sub: Permission denied\ntindrevel: m: No such file or directory\n", 0},
        {"a failed middle segment keeps its 1 before a built-in",
         "/bin/true | cat > sub | echo c\n", "c\n", "tindrevel: sub: Permission denied\n", 1},
        {"a line whose only segment fails runs nothing", "cat < missing\necho $?\n", "0\n",
         "tindrevel: missing: No such file or directory\n", 1},
        {"a redirection-only segment feeds end of input", "< in.txt | wc -c\n", "0\n", "", 0},
        {"quote characters reach programs and built-ins", "echo \"a b\" 'c'\n/bin/echo \"x\"\n",
         "\"a b\" 'c'\n\"x\"\n", "", 0},
        {"a value with spaces stays one word", "export V='1   2'\nprintf [%s] $V\n", "['1   2']",
         "", 0},
        {"quoted names are not built-ins", "\"cd\" sub\npwd | wc -l\n", "1\n",
         "tindrevel: \"cd\": command not found\n", 0},
        {"an empty first word is not found", "$NOPE\necho next\n/bin/true\n", "next\n",
         "tindrevel: : command not found\n", 0},
        {"here-documents of every segment are read first, left to right",
         "cat << A > a.txt | cat << B > b.txt\none\nA\ntwo\nB\ncat a.txt b.txt\n",
         "> > > > one\ntwo\n", "", 0},
    };
    for (const Case &c : cases) {
        // A new directory for each row: the mkdir below would fail on an existing sub, and files
        // such as a.txt must not carry over.
        TempDir dir;
        dir.write("in.txt", "alpha\n");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        Ran r = run_in(dir, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.result.err, c.err) << c.name;
        EXPECT_EQ(r.result.status, c.status) << c.name;
    }
}

// All rows share one directory, which works because their inputs only read it. A row that needs a
// special PATH sets it in its own input.
TEST(Lookup, MessagesAndSearchOrder) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("d2").c_str(), 0755), 0);
    dir.write("d1/prog", "#!/bin/sh\necho d1\n", 0644); // passed over: may not be run
    // Same name as in d1 but executable, so the output d2 shows that the search went on past the
    // first match.
    dir.write("d2/prog", "#!/bin/sh\necho d2\n", 0755);
    // Exists but has no execute bit, which separates code 126 from the 127 of a missing path.
    dir.write("plain", "text\n", 0644);
    dir.write("run.sh", "#!/bin/sh\necho ran \"$@\"\n", 0755);
    // Empty fields stand at the start, in the middle and at the end. Many shells take such a field
    // as the working directory, where run.sh lies, so the row expecting "command not found" covers
    // all three positions.
    const std::string path = "export PATH=:" + dir.file("d1") + "::" + dir.file("d2") + ":\n";
    // A failed lookup leaves its code where its command stands: 127 for a name not found or a
    // path that does not exist, 126 for one that may not be run; a built-in after it keeps it.
    struct Case {
        const char *name;
        // A std::string, unlike its neighbours, because some rows join the PATH line to their
        // commands at run time.
        std::string input;
        const char *out;
        const char *err;
        // The last command that sets a code decides: ./missing gives 127, then ./plain gives 126,
        // so that row ends with 126. With PATH unset, ls fails, but /bin/echo needs no search and
        // brings the code back to 0.
        int status;
    } const cases[] = {
        {"PATH order, files that may not run skipped", path + "prog\n", "d2\n", "", 0},
        {"not found", path + "nosuch\n", "", "tindrevel: nosuch: command not found\n", 127},
        {"empty fields are not the working directory", path + "run.sh\n", "",
         "tindrevel: run.sh: command not found\n", 127},
        {"path-like names are only tested", path + "./run.sh a\n./missing\n./plain\n", "ran a\n",
         "tindrevel: ./missing bash: No such file or directery\n"
         "tindrevel: ./plain: permission denied\n",
         126},
        {"a missing path", "./missing\n", "",
         "tindrevel: ./missing bash: No such file or directery\n", 127},
        {"PATH unset", "unset PATH\nls\n/bin/echo still\n", "still\n",
         "tindrevel: ls: command not found\n", 0},
        {"PATH empty", "export PATH=\nls\n", "", "tindrevel: ls: command not found\n", 127},
        {"a later segment's lookup is reported, the rest runs", "echo a | nosuch | echo b\n", "b\n",
         "tindrevel: nosuch: command not found\n", 127},
    };
    for (const Case &c : cases) {
        Ran r = run_in(dir, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.result.err, c.err) << c.name;
        EXPECT_EQ(r.result.status, c.status) << c.name;
    }
}

} // namespace
