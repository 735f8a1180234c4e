// The quote-aware text utilities: quote state, the quote-aware split, quote removal and the
// small in-place editors, each against a table of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/extra/extra.h"
#include "utils/utils.h"

namespace {

// Takes a string array apart into owned strings and releases it the way the shell does.
std::vector<std::string> take_array(char **tab) {
    std::vector<std::string> out;
    // The walk stops at the NULL pointer that ends the array, so an array holding only that
    // pointer gives an empty vector.
    for (size_t i = 0; tab[i] != NULL; ++i)
        out.emplace_back(tab[i]);
    // The strings must be copied before this call, because the array and its pieces are gone
    // afterwards.
    ko_freer_tab(tab);
    return out;
}

using Pieces = std::vector<std::string>;

TEST(IsInQuote, StatesOfTheWorkedExample) {
    const char *s = "x'a\"b'y";
    // Entry n is the state before byte n is read. The opening quote at 1 still counts as outside
    // (0), the closing one at 5 as inside (1), and position 7 is the end of the text.
    const int expected[] = {0, 0, 1, 1, 1, 1, 0, 0};
    for (size_t n = 0; n < sizeof expected / sizeof expected[0]; ++n)
        EXPECT_EQ(ko_is_in_quote(s, n), expected[n]) << "position " << n;
}

TEST(IsInQuote, StateAtTheEnd) {
    // In end_state, 0 means outside quotes, 1 inside single quotes and 2 inside double quotes.
    struct Case {
        const char *name;
        const char *text;
        int end_state;
    } const cases[] = {
        {"empty text", "", 0},
        {"closed single quotes", "'a'", 0},
        {"open single quote", "'a", 1},
        {"open double quote", "\"a", 2},
        {"one double quote only", "\"", 2},
        {"double quote inside single quotes is text", "'\"'", 0},
        {"single quote inside double quotes is text", "\"'\"", 0},
        {"backslash escapes nothing", "\\'a", 1},
        {"backslash before closing quote", "'a\\'", 0},
        {"bytes above 0x7f are text", "\xff'\x80\"", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ko_is_in_quote(c.text, strlen(c.text)), c.end_state) << c.name;
        // Positions at or past the end give the state at the end.
        EXPECT_EQ(ko_is_in_quote(c.text, strlen(c.text) + 5), c.end_state) << c.name;
        // The largest size_t shows that the scan ends at the terminator and not at the requested
        // position.
        EXPECT_EQ(ko_is_in_quote(c.text, static_cast<size_t>(-1)), c.end_state) << c.name;
        // No byte comes before position 0, so even a text that opens with a quote starts outside.
        EXPECT_EQ(ko_is_in_quote(c.text, 0), 0) << c.name;
    }
}

TEST(IsInQuote, OtherKindInsideAStretchIsText) {
    const char *s = "'\"'";
    const int expected[] = {0, 1, 1, 0};
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(ko_is_in_quote(s, n), expected[n]) << "position " << n;
}

TEST(QuoteAfter, AgreesWithIsInQuoteAtEveryPosition) {
    // The text passes through all three states: single quotes around b"c, double quotes around e',
    // then a double quote that stays open.
    const char *s = "a'b\"c'd\"e'\"f\"g";
    t_quote state = t_quote::outside;
    for (size_t n = 0; s[n] != '\0'; ++n) {
        // The check comes before the step, so state covers exactly the bytes before n. The cast
        // ties the enumerators of t_quote to the numbers 0, 1 and 2 that ko_is_in_quote returns.
        EXPECT_EQ(static_cast<int>(state), ko_is_in_quote(s, n)) << "position " << n;
        state = ko_quote_after(state, s[n]);
    }
    // These checks run at compile time, so ko_quote_after has to stay constexpr.
    static_assert(ko_quote_after(t_quote::outside, '\'') == t_quote::in_single &&
                  ko_quote_after(t_quote::in_single, '"') == t_quote::in_single);
    static_assert(ko_quote_after(t_quote::outside, '"') == t_quote::in_double &&
                  ko_quote_after(t_quote::in_double, '"') == t_quote::outside);
}

TEST(SplitQuoted, Pieces) {
    // Pieces keep their quote characters, since the split only decides where to cut. Runs of
    // separators, and those at either end, give no empty pieces.
    struct Case {
        const char *name;
        const char *text;
        char sep;
        Pieces pieces;
    } const cases[] = {
        {"quoted space stays in its word", "echo \"a b\" c", ' ', {"echo", "\"a b\"", "c"}},
        {"quotes inside a word", "a'b c'd e", ' ', {"a'b c'd", "e"}},
        {"runs and ends of separators", "  a   b  ", ' ', {"a", "b"}},
        {"empty text", "", ' ', {}},
        {"only separators", "     ", ' ', {}},
        {"only pipe signs", "|||", '|', {}},
        {"quoted pipe sign does not split, spaces stay",
         "ls -l | \"a|b\" | wc",
         '|',
         {"ls -l ", " \"a|b\" ", " wc"}},
        {"single-quoted pipe sign", "'a|b'", '|', {"'a|b'"}},
        {"unclosed quote takes the rest", "a 'b c d", ' ', {"a", "'b c d"}},
        {"tab is not a separator", "a\tb c", ' ', {"a\tb", "c"}},
        {"separator right after a closing quote", "'x'|y", '|', {"'x'", "y"}},
        {"bytes above 0x7f", "\xc3\xa9 \xff", ' ', {"\xc3\xa9", "\xff"}},
        {"NUL as separator never splits", "a b", '\0', {"a b"}},
    };
    for (const Case &c : cases) {
        // The count is worked out by a separate call and must match the number of pieces the split
        // really produces.
        EXPECT_EQ(ko_seglen_quoted(c.text, c.sep), c.pieces.size()) << c.name;
        char **tab = ko_split_quoted(c.text, c.sep);
        // A text without pieces still gives an array, holding only the ending NULL. The check has
        // to stop the test, because take_array reads through the pointer.
        ASSERT_NE(tab, nullptr) << c.name;
        EXPECT_EQ(take_array(tab), c.pieces) << c.name;
    }
}

TEST(SplitQuoted, NullTextGivesNull) {
    // NULL is the answer for a missing text only; an empty text gives an empty array.
    EXPECT_EQ(ko_split_quoted(NULL, ' '), nullptr);
}

TEST(SplitQuoted, LongLinesOfSeparatorsAndWords) {
    // An input this long would exhaust the stack of a split that recursed once for each separator.
    const std::string spaces(1000000, ' ');
    EXPECT_TRUE(take_array(ko_split_quoted(spaces.c_str(), ' ')).empty());

    std::string words;
    // Each round adds eight bytes: the word a, a space, a quoted word holding two pipe signs and a
    // space, and a closing space.
    for (int i = 0; i < 200000; ++i)
        words += "a '| |' ";
    const Pieces pieces = take_array(ko_split_quoted(words.c_str(), '|'));
    ASSERT_EQ(pieces.size(), 1u); // every pipe sign is quoted
    EXPECT_EQ(pieces[0], words);
    // Split at spaces, each round gives two words, a and '| |', so 200000 rounds give 400000. The
    // space between the pipe signs is quoted and does not cut.
    EXPECT_EQ(take_array(ko_split_quoted(words.c_str(), ' ')).size(), 400000u);
}

// On a text without quote characters the one-block split gives the quote-aware split's words,
// and one free releases it (a leak or a stray release fails under the sanitizers).
TEST(SplitPacked, SameWordsAsTheQuoteAwareSplit) {
    const char *const texts[] = {
        "echo hello world",
        "  a   b  ",
        "",
        "     ",
        "x",
        " x",
        "x ",
        "a\tb c",
        "\xc3\xa9 \xff",
        "ls -l | wc",
        "a  b  c  d  e  f  g  h  i  j  k  l  m  n  o  p  q  r  s",
    };
    for (const char *text : texts) {
        // No text here has 99 words, so a call that left count unwritten would fail the comparison
        // below, also for texts with no words.
        size_t count = 99;
        char **tab = ko_split_packed(text, &count);
        ASSERT_NE(tab, nullptr) << text;
        Pieces packed;
        for (size_t i = 0; tab[i] != NULL; ++i)
            packed.emplace_back(tab[i]);
        // The words lie in the same block as the pointers, so they are copied out first and
        // take_array, which releases through ko_freer_tab, is not used.
        free(tab);
        const Pieces quoted = take_array(ko_split_quoted(text, ' '));
        EXPECT_EQ(packed, quoted) << '"' << text << '"';
        EXPECT_EQ(count, quoted.size()) << '"' << text << '"';
    }
}

TEST(QuoteRemover, Results) {
    // Only the outer quotes of a matched pair go. In a"b'c"d'e' the pair around b'c is removed and
    // its single quote kept as text, then the pair around e, leaving ab'cde. A quote that never
    // closes stays, with everything after it unchanged.
    struct Case {
        const char *name;
        const char *before;
        const char *after;
    } const cases[] = {
        {"double-quoted text", "\"a b\"", "a b"},
        {"other kind inside is text", "'it\"s'", "it\"s"},
        {"pairs of both kinds in a row", "\"a'\"'b'", "a'b"},
        {"empty pair", "''", ""},
        {"empty pair then a pair", "\"\"'b'", "b"},
        {"unclosed quote stays", "ab'c", "ab'c"},
        {"mixed", "a\"b'c\"d'e'", "ab'cde"},
        {"no quote characters", "plain text\t\xff", "plain text\t\xff"},
        {"only matched pairs", "''\"\"''", ""},
        {"unclosed after a removed pair", "'a'b\"c'd", "ab\"c'd"},
        {"unclosed quote at the start", "\"abc", "\"abc"},
        {"unclosed quote at the end", "'a'\"", "a\""},
        {"backslash is text", "\\'a\\'", "\\a\\"},
    };
    for (const Case &c : cases) {
        // The remover edits in place, so it needs a writable copy of the literal.
        std::string buf = c.before;
        char *data = buf.data();
        EXPECT_EQ(ko_quote_remover(data), data) << c.name;
        // The comparison stops at the new terminator; buf itself still has its old size.
        EXPECT_STREQ(data, c.after) << c.name;
    }
}

TEST(StrShift, DeletesAPrefix) {
    // A negative shift drops that many bytes from the front, so -2 turns abc into c and -3 leaves
    // an empty string. Zero and positive shifts change nothing.
    struct Case {
        const char *text;
        int shift;
        const char *after;
    } const cases[] = {
        {"abc", -1, "bc"}, {"abc", -3, ""},   {"abc", -2, "c"},
        {"abc", 0, "abc"}, {"abc", 4, "abc"}, {"", 0, ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text;
        ko_strshift(buf.data(), c.shift);
        EXPECT_STREQ(buf.c_str(), c.after) << c.text << " by " << c.shift;
    }
}

TEST(StrReplace, Results) {
    // The bytes from start up to but not including stop are replaced: 1..6 in a$HOMEb covers
    // $HOME. Equal positions insert, and at the text's length they append.
    struct Case {
        const char *str;
        const char *fill;
        size_t start;
        size_t stop;
        const char *result;
    } const cases[] = {
        {"abc", " ", 1, 1, "a bc"},
        {"a$HOMEb", "/h", 1, 6, "a/hb"},
        {"abc", "", 0, 3, ""},
        {"abc", "xy", 3, 3, "abcxy"},
        {"abc", "xy", 0, 0, "xyabc"},
        {"", "", 0, 0, ""},
        {"abc", "long fill", 1, 2, "along fillc"},
    };
    for (const Case &c : cases) {
        char *out = ko_strreplace(c.str, c.fill, c.start, c.stop);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.result) << c.str << " " << c.start << ".." << c.stop;
        // The result is a block of its own that the caller frees.
        free(out);
    }
}

TEST(StrNCpy, CopiesExactlyNBytesWithoutTerminator) {
    char dst[6];
    // The filler makes any byte written past the third visible.
    memset(dst, 'X', sizeof dst);
    const char src[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(ko_strncpy(dst, src, 3), 3u);
    // The copy goes on past the NUL in src. The expected string needs its explicit length, or it
    // would end at that NUL.
    EXPECT_EQ(std::string(dst, sizeof dst), std::string("a\0bXXX", 6));
    EXPECT_EQ(ko_strncpy(dst, src, 0), 0u);
    EXPECT_EQ(dst[0], 'a');
}

TEST(StrNChr, Index) {
    // The index is that of the first match. Searching for NUL gives -1, unlike strchr, which finds
    // the terminator.
    struct Case {
        const char *str;
        char c;
        ssize_t index;
    } const cases[] = {
        {"key=value", '=', 3}, {"key", '=', -1}, {"a=b=c", '=', 1},
        {"abc", '\0', -1},     {"", 'a', -1},    {"\x80\xff", '\xff', 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ko_strnchr(c.str, c.c), c.index) << c.str;
}

TEST(StrIsEmpty, OnlySpacesAreBlank) {
    // An empty string counts as blank, while a tab or the byte 0xa0 does not.
    struct Case {
        const char *str;
        int empty;
    } const cases[] = {
        {"", 1}, {"   ", 1}, {"\t", 0}, {"  a ", 0}, {" \xa0", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ko_str_is_empty(c.str), c.empty) << '[' << c.str << ']';
    EXPECT_EQ(ko_str_is_empty(std::string(1000000, ' ').c_str()), 1);
}

// The one plain test: a dollar sign anywhere, before or after the other bytes, keeps a text
// out of the plain words, and a quote character or an operator sign out of both plain kinds.
TEST(PlainOf, WordsDollarsOrMore) {
    // A dollar sign gives dollars only when no quote or operator is present, so echo '$A' is
    // other.
    struct Case {
        const char *str;
        t_plain plain;
    } const cases[] = {
        {"", t_plain::words},
        {"echo hello world", t_plain::words},
        {"export A=1\t\x80", t_plain::words},
        {"echo $HOME $?", t_plain::dollars},
        {"$", t_plain::dollars},
        {"echo $A | cat", t_plain::other},
        {"echo $A > f", t_plain::other},
        {"echo '$A'", t_plain::other},
        {"echo \"a\" $B", t_plain::other},
        {"a<b", t_plain::other},
        {"|", t_plain::other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<int>(ko_plain_of(c.str)), static_cast<int>(c.plain)) << c.str;
}

} // namespace
