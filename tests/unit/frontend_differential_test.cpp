// The one-pass line scans against straightforward versions of their definitions, in which the
// quote state is recomputed from the start of the text at every position and the formatter
// builds a new copy for every space it inserts. Both run on many generated lines (a fixed
// seed) and on lines with an unclosed quote put at every position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/data.h"
#include "format/format.h"
#include "support/extra/extra.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

// ---- The definitions, position by position ----

int ref_state(const std::string &s, size_t n) {
    // The two flags are never set together, because a quote of one kind toggles its flag only
    // while the other kind is closed. In "it's" between double quotes the apostrophe is plain
    // text.
    bool single = false;
    bool dbl = false;
    // An n past the end gives the state at the end of the text; compare_scans relies on this when
    // it asks for size + 1.
    for (size_t i = 0; i < n && i < s.size(); ++i) {
        if (s[i] == '"' && !single)
            dbl = !dbl;
        else if (s[i] == '\'' && !dbl)
            single = !single;
    }
    // Gives 0 outside quotes, 1 inside single and 2 inside double quotes. These numbers are
    // compared directly with the results of ko_is_in_quote and with the values of t_quote.
    return (single ? 1 : 0) + (dbl ? 2 : 0);
}

// Cuts at c where it stands outside quotes and keeps the quotes in the pieces. Runs of separators,
// also at either end, make no empty piece: "|a||'b|c'" cut at '|' gives "a" and "'b|c'".
std::vector<std::string> ref_split(const std::string &s, char c) {
    auto separator = [&](size_t i) { return s[i] == c && ref_state(s, i) == 0; };
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && separator(i))
            ++i;
        if (i == s.size())
            break;
        const size_t start = i;
        while (i < s.size() && !separator(i))
            ++i;
        pieces.push_back(s.substr(start, i - start));
    }
    return pieces;
}

// Removes a quote only together with its partner, so an unclosed quote stays, and so does a quote
// of the other kind inside a pair.
std::string ref_quote_remover(std::string s) {
    size_t open = std::string::npos;
    size_t p = 0;
    while (p < s.size()) {
        const char c = s[p];
        if (c == '\'' || c == '"') {
            if (open == std::string::npos) {
                open = p;
            } else if (s[open] == c) {
                // Erasing the opening quote moves the closing one to p - 1. In "a'b'c", with open
                // at 1 and p at 3, the first erase leaves "ab'c" and the second removes index 2,
                // so the scan goes on at p = 2, on the c.
                s.erase(open, 1);
                s.erase(p - 1, 1);
                open = std::string::npos;
                p = p - 1;
                continue;
            }
        }
        ++p;
    }
    return s;
}

const std::string kQuote = "tindrevel: Quote is not closed\n";
const std::string kPipe =
    "tindrevel: Pipe must be followed and preced by a command or redirection\n";

// Verdict (0 or 1) and the message the checks write, in their order.
std::pair<int, std::string> ref_syntax(const std::string &s) {
    // The order of the checks decides which message a line with several errors gets: open quote,
    // blank line, pipe placement, then runs of redirection signs.
    const size_t end = s.size();
    if (ref_state(s, end) != 0)
        return {1, kQuote};
    size_t i = 0;
    while (i < end && s[i] == ' ')
        ++i;
    if (i == end)
        return {1, ""};
    // The flag says that something other than spaces stands between the last pipe sign and here.
    // In "a | | b" the second sign finds it cleared and fails; "a |" ends with it cleared and
    // fails after the loop. A quoted word sets it through its opening quote, whose own position
    // still counts as outside.
    bool flag = false;
    i = 0;
    while (i < end) {
        while (i < end && s[i] == ' ')
            ++i;
        while (i < end && ref_state(s, i) != 0)
            ++i;
        if (i == end)
            break;
        if (s[i] != '|')
            flag = true;
        else if (flag)
            flag = false;
        else
            return {1, kPipe};
        ++i;
    }
    if (!flag)
        return {1, kPipe};
    i = 0;
    while (i < end) {
        while (i < end && ref_state(s, i) != 0)
            ++i;
        if (i == end)
            break;
        const char c = s[i];
        if (c == '|' || c == '<' || c == '>') {
            // Counts a run of one sign. "<<" gives 2 and passes, "<<<" gives 3 and fails, with the
            // whole line in the message. "<><" is three runs of 1 and passes.
            size_t y = 0;
            while (i + y < end && s[i + y] == c)
                ++y;
            if (c != '|' && y > 2)
                return {1, "tindrevel: too many " + s + " in a row\n"};
            i += y;
        } else {
            ++i;
        }
    }
    return {0, ""};
}

bool is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

// Puts a space after each run outside quotes and resumes behind that space, so "a<>b" becomes "a<
// > b". The inserted spaces cannot change the quote state of what follows.
std::string ref_spacer_after(std::string s) {
    size_t i = 0;
    while (i < s.size()) {
        if (ref_state(s, i) == 0 && is_operator(s[i])) {
            size_t p = i;
            while (p < s.size() && s[p] == s[i])
                ++p;
            s = s.substr(0, p) + " " + s.substr(p);
            i = p + 1;
        } else {
            ++i;
        }
    }
    return s;
}

// Puts a space before each run without looking whether one is there: "a< > b" becomes "a <  > b".
// The doubled space is left for ref_space_simplifier.
std::string ref_spacer_before(std::string s) {
    size_t i = 0;
    while (i < s.size()) {
        if (ref_state(s, i) == 0 && is_operator(s[i])) {
            if (i != 0) {
                s = s.substr(0, i) + " " + s.substr(i);
                ++i;
            }
            const char c = s[i];
            while (i < s.size() && s[i] == c)
                ++i;
        } else {
            ++i;
        }
    }
    return s;
}

// Keeps the first space of a run and erases the other y - 1, so "a   b" loses two. Runs inside
// quotes are skipped.
void ref_space_simplifier(std::string &s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (ref_state(s, i) != 0)
            continue;
        size_t y = 0;
        while (i + y < s.size() && s[i + y] == ' ')
            ++y;
        if (y >= 2)
            s.erase(i + 1, y - 1);
    }
}

// The blank test comes first and also covers the empty line, which becomes one space. For "ls >"
// the steps give "ls > ", "ls  > ", "ls > " and, with the last space cut, "ls >".
std::string ref_formater(const std::string &s) {
    if (s.find_first_not_of(' ') == std::string::npos)
        return " ";
    std::string out = ref_spacer_before(ref_spacer_after(s));
    ref_space_simplifier(out);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// ---- The shell's versions, wrapped ----

// Descriptor 2 goes to the write end of one pipe around each call, and the pipe is drained
// after it. The generated lines are short, so a message always fits in the pipe's buffer.
class StderrPipe {
public:
    StderrPipe() {
        // The object keeps the write end open, so an emptied pipe never reports end of input.
        // O_NONBLOCK makes the read in capture return -1 there instead of waiting forever.
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            ADD_FAILURE() << "pipe2";
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
    }
    ~StderrPipe() {
        close(fds_[0]);
        close(fds_[1]);
        close(saved_);
    }
    // A copy would close the same three descriptors a second time in its destructor.
    StderrPipe(const StderrPipe &) = delete;
    StderrPipe &operator=(const StderrPipe &) = delete;

    template <class Fn> std::string capture(Fn fn) {
        dup2(fds_[1], 2);
        fn();
        // Descriptor 2 goes back before the pipe is read, so that later output, such as failure
        // messages, does not land in the pipe.
        dup2(saved_, 2);
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

std::vector<std::string> split(const std::string &s, char c) {
    char **tab = ko_split_quoted(s.c_str(), c);
    std::vector<std::string> pieces;
    if (tab == NULL) {
        ADD_FAILURE() << "NULL";
        return pieces;
    }
    for (size_t i = 0; tab[i] != NULL; ++i)
        pieces.emplace_back(tab[i]);
    // The pieces are copied into strings above, so the table can be released here.
    ko_freer_tab(tab);
    return pieces;
}

// Printable form of a line for failure messages.
std::string show(const std::string &s) {
    std::string out = "[";
    // Reading the bytes as unsigned char keeps those above 0x7f positive, so that "\xff" is
    // printed as \xff and not as a sign-extended number.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "]";
}

// Every scan of a line against its definition, except the syntax check.
void compare_scans(const std::string &line) {
    const std::string at = show(line);
    // Carries the state forward one character at a time, so ko_quote_after is checked at the same
    // positions as ko_is_in_quote, which starts again for each n.
    t_quote state = t_quote::outside;
    for (size_t n = 0; n <= line.size() + 1; ++n) {
        ASSERT_EQ(ko_is_in_quote(line.c_str(), n), ref_state(line, n)) << at << " at " << n;
        if (n < line.size()) {
            state = ko_quote_after(state, line[n]);
            ASSERT_EQ(static_cast<int>(state), ref_state(line, n + 1)) << at << " after " << n;
        }
    }
    for (char c : {'|', ' ', '<'}) {
        const std::vector<std::string> expected = ref_split(line, c);
        EXPECT_EQ(ko_seglen_quoted(line.c_str(), c), expected.size()) << at << " on " << c;
        EXPECT_EQ(split(line, c), expected) << at << " on " << c;
    }
    // ko_quote_remover and ko_formater both take a writable buffer, so each gets a fresh copy of
    // the line.
    std::string buf = line;
    EXPECT_EQ(std::string(ko_quote_remover(buf.data())), ref_quote_remover(line)) << at;
    buf = line;
    char *formatted = ko_formater(buf.data());
    ASSERT_NE(formatted, nullptr) << at;
    EXPECT_EQ(std::string(formatted), ref_formater(line)) << at;
    EXPECT_EQ(ko_format_needed(line.c_str()), ref_formater(line) != line) << at;
    free(formatted);
}

void compare_syntax(StderrPipe &err, const std::string &line) {
    t_data data{};
    // 5 is neither a verdict nor the 2 that a rejected line must leave, so finding it afterwards
    // shows that an accepted line did not touch the code.
    data.exit_code = 5;
    int result = -1;
    const std::string message = err.capture([&] { result = ko_syntax_verif(&data, line.c_str()); });
    const auto [ref_result, ref_message] = ref_syntax(line);
    EXPECT_EQ(result, ref_result) << show(line);
    EXPECT_EQ(message, ref_message) << show(line);
    EXPECT_EQ(data.exit_code, ref_result ? 2 : 5) << show(line);
}

// Lines dense with what the scans react to: both quote kinds, operators, spaces and their
// runs, tabs, a backslash and bytes above 0x7f.
std::string generate(std::mt19937 &rng) {
    static const char alphabet[] = {'a',  'b',  'x', ' ',    ' ',    ' ',   '\'', '\'',
                                    '"',  '"',  '|', '|',    '<',    '<',   '>',  '>',
                                    '\t', '\\', '$', '\x80', '\xff', '\xc3'};
    // At most 23 picks of at most 4 characters, so a line has up to 92 characters, short enough to
    // recompute the quote state at every position.
    const size_t len = rng() % 24;
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        // Sometimes a run of one character, so that runs of operators and spaces appear.
        const char c = alphabet[rng() % sizeof alphabet];
        const size_t repeat = rng() % 4 == 0 ? 1 + rng() % 4 : 1;
        s.append(repeat, c);
    }
    return s;
}

TEST(FrontendDifferential, GeneratedLines) {
    // The numbers of mt19937 for a given seed are fixed by the C++ standard, and generate reduces
    // them with % alone, so a failing line comes back on the next run.
    std::mt19937 rng(20240611);
    StderrPipe err;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = generate(rng);
        compare_scans(line);
        compare_syntax(err, line);
        if (HasFailure())
            return; // the first differing line says enough
    }
}

TEST(FrontendDifferential, UnclosedQuoteAtEveryPosition) {
    // The third text already leaves a double quote open, so there an inserted quote can also close
    // it.
    const std::string bases[] = {
        "echo \"a b\" | cat<f>>g 'x  y'|wc",
        "  ls  |  'a|b'  >out <<e\t\xff",
        "a'b\"c'd\"e|<>>",
    };
    StderrPipe err;
    for (const std::string &base : bases) {
        // pos may equal the size, which puts the quote after the last character.
        for (size_t pos = 0; pos <= base.size(); ++pos) {
            for (char q : {'\'', '"'}) {
                std::string line = base;
                line.insert(pos, 1, q);
                compare_scans(line);
                compare_syntax(err, line);
            }
        }
    }
}

} // namespace
