// The operator spacing formatter: its worked examples, its edge cases and hostile lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "format/format.h"

namespace {

// Runs ko_formater on single lines and compares what it returns with the expected text, through
// one helper that also checks what surrounds the call. The tables of cases go through check, which
// calls format. That helper verifies that the input buffer is unchanged, copies the returned C
// string and frees it, then asks ko_format_needed about the same line, so a case also fails when
// that answer disagrees with whether the text changed. The hostile cases build lines of up to
// about a million characters.
std::string format(const std::string &line) {
    // ko_formater takes a writable char pointer, so it gets a copy, and line stays as the
    // reference for the comparison after the call.
    std::string in = line;
    char *out = ko_formater(in.data());
    EXPECT_EQ(in, line) << "the input must not change";
    if (out == NULL) {
        // ADD_FAILURE records the failure and lets the function go on to its return; the ASSERT
        // macros cannot be used in a function that returns a value.
        ADD_FAILURE() << "NULL for [" << line << "]";
        return "";
    }
    // The text has to be copied before the free below, because result outlives the buffer.
    std::string result = out;
    free(out);
    // A caller may skip the formatter exactly when it would give the line back unchanged.
    EXPECT_EQ(ko_format_needed(line.c_str()), result != line) << "[" << line << "]";
    return result;
}

struct Case {
    const char *name;
    std::string line;
    std::string formatted;
};

void check(const Case &c) {
    EXPECT_EQ(format(c.line), c.formatted) << c.name;
}

TEST(Formater, WorkedExamples) {
    const Case cases[] = {
        {"runs inside a word", "cat<f>g", "cat < f > g"},
        {"no space before a run at the start", "<f cat", "< f cat"},
        {"append is one run", "ls>>f", "ls >> f"},
        {"different signs are two runs", "a<>b", "a < > b"},
        {"here-document is one run", "cat<<EOF", "cat << EOF"},
        {"space after the last run is cut", "ls >", "ls >"},
        {"quoted target stays whole", "echo a>\"b c\"", "echo a > \"b c\""},
        {"run after a closing quote", "cat \"f\"<g", "cat \"f\" < g"},
        {"quoted double space stays", "echo 'x  y'   z", "echo 'x  y' z"},
        {"quoted run stays", "echo '<<'", "echo '<<'"},
        {"leading spaces become one", "  <f  ", " < f"},
        {"a tab is not a space", "ls\t>f", "ls\t > f"},
        {"only spaces", "   ", " "},
        {"pipe sign without spaces", "ls|wc", "ls | wc"},
        {"pipe sign with double spaces", "  ls  |  wc  ", " ls | wc"},
        {"quoted spaces then a pipe sign", "echo \"   \"|wc", "echo \"   \" | wc"},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(Formater, EdgeCases) {
    const Case cases[] = {
        {"run right after a closing single quote", "'a'>b", "'a' > b"},
        {"operator opening a quoted text gets no space", "echo \"<x\" '|y'", "echo \"<x\" '|y'"},
        {"lone <", "<", "<"},
        {"lone pipe sign", "|", "|"},
        {"lone append", ">>", ">>"},
        {"empty line", "", " "},
        {"existing single spaces stay single", "a < b | c", "a < b | c"},
        {"run before an opening quote", "a>'b'", "a > 'b'"},
        {"quote kinds nest as text", "echo \"it's\">f", "echo \"it's\" > f"},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(Formater, HostileLines) {
    std::string alternating;
    std::string alternating_spaced;
    for (int i = 0; i < 100000; ++i) {
        alternating += "<>";
        // A change of sign starts a new run, and a run at the start of the line gets no space
        // before it. Two rounds therefore give "< > < >", with the leading space missing from the
        // first pair alone.
        alternating_spaced += i == 0 ? "< >" : " < >";
    }
    std::string many_words;
    std::string many_words_spaced;
    for (int i = 0; i < 100000; ++i) {
        many_words += "a>>'b  c'|";
        many_words_spaced += "a >> 'b  c' | ";
    }
    // The last piece ends with a space after its pipe sign, and the formatter cuts one trailing
    // space.
    many_words_spaced.pop_back();
    const Case cases[] = {
        {"a million spaces", std::string(1000000, ' '), " "},
        {"a million spaces around a word",
         std::string(500000, ' ') + "x" + std::string(500000, ' '), " x"},
        {"signs that alternate", alternating, alternating_spaced},
        {"a long run is one word", "a" + std::string(100000, '>') + "b",
         "a " + std::string(100000, '>') + " b"},
        {"dense words and operators", many_words, many_words_spaced},
        {"tabs everywhere", "\t<\t|\t>>\t", "\t < \t | \t >> \t"},
        {"bytes above 0x7f", "\xff>\xfe|\x80", "\xff > \xfe | \x80"},
        // Inside an unclosed quote nothing is reduced, and one trailing space is still cut.
        {"unclosed quote keeps its spaces", "a 'b  c  ", "a 'b  c "},
        {"unclosed quote hides operators", "x\"<|>", "x\"<|>"},
    };
    for (const Case &c : cases)
        check(c);
}

} // namespace
