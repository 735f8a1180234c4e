// $ expansion: the reference forms, quotes (inserted values included), $?, the "$" right after
// an inserted value, failures; and a differential test against a step-by-step expansion that
// rebuilds the working text at every reference and asks the quote state by rescanning it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/data.h"
#include "env/env.h"
#include "support/support.h"
#include "utils/utils.h"

#include "env_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// A shell record with its own store and exit-code text.
class Shell {
public:
    // A NULL exit-code text stays NULL instead of becoming empty, because the expansion treats the
    // two differently. Other texts are duplicated so that the destructor can free them.
    Shell(const Strings &entries, const char *exit_code_str) {
        data_.env = ko_test_store(entries);
        data_.cmds = NULL;
        data_.exit_code = 0;
        data_.exit_code_str = exit_code_str != NULL ? ko_strdup(exit_code_str) : NULL;
    }
    ~Shell() {
        // The entries are released first, through env_del, and the list head after them, since
        // clearing still needs the head.
        ko_lstclear(data_.env, env_del);
        free(data_.env);
        free(data_.exit_code_str);
    }
    // The destructor frees what data_ points to, so a copy would free it a second time.
    Shell(const Shell &) = delete;
    Shell &operator=(const Shell &) = delete;
    t_data *data() {
        return &data_;
    }

    // The expansion as a string; "<NULL>" for a NULL result.
    std::string fill(const std::string &text) {
        // The result belongs to the caller and is freed after copying. NULL gets its own marker
        // because building a std::string from a null pointer is undefined.
        char *out = ko_env_filler(&data_, text.c_str());
        if (out == NULL)
            return "<NULL>";
        std::string result(out);
        free(out);
        return result;
    }

private:
    t_data data_;
};

// Everything written on descriptor 2 while f runs, through a real pipe.
template <class F> std::string capture_stderr(F f) {
    // f runs to its end before anything is read, so what it writes must fit in the pipe.
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
    dup2(fds[1], 2);
    f();
    // Both write ends, descriptor 2 and fds[1], must be gone before the loop below, or read would
    // wait forever for more.
    dup2(saved, 2);
    close(saved);
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

// A holds a lone single quote, so inserting it changes the quote state of the text after it.
const Strings kWorkedEnv = {"HOME=/home/u", "USER=ann", "A='"};

// In "$$$" the first two characters name the variable "$", which is not set and gives nothing, and
// the last dollar stays as text. In "$A$USER" the inserted quote would protect what follows, yet a
// dollar directly after a value is expanded without asking the quote state.
TEST(EnvFiller, WorkedExamples) {
    struct Case {
        const char *name, *input, *expected;
    } cases[] = {
        {"plain reference", "$HOME", "/home/u"},
        {"inside double quotes", "\"$HOME\"", "\"/home/u\""},
        {"inside single quotes", "'$HOME'", "'$HOME'"},
        {"key takes the single quote", "\"'$HOME'\"", "\"'\""},
        {"two references", "$HOME$USER", "/home/uann"},
        {"slash is part of the key", "$HOME/bin", ""},
        {"dot is part of the key", "a$X.b", "a"},
        {"exit code", "$?", "0"},
        {"exit code takes two characters", "$?x", "0x"},
        {"dollar dollar without such a variable", "$$", ""},
        {"three dollars", "$$$", "$"},
        {"lone dollar", "$", "$"},
        {"lone dollar in double quotes", "\"$\"", "\"$\""},
        {"inserted quote opens a single-quoted stretch", "$A\"$USER\"", "'\"$USER\""},
        {"dollar right after a value is expanded at once", "$A$USER", "'ann"},
        {"apostrophe runs to the end of the line", "it's $HOME", "it's $HOME"},
    };
    // One record serves all cases, so an expansion that altered it would show up in a later case.
    Shell shell(kWorkedEnv, "0");
    for (const Case &c : cases)
        EXPECT_EQ(shell.fill(c.input), c.expected) << c.name;
}

// Inserted text is never scanned for references, but its quotes count for what comes later: "$A$A
// $USER" inserts an opening and a closing quote, so USER is expanded, while in "$A x$USER" the
// single open quote protects it.
TEST(EnvFiller, EdgeCases) {
    struct Case {
        const char *name, *input, *expected;
    } cases[] = {
        {"empty text", "", ""},
        {"no reference", "echo 'a' \"b\"", "echo 'a' \"b\""},
        {"name without value", "x$NOVAL y", "x y"},
        {"empty value", "x$E y", "x y"},
        {"key runs to the end", "[$USER]", "["},
        {"value holding a dollar is not expanded again", "$B", "$USER"},
        {"value holding a dollar, then a reference", "$B$USER", "$USERann"},
        {"dollar then space", "$ x", "$ x"},
        {"dollar then tab starts a key", "a$\tx b", "a b"},
        {"key ends at a double quote", "\"$USER\"x", "\"ann\"x"},
        {"key ends at a space", "$USER $USER", "ann ann"},
        {"key holds equal and colon", "$USER=x:y", ""},
        {"name test plays no part", "$A-B", "dash"},
        {"high bytes in the key", "$\xC3\xA9!", "\xE2\x82\xAC"},
        {"single quote inside double quotes is text", "\"'$USER\"", "\"'ann\""},
        {"key takes a single quote", "$USER'x'", ""},
        {"closed single quotes, then a reference", "'x'$USER", "'x'ann"},
        {"inserted double quote makes a single quote text", "$Q '$USER x", "\" 'ann x"},
        {"unclosed single quote", "a'$USER", "a'$USER"},
        {"inserted quote closed by another one", "$A$A$USER", "''ann"},
        {"state after two inserted quotes", "$A$A $USER", "'' ann"},
        {"dollar inside single quotes after a value", "$A x$USER", "' x$USER"},
        {"exit code after a value", "$A$?", "'0"},
        {"value with a dollar and quotes", "$D$USER", "x$'\"ann"},
    };
    Shell shell({"HOME=/home/u", "USER=ann", "A='", "E=", "B=$USER", "A-B=dash",
                 "\xC3\xA9!=\xE2\x82\xAC", "Q=\"", "D=x$'\""},
                "0");
    // NOVAL exists with a NULL value, unlike E, whose value is an empty text; both must expand to
    // nothing.
    EXPECT_EQ(create_value_by_key(ko_strdup("NOVAL"), NULL, shell.data()->env), 0);
    for (const Case &c : cases)
        EXPECT_EQ(shell.fill(c.input), c.expected) << c.name;
}

// Dollars are taken in pairs from the left: "$$$$" is two references, and "$$$USER" is "$$"
// followed by "$USER".
TEST(EnvFiller, VariableNamedDollar) {
    Shell shell({"$=D", "USER=ann"}, "7");
    EXPECT_EQ(shell.fill("$$"), "D");
    EXPECT_EQ(shell.fill("$$$"), "D$");
    EXPECT_EQ(shell.fill("$$$$"), "DD");
    EXPECT_EQ(shell.fill("$$$USER"), "Dann");
    EXPECT_EQ(shell.fill("$?$$"), "7D");
}

TEST(EnvFiller, InputIsLeftUnchanged) {
    Shell shell(kWorkedEnv, "0");
    // A writable array, so that editing in place would show as a changed text; the literal itself
    // may not be written to.
    char text[] = "$HOME '$USER'";
    char *out = ko_env_filler(shell.data(), text);
    EXPECT_STREQ(out, "/home/u '$USER'");
    EXPECT_STREQ(text, "$HOME '$USER'");
    EXPECT_NE(out, text);
    free(out);
}

// The exit code's text is missing only when memory ran out as it was made: the word that asks
// for it fails as for memory, and says so.
TEST(EnvFiller, MissingExitCodeTextFailsOnlyForTheExitCode) {
    Shell shell(kWorkedEnv, NULL);
    std::string err = capture_stderr([&] {
        EXPECT_EQ(shell.fill("a$?b"), "<NULL>");
        EXPECT_EQ(shell.fill("$HOME"), "/home/u");
        EXPECT_EQ(shell.fill("'$?'"), "'$?'");
    });
    EXPECT_EQ(err, "tindrevel: malloc failed\n");
}

// Every zero-filled allocation of one expansion fails in turn: NULL and one message each time,
// nothing left behind (the leak checker runs at exit), until the expansion succeeds.
TEST(EnvFillerAllocation, EveryFailureGivesNullAndOneMessage) {
    // Long enough, at 300 characters a time, to make the result far larger than the input and
    // force the text to grow.
    std::string longer(300, 'v');
    Shell shell({"HOME=/home/u", "L=" + longer}, "0");
    const std::string input = "$HOME '$USER'\"$L\"$?x$L";
    const std::string expected = "/home/u '$USER'\"" + longer + "\"0x" + longer;
    unsigned long k = 1;
    for (;; k++) {
        // Stops the test if the expansion never gets through, instead of looping forever.
        ASSERT_LT(k, 100u);
        std::string result;
        bool failed = false;
        std::string err = capture_stderr([&] {
            g_fail_in = k;
            result = shell.fill(input);
            // The counter reads 0 once the k-th allocation has been made to fail. If it is still
            // above 0, the expansion needed fewer than k allocations and ran undisturbed.
            failed = g_fail_in == 0;
            g_fail_in = 0;
        });
        if (!failed) {
            EXPECT_EQ(result, expected);
            EXPECT_EQ(err, "");
            break;
        }
        EXPECT_EQ(result, "<NULL>") << "allocation " << k;
        EXPECT_EQ(err, "tindrevel: malloc failed\n") << "allocation " << k;
    }
    // k ends one past the number of allocations, so this asks for at least five failures to have
    // been tried.
    EXPECT_GT(k, 5u) << "the copy, the keys and the growth of the text all allocate";
}

// The expansion done the slow, literal way: a working copy rebuilt at every reference, the
// quote state asked of the whole working copy at every position.
char *reference_key(const char *str) {
    std::string key;
    if (str[1] == '$')
        key = "$";
    else if (str[1] == ' ' || str[1] == '\0')
        key = "";
    else if (str[1] == '?')
        key = "?";
    else if (str[1] == '"')
        key = "";
    else
        for (size_t i = 1; str[i] != '\0' && str[i] != '$' && str[i] != ' ' && str[i] != '"'; i++)
            key += str[i];
    return strdup(key.c_str());
}

// The result is borrowed and not freed by the caller. It is NULL only for a missing exit-code
// text; an unknown variable and one without a value both give an empty text.
const char *reference_value(t_data *data, char *key) {
    if (key[0] == '\0')
        return "$";
    if (strcmp(key, "?") == 0)
        return data->exit_code_str;
    char *value = get_value_by_key(key, data->env);
    return value != NULL ? value : "";
}

char *reference_filler(t_data *data, const char *str) {
    char *text = ko_strdup(str);
    size_t i = 0;
    for (;;) {
        if (text[i] == '\0')
            return text;
        // State 1 is the one in which references are left alone; a dollar inside double quotes
        // does not stop here.
        while (ko_is_in_quote(text, i) == 1 && text[i] != '\0')
            i++;
        // This loop does not ask the quote state again, which is what expands a dollar right after
        // a value. With A holding a single quote, "$A$USER" becomes "'$USER" with i at 1, and then
        // "'ann".
        while (text[i] == '$') {
            char *key = reference_key(text + i);
            const char *value = reference_value(data, key);
            size_t key_len = strlen(key);
            free(key);
            if (value == NULL) {
                free(text);
                return NULL;
            }
            // Replaces the dollar and its key. In "a$X.b" i is 1 and the key has 3 characters, so
            // positions 1 to 4 go and "a" remains.
            char *next = ko_strreplace(text, value, i, i + 1 + key_len);
            free(text);
            text = next;
            // Steps over the inserted value so that its own dollars are not expanded.
            i += strlen(value);
        }
        // At the end i must stay on the terminator, or the next round would read past the text.
        if (text[i] != '\0')
            i++;
    }
}

TEST(EnvFillerDifferential, OnePassAgreesWithTheStepByStepExpansion) {
    struct Setting {
        const char *name;
        Strings env;
        const char *exit_code_str;
    } settings[] = {
        {"quotes and dollars in values",
         {"A='", "B=$A", "Q=\"", "D=x$'\"$", "AB=\"'", "$=$'", "x=", "_='$'", "?=no"},
         "0"},
        {"no dollar variable, quote in the exit text", {"A='", "Q=\"", "B=a b$"}, "'"},
        {"no exit-code text", {"A='", "Q=\"", "$=\""}, NULL},
    };
    // Short keys that exist, terminators, quotes and bytes above 0x7F, drawn at random.
    const char *pieces[] = {"$", "$", "$", "'", "\"", " ", "\t",   "?",    "A",  "B",
                            "Q", "D", "x", "_", "/",  "=", "\xC3", "\xA9", "AB", "$?"};
    const size_t piece_count = sizeof pieces / sizeof pieces[0];
    std::mt19937 rng(20240611);
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        Shell shell(s.env, s.exit_code_str);
        EXPECT_EQ(create_value_by_key(ko_strdup("N"), NULL, shell.data()->env), 0);
        size_t mismatches = 0;
        // Without an exit-code text every $? says malloc failed: kept off the test's output.
        const int saved = fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 2);
        close(null);
        for (int round = 0; round < 20000 && mismatches < 5; round++) {
            std::string text;
            size_t len = rng() % 24;
            for (size_t k = 0; k < len; k++)
                text += pieces[rng() % piece_count];
            char *expected = reference_filler(shell.data(), text.c_str());
            char *actual = ko_env_filler(shell.data(), text.c_str());
            if (expected == NULL || actual == NULL) {
                EXPECT_EQ(expected == NULL, actual == NULL) << "[" << text << "]";
                mismatches += (expected == NULL) != (actual == NULL);
            } else if (strcmp(expected, actual) != 0) {
                ADD_FAILURE() << "[" << text << "] gives [" << actual << "], expected [" << expected
                              << "]";
                mismatches++;
            }
            free(expected);
            free(actual);
        }
        dup2(saved, 2);
        close(saved);
    }
}

} // namespace
