// Syntax verification: the verdict, the exit code and the message on standard error, read
// back through a real pipe, for the lines the checks are about and for hostile ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "data/data.h"
#include "syntax/syntax.h"

namespace {

// Runs fn with descriptor 2 on the write end of a pipe and returns what was written. A thread
// drains the pipe so that a message longer than the pipe's buffer cannot block the writer.
template <class Fn> std::string capture_stderr(Fn fn) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe2";
    // The real standard error is kept on a descriptor of 3 or above before descriptor 2 is
    // overwritten; without this copy it could not be put back after the run.
    const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    std::string out;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        // read returns 0 only when no write end of the pipe is open, so this loop ends once both
        // fds[1] and the copy on descriptor 2 are gone.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
    });
    dup2(fds[1], 2);
    // From here descriptor 2 is the only write end. If fds[1] stayed open, restoring descriptor 2
    // would not end the pipe and the join would wait forever.
    close(fds[1]);
    // fn has to return normally: an exception would leave descriptor 2 redirected and destroy a
    // thread that is still joinable, which ends the process.
    fn();
    dup2(saved, 2); // the last write end goes, so the reader sees the end
    close(saved);
    // The reader appends to out without a lock, so out may be read only after this join.
    reader.join();
    close(fds[0]);
    return out;
}

const std::string kQuote = "tindrevel: Quote is not closed\n";
const std::string kPipe =
    "tindrevel: Pipe must be followed and preced by a command or redirection\n";
// The message quotes the whole line, not just the run: "ls >>> f" gives "tindrevel: too many ls
// >>> f in a row".
std::string run_message(const std::string &line) {
    return "tindrevel: too many " + line + " in a row\n";
}

struct Verdict {
    int result;
    int exit_code;
    std::string message;
};

Verdict verify(const std::string &line) {
    t_data data{};
    // 7 is neither 0 nor the 2 expected on rejection, so finding it afterwards shows that an
    // accepted line leaves the exit code alone.
    data.exit_code = 7;
    Verdict v{};
    v.message = capture_stderr([&] { v.result = ko_syntax_verif(&data, line.c_str()); });
    v.exit_code = data.exit_code;
    return v;
}

struct Case {
    const char *name;
    std::string line;
    bool rejected;
    std::string message;
};

// The message is compared in full, so an empty one means nothing may be written. A line can be
// rejected with an empty message: blank lines give result 1 and exit code 2 in silence.
void check(const Case &c) {
    const Verdict v = verify(c.line);
    EXPECT_EQ(v.result, c.rejected ? 1 : 0) << c.name;
    EXPECT_EQ(v.exit_code, c.rejected ? 2 : 7) << c.name;
    EXPECT_EQ(v.message, c.message) << c.name;
}

TEST(SyntaxVerif, QuoteAndEmptyChecks) {
    const Case cases[] = {
        {"open double quote", "echo \"hello", true, kQuote},
        {"double quote inside single quotes", "echo 'it\"s'", false, ""},
        {"open single quote", "echo it's", true, kQuote},
        {"only a double quote", "\"", true, kQuote},
        {"open quote wins over a lone pipe sign", "| '", true, kQuote},
        {"three spaces", "   ", true, ""},
        {"empty line", "", true, ""},
        {"a tab is not blank", "\t", false, ""},
        {"closing quote ends the line", "echo \"a\"", false, ""},
        {"quoted empty word alone", "''", false, ""},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(SyntaxVerif, PipeCheck) {
    // Each side of a pipe sign needs something other than spaces. In "ls | | wc" only a space lies
    // between the signs, so it fails, while a tab or an empty quoted word is enough.
    const Case cases[] = {
        {"pipe sign first", "| ls", true, kPipe},
        {"pipe sign last", "ls |", true, kPipe},
        {"two pipe signs give the pipe message, not the run message", "ls || wc", true, kPipe},
        {"two pipe signs apart", "ls | | wc", true, kPipe},
        {"only a pipe sign", "|", true, kPipe},
        {"redirection counts as a command", "ls | > out", false, ""},
        {"quoted pipe sign", "echo \"|\" | wc", false, ""},
        {"quoted empty word counts as a command", "'' | wc", false, ""},
        {"tab counts as a command", "\t|\t", false, ""},
        {"pipe sign right after a closing quote", "'a'|b", false, ""},
        {"pipe sign before an opening quote", "a|'b'", false, ""},
        {"pipe sign at the end after a quoted word", "ls 'x' |", true, kPipe},
        {"spaces only after the pipe sign", "ls |    ", true, kPipe},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(SyntaxVerif, RunCheck) {
    // A run is three or more of the same sign with nothing between them. "<<>><" holds runs of 2,
    // 2 and 1, so it passes despite its five signs.
    const Case cases[] = {
        {"three >", "ls >>> f", true, run_message("ls >>> f")},
        {"three <", "cat<<<f", true, run_message("cat<<<f")},
        {"four > at the end", "ls >>>>", true, run_message("ls >>>>")},
        {"here-document", "cat << EOF", false, ""},
        {"append", "ls >> f", false, ""},
        {"different signs are separate runs", "ls <> f", false, ""},
        {"a space splits a run", "ls > > f", false, ""},
        {"quoted run", "echo '>>>'", false, ""},
        {"run right after a closing quote", "echo 'a'>>>f", true, run_message("echo 'a'>>>f")},
        {"mixed run of five", "a <<>>< b", false, ""},
        // The line goes in as an argument: a percent sign in it is printed as it is.
        {"percent signs are not conversions", "echo %s %d >>> %n", true,
         run_message("echo %s %d >>> %n")},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(SyntaxVerif, HostileLines) {
    const std::string million_gt(1000000, '>');
    std::string bytes;
    // The counter is an int because a signed char cannot hold 0x80 to 0xff; the loop yields 128
    // bytes, negative where char is signed.
    for (int b = 0x80; b <= 0xff; ++b)
        bytes += static_cast<char>(b);
    std::string open_at_end(100000, 'a');
    // The quote opens on the very last byte, so the verdict depends on the scan reaching the end
    // of the line.
    open_at_end += '"';
    const Case cases[] = {
        {"a million spaces", std::string(1000000, ' '), true, ""},
        {"a million pipe signs", std::string(1000000, '|'), true, kPipe},
        {"a million > in one run", million_gt, true, run_message(million_gt)},
        {"a long run of <", std::string(300000, '<') + "x", true,
         run_message(std::string(300000, '<') + "x")},
        {"operators of every kind, one apart", "<|>|<|>", false, ""},
        {"bytes above 0x7f", bytes + " | " + bytes, false, ""},
        {"tabs everywhere", "\t|\t>\t<<\t|\t", false, ""},
        {"quote left open after a long line", open_at_end, true, kQuote},
    };
    for (const Case &c : cases)
        check(c);
}

} // namespace
