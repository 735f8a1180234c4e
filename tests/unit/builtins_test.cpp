// echo, pwd, cd and exit called directly, their output and messages read back through real
// pipes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "builtins/builtins.h"
#include "data/data.h"

namespace {

// A NULL-terminated array of modifiable words, as the executor hands them over.
class Words {
public:
    // The pointers are taken only after the strings sit in their final place: a short string keeps
    // its bytes inside the string object, so moving one later would leave its pointer dangling.
    // For the same reason a Words object is passed by reference; a copy would still point into the
    // first one's strings.
    explicit Words(std::vector<std::string> words) : store_(std::move(words)) {
        for (std::string &w : store_)
            ptrs_.push_back(w.data());
        // Added for an empty list too, so a case without words hands over an array holding just
        // the terminator.
        ptrs_.push_back(nullptr);
    }
    char **get() {
        return ptrs_.data();
    }

private:
    std::vector<std::string> store_;
    std::vector<char *> ptrs_;
};

// Reads until end of file, which a pipe reports only when no write end is open. The caller must
// close its own write ends first, or this read waits forever.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// What a call wrote on the descriptor it was given and on standard error, each through a
// real pipe (the texts here are far below a pipe's capacity).
struct Written {
    int result = -1;
    std::string out;
    std::string err;
};

// Puts a pipe in the place of descriptor 2, hands the call the write end of a second one, and
// reads both only after the call has returned. Nothing empties the pipes meanwhile, so a call that
// wrote more than a pipe holds would block here.
Written capture(const std::function<int(int fd)> &call) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    int saved_err = dup(2);
    dup2(err[1], 2);
    // Descriptor 2 is now the pipe's one write end in this process, so putting the real standard
    // error back also closes the pipe for writing.
    close(err[1]);
    Written w;
    w.result = call(out[1]);
    // Must come before the drain of err: it drops the last write end, and it lets later test
    // failures reach the real standard error again.
    dup2(saved_err, 2);
    close(saved_err);
    close(out[1]);
    w.out = drain(out[0]);
    w.err = drain(err[0]);
    close(out[0]);
    close(err[0]);
    return w;
}

// A failure gives an empty string, which can't equal an expected path, since those start with the
// absolute root.
std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// --- echo ----------------------------------------------------------------------------------

struct EchoCase {
    const char *name;
    // The words after the command's name; the name itself is not passed.
    std::vector<std::string> words;
    const char *expected;
};

// The newline is part of the expected text, so its absence shows that a word was taken as an
// option. {"hello", "-n"} gives "hello " with the separating space kept and the newline gone,
// while {"--", "hello"} loses the first word but keeps the newline.
const EchoCase kEchoCases[] = {
    {"two_words", {"hello", "world"}, "hello world\n"},
    {"no_words", {}, "\n"},
    {"dash_n", {"-n", "hello"}, "hello"},
    {"dash_nnn", {"-nnn", "hello"}, "hello"},
    {"bare_n_is_an_option", {"n", "hello"}, "hello"},
    {"dashes_and_ns_in_any_order", {"--n-n", "hello"}, "hello"},
    {"options_end_at_the_first_printed_word", {"-n", "-n", "hello"}, "-n hello"},
    {"lone_dash_dropped_newline_kept", {"-", "hello"}, "hello\n"},
    {"option_after_text_is_still_an_option", {"hello", "-n"}, "hello "},
    {"other_letter_is_text", {"-x"}, "-x\n"},
    {"empty_word_first_dropped", {"", "hello"}, "hello\n"},
    {"empty_word_last_leaves_the_space", {"hello", ""}, "hello \n"},
    {"leading_spaces_skipped", {"  hi"}, "hi\n"},
    {"leading_tab_skipped", {"\thi"}, "hi\n"},
    {"only_dash_n_writes_nothing", {"-n"}, ""},
    {"spaces_then_dash_n_is_an_option", {"  -n", "a"}, "a"},
    {"inner_and_trailing_blanks_kept", {"a \tb\t"}, "a \tb\t\n"},
    {"quotes_printed", {"\"a b\""}, "\"a b\"\n"},
    {"dashes_only_are_an_option_that_keeps_the_newline", {"--", "hello"}, "hello\n"},
    {"n_with_another_letter_is_text", {"-nx", "hello"}, "-nx hello\n"},
    {"capital_n_is_text", {"-N"}, "-N\n"},
    {"every_whitespace_character_skipped", {"\n\v\f\r hi"}, "hi\n"},
    {"whitespace_then_option_then_text", {"\r-n", "\vhi"}, "hi"},
    {"other_punctuation_kept", {"_hi"}, "_hi\n"},
};

TEST(Echo, Table) {
    for (const EchoCase &c : kEchoCases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        Written w = capture([&](int fd) { return echo(fd, words.get()); });
        EXPECT_EQ(w.out, c.expected);
        EXPECT_EQ(w.err, "");
        EXPECT_EQ(w.result, 0);
    }
}

// Lines on either side of the length that echo still gathers on its stack arrive whole.
TEST(Echo, LongLinesAroundTheStackBufferArriveWhole) {
    // The newline adds one byte to the word, so the lines written are kOutBufSize - 1,
    // kOutBufSize, kOutBufSize + 1 and kOutBufSize + 2 bytes long: one below the buffer's size,
    // one that fills it exactly and two beyond it.
    for (size_t len : {kOutBufSize - 2, kOutBufSize - 1, kOutBufSize, kOutBufSize + 1}) {
        SCOPED_TRACE(len);
        const std::string word(len, 'w');
        Words words({word});
        Written w = capture([&](int fd) { return echo(fd, words.get()); });
        EXPECT_EQ(w.out, word + "\n");
        EXPECT_EQ(w.result, 0);
    }
}

// Both words begin with whitespace that echo skips when printing. Reading them back through the
// same array catches a change to the bytes as well as a pointer moved forward in the array.
TEST(Echo, LeavesTheWordsUnchanged) {
    Words words({"  -n", "\tx"});
    capture([&](int fd) { return echo(fd, words.get()); });
    EXPECT_STREQ(words.get()[0], "  -n");
    EXPECT_STREQ(words.get()[1], "\tx");
}

// --- pwd and cd ----------------------------------------------------------------------------

// Runs each test in a fresh temporary directory tree and goes back to where it started.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The starting directory is held as a descriptor, so the way back doesn't depend on its
        // path.
        start_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(start_, 0);
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tindrevel-builtins-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // getcwd reports a path free of symbolic links. Resolving the root the same way lets the
        // tests compare paths as plain text even where /tmp is a link.
        char real[PATH_MAX];
        ASSERT_NE(realpath(tmpl, real), nullptr);
        root_ = real;
    }
    void TearDown() override {
        // Leaves the tree before it is deleted; a test may end with its working directory inside
        // it, or in a directory already removed.
        fchdir(start_);
        close(start_);
        std::string cmd = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Creates one level per name, so a parent must be listed before its children, as "home" before
    // "home/src". A failed assertion leaves only this helper; the calling test goes on.
    void mkdirs(std::initializer_list<std::string> names) {
        for (const std::string &n : names)
            ASSERT_EQ(mkdir((root_ + "/" + n).c_str(), 0755), 0) << n;
    }
    // Absolute, links resolved and no slash at the end, so callers add "/" themselves.
    std::string root_;
    int start_ = -1;
};

using Pwd = InTempDir;

TEST_F(Pwd, WritesTheWorkingDirectoryAndANewline) {
    ASSERT_EQ(chdir(root_.c_str()), 0);
    Written w = capture([](int fd) { return pwd(fd); });
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.out, root_ + "\n");
    EXPECT_EQ(w.err, "");

    // The caller owns the returned path and releases it with free. The argument is the descriptor
    // that takes the error message, not standard input or output of the call.
    char *path = get_pwd(2);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), root_);
    free(path);
}

TEST_F(Pwd, RemovedDirectoryReportsOnTheGivenDescriptor) {
    mkdirs({"gone"});
    // The process must stand in the directory before it is removed: that leaves it with a working
    // directory that has no path, which makes getcwd fail.
    ASSERT_EQ(chdir((root_ + "/gone").c_str()), 0);
    ASSERT_EQ(rmdir((root_ + "/gone").c_str()), 0);

    Written w = capture([](int fd) { return pwd(fd); });
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.out, "Error getcwd\n");
    EXPECT_EQ(w.err, "");

    char *path = nullptr;
    // capture expects an int, so the path leaves through the reference and the returned 0 carries
    // no meaning.
    w = capture([&](int fd) {
        path = get_pwd(fd);
        return 0;
    });
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(w.out, "Error getcwd\n");
}

using Cd = InTempDir;

struct CdCase {
    const char *name;
    std::vector<std::string> words; // "@" stands for the temporary root
    int result;
    const char *err;
    const char *lands_in; // relative to the root; "home" is where each case starts
};

// The failing cases land in "home", which proves that a refused cd doesn't move the process.
// {"src", "x"} names an existing directory first and is still refused, so the number of words is
// checked before any directory is tried.
const CdCase kCdCases[] = {
    {"relative_name", {"src"}, 0, "", "home/src"},
    {"dot_slash", {"./src"}, 0, "", "home/src"},
    {"dot_dot_slash", {"../x"}, 0, "", "x"},
    {"three_dots_is_a_name", {"..."}, 0, "", "home/..."},
    {"tilde_is_a_name", {"~"}, 0, "", "home/~"},
    {"dot", {"."}, 0, "", "home"},
    {"dot_dot", {".."}, 0, "", ""},
    {"absolute", {"@/x"}, 0, "", "x"},
    {"missing", {"nowhere"}, 1, "No suck file or directory", "home"},
    {"missing_absolute", {"@/nowhere"}, 1, "No suck file or directory", "home"},
    {"not_a_directory", {"file"}, 1, "No suck file or directory", "home"},
    {"empty_word", {""}, 1, "No suck file or directory", "home"},
    {"two_words_checked_first", {"src", "x"}, 1, "cd: too many argument", "home"},
    {"two_missing_words", {"a", "b"}, 1, "cd: too many argument", "home"},
    {"no_word_means_no_home", {}, 1, "cd: HOME not set", "home"},
};

TEST_F(Cd, DirectoryTriedAndMessages) {
    mkdirs({"home", "home/src", "home/...", "home/~", "x"});
    {
        // For the case "not_a_directory": the name exists, but chdir can't enter it.
        int fd = open((root_ + "/home/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (const CdCase &c : kCdCases) {
        SCOPED_TRACE(c.name);
        // Needed before each case, because a successful one moves the process and relative words
        // such as "../x" count from "home".
        ASSERT_EQ(chdir((root_ + "/home").c_str()), 0);
        std::vector<std::string> words;
        // A copy, since the table is constant and a leading "@" is replaced: "@/x" becomes the
        // root followed by "/x".
        for (std::string w : c.words) {
            if (w.starts_with("@"))
                w = root_ + w.substr(1);
            words.push_back(w);
        }
        // Collected in a second pass, once the list of strings has stopped growing; adding a
        // string could move the earlier ones and break their pointers.
        std::vector<char *> ptrs;
        for (std::string &w : words)
            ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
        Written w = capture([&](int fd) { return move_folder(ptrs.data(), fd); });
        EXPECT_EQ(w.result, c.result);
        EXPECT_EQ(w.err, c.err);
        EXPECT_EQ(w.out, "");
        std::string expected = root_;
        // An empty entry means the root itself, where ".." from "home" leads, and must add no
        // slash, because getcwd reports none there.
        if (*c.lands_in != '\0')
            expected += std::string("/") + c.lands_in;
        EXPECT_EQ(cwd(), expected);
    }
}

// A relative word is joined to the working directory's text; when that cannot be read, the
// word is taken from the root directory.
TEST_F(Cd, UnreadableWorkingDirectoryTakesTheWordFromTheRoot) {
    mkdirs({"gone"});
    ASSERT_EQ(chdir((root_ + "/gone").c_str()), 0);
    ASSERT_EQ(rmdir((root_ + "/gone").c_str()), 0);
    // With a root of "/tmp/d" the word is "tmp/d"; joined to an empty directory text it becomes
    // "/tmp/d" again, so the move succeeds although the getcwd message was written.
    std::string word = root_.substr(1); // the root's path without its leading "/"
    Words words({word});
    Written w = capture([&](int fd) { return move_folder(words.get(), fd); });
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.out, "Error getcwd\n");
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(cwd(), root_);
}

// --- exit ----------------------------------------------------------------------------------

struct ExitCase {
    const char *name;
    std::vector<std::string> words;
    const char *err;
    // The low eight bits of the number: 257 gives 1, -1 gives 255, and -2147483647 gives 1. For
    // refused words, 2 marks a number out of range and 1 the other errors.
    int status;
};

// The order of the checks shows in the mixed cases. "12abc" gives 1, but "99999999999x" gives 2,
// as the range is exceeded before the letter is reached. {"abc", "5"} complains about the word,
// {"5", "abc"} about the count. -2147483648 is refused although an int can hold it; the limit is
// the same for both signs.
const ExitCase kExitCases[] = {
    {"none", {}, "", 0},
    {"plain", {"43"}, "", 43},
    {"plus", {"+7"}, "", 7},
    {"minus_one", {"-1"}, "", 255},
    {"wraps_to_zero", {"256"}, "", 0},
    {"wraps_to_one", {"257"}, "", 1},
    {"negative_wraps", {"-256"}, "", 0},
    {"leading_zeros", {"000043"}, "", 43},
    {"largest", {"2147483647"}, "", 255},
    {"too_large", {"2147483648"}, "tindrevel: exit 2147483648: numeric argument required", 2},
    {"trailing_letters", {"12abc"}, "tindrevel: exit 12abc: numeric argument required", 1},
    {"lone_minus", {"-"}, "tindrevel: exit -: numeric argument required", 1},
    {"text_then_number", {"abc", "5"}, "tindrevel: exit abc: numeric argument required", 1},
    {"number_then_text", {"5", "abc"}, "tindrevel: exit too many arguments", 1},
    {"too_large_then_more", {"99999999999", "5"}, "tindrevel: exit too many arguments", 1},
    {"too_large_before_letters",
     {"99999999999x"},
     "tindrevel: exit 99999999999x: numeric argument required",
     2},
    {"smallest_accepted", {"-2147483647"}, "", 1},
    {"negative_too_large",
     {"-2147483648"},
     "tindrevel: exit -2147483648: numeric argument required",
     2},
    {"leading_tab", {"\t5"}, "", 5},
    {"trailing_space", {"5 "}, "tindrevel: exit 5 : numeric argument required", 1},
    {"empty_word", {""}, "", 0},
    {"only_whitespace", {" \t"}, "", 0},
    {"quoted_number", {"\"5\""}, "tindrevel: exit \"5\": numeric argument required", 1},
    {"zero", {"0"}, "", 0},
    {"zeros_before_the_largest", {"00000000000000000000002147483647"}, "", 255},
    {"every_whitespace_character_then_number", {" \f\n\r\t\v42"}, "", 42},
    {"whitespace_with_a_vertical_tab", {" \t\v"}, "", 0},
    {"far_too_large",
     {"99999999999999999999999999999999"},
     "tindrevel: exit 99999999999999999999999999999999: numeric argument required",
     2},
    {"negative_too_large_before_letters",
     {"-99999999999x"},
     "tindrevel: exit -99999999999x: numeric argument required",
     2},
    {"letters_only", {"abc"}, "tindrevel: exit abc: numeric argument required", 1},
    {"lone_plus", {"+"}, "tindrevel: exit +: numeric argument required", 1},
    {"space_then_minus", {" -"}, "tindrevel: exit  -: numeric argument required", 1},
    {"two_minus_signs", {"--5"}, "tindrevel: exit --5: numeric argument required", 1},
    {"plus_then_minus", {"+-5"}, "tindrevel: exit +-5: numeric argument required", 1},
    {"trailing_minus", {"5-"}, "tindrevel: exit 5-: numeric argument required", 1},
    {"trailing_tab", {"5\t"}, "tindrevel: exit 5\t: numeric argument required", 1},
    {"byte_above_127_after_the_digit",
     {"5\x80"},
     "tindrevel: exit 5\x80: numeric argument required",
     1},
};

TEST(Exit, Table) {
    for (const ExitCase &c : kExitCases) {
        SCOPED_TRACE(c.name);
        Words words(c.words);
        // ko_exit returns the status instead of ending the process, so one test can run the whole
        // table. It takes no descriptor, and its messages are read from standard error.
        Written w = capture([&](int) { return ko_exit(words.get()); });
        EXPECT_EQ(w.result, c.status);
        EXPECT_EQ(w.err, c.err);
        EXPECT_EQ(w.out, "");
    }
}

} // namespace
