// The built-ins export, unset and env: what each word does to the store, the listing formats
// and the messages, all read back from the output descriptor through a real pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "env/env.h"
#include "support/support.h"

#include "env_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Owns one variable store for the length of a test or of one table row: the constructor builds it
// from NAME=value strings and the destructor frees it, so a test that ends early still releases
// its memory.
class Store {
public:
    explicit Store(const Strings &entries) {
        head_ = ko_test_store(entries);
    }
    ~Store() {
        // The variables go first, through the head, and then the head cell itself, which is a
        // separate allocation. The other order would read freed memory.
        ko_lstclear(head_, env_del);
        free(head_);
    }
    // A copy would hold the same head_, and both destructors would free it.
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    t_list **head() const {
        return head_;
    }

private:
    t_list **head_;
};

struct Output {
    int result;
    std::string text;
};

// Runs a built-in with the write end of a pipe as its output descriptor.
Output on_pipe(const std::function<int(int)> &builtin) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The built-in runs to its end before anything is read, so its output has to fit in the pipe's
    // buffer; a longer one would block here for ever. The tests in this file write at most a few
    // short lines.
    Output out{builtin(fds[1]), ""};
    // The read loop ends when no write end is open. Were this one kept, the last read would wait
    // for ever instead of returning 0.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

// A NULL-terminated array of the words, pointing into them.
std::vector<char *> words_of(Strings &words) {
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(w.data());
    // For an empty list this is the sole element, so the built-in still gets a valid array that
    // ends at once. The pointers hold while the strings in words are neither destroyed nor
    // changed.
    args.push_back(NULL);
    return args;
}

// The words are taken by value: the array points into this copy, which outlives the call, and a
// case table stays as written whatever the built-in does to its arguments. The list has no command
// word; its first element is already an operand.
Output run_export(t_list **env, Strings words) {
    std::vector<char *> args = words_of(words);
    return on_pipe([&](int fd) { return ko_export(env, args.data(), fd); });
}

// Unlike run_export, the caller puts the command word in the list, and unset treats it as one more
// name to remove.
Output run_unset(t_list **env, Strings words) {
    std::vector<char *> args = words_of(words);
    return on_pipe([&](int fd) { return unset(env, args.data(), fd); });
}

// Shows the store as the export listing prints it. The 0 merely satisfies on_pipe's signature.
std::string listing(t_list **env) {
    return on_pipe([&](int fd) {
               print_export(env, fd);
               return 0;
           })
        .text;
}

std::string env_listing(t_list **env) {
    Output out = on_pipe([&](int fd) { return print_env(env, fd); });
    EXPECT_EQ(out.result, 0);
    return out.text;
}

// Ends in a newline, which the messages of unset do not, so the two can't share this helper.
std::string rejected(const std::string &word) {
    return "bash: export: `" + word + "': not a valid identifier\n";
}

TEST(Export, WordsChangeTheStore) {
    struct Case {
        const char *name;
        Strings initial, words;
        int result;
        // output is what the call itself wrote, while listing is read from the store afterwards. A
        // refused word is thus checked both for its message and for having stored nothing.
        std::string output, listing;
    } cases[] = {
        {"value", {}, {"A=1"}, 0, "", "declare -x A=\"1\"\n"},
        {"value holding equal signs", {}, {"A=1=2"}, 0, "", "declare -x A=\"1=2\"\n"},
        {"empty value", {}, {"A="}, 0, "", "declare -x A=\"\"\n"},
        {"append to a value", {"A=1"}, {"A+=x"}, 0, "", "declare -x A=\"1x\"\n"},
        {"append to nothing", {}, {"A+=x"}, 0, "", "declare -x A=\"x\"\n"},
        {"append to a name without value", {}, {"A", "A+=x"}, 0, "", "declare -x A=\"x\"\n"},
        {"append nothing", {"A=1"}, {"A+="}, 0, "", "declare -x A=\"1\"\n"},
        {"words apply in order", {}, {"A=1", "A+=2"}, 0, "", "declare -x A=\"12\"\n"},
        {"bare new name", {}, {"A"}, 0, "", "declare -x A\n"},
        {"bare name keeps its value", {"A=1"}, {"A"}, 0, "", "declare -x A=\"1\"\n"},
        {"twice is one variable", {}, {"A=1", "A=1"}, 0, "", "declare -x A=\"1\"\n"},
        {"replacing", {"A=1"}, {"A=2"}, 0, "", "declare -x A=\"2\"\n"},
        {"quotes kept unescaped", {}, {"A='\"x"}, 0, "", "declare -x A=\"'\"x\"\n"},
        {"bytes above 0x7F in a value", {}, {"A=\xC3\xA9"}, 0, "", "declare -x A=\"\xC3\xA9\"\n"},
        {"name and plus", {}, {"A+"}, 1, rejected("A+"), ""},
        {"empty name", {}, {"=x"}, 1, rejected("=x"), ""},
        {"nothing left after the plus", {}, {"+=x"}, 1, rejected("+=x"), ""},
        {"empty-name variable is not appended to",
         {"=e"},
         {"+=x"},
         1,
         rejected("+=x"),
         "declare -x =\"e\"\n"},
        {"leading digit", {}, {"1A=x"}, 1, rejected("1A=x"), ""},
        {"dash", {}, {"A-B=1"}, 1, rejected("A-B=1"), ""},
        {"two plus signs", {}, {"A++=x"}, 1, rejected("A++=x"), ""},
        {"bare invalid name", {}, {"9"}, 1, rejected("9"), ""},
        {"empty word", {}, {""}, 1, rejected(""), ""},
        {"bytes above 0x7F in a name", {}, {"\xC3\xA9=1"}, 1, rejected("\xC3\xA9=1"), ""},
        {"rejection does not stop the next word",
         {},
         {"1A=x", "B=2", "C-=3"},
         1,
         rejected("1A=x") + rejected("C-=3"),
         "declare -x B=\"2\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from its own store, so no row depends on the ones before it.
        Store store(c.initial);
        Output out = run_export(store.head(), c.words);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.output);
        EXPECT_EQ(listing(store.head()), c.listing);
    }
}

TEST(Export, ListingShowsEveryVariableInStoreOrder) {
    Store empty({});
    Output out = run_export(empty.head(), {});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, "");

    Store store({"PATH=/b", "HOME=/h", "E="});
    // Covers the three forms a listing can take: A has no value and prints bare, B has an empty
    // one and prints as "", and Z holds a dollar sign and a quote that come out unescaped. The
    // listing below is in name order, not in the order of insertion.
    EXPECT_EQ(run_export(store.head(), {"A", "B=", "Z=$x\"y"}).result, 0);
    out = run_export(store.head(), {});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, "declare -x A\n"
                        "declare -x B=\"\"\n"
                        "declare -x E=\"\"\n"
                        "declare -x HOME=\"/h\"\n"
                        "declare -x PATH=\"/b\"\n"
                        "declare -x Z=\"$x\"y\"\n");
}

TEST(Env, ListsOnlyStartUpVariablesWithTheirCurrentValues) {
    Store store({"PATH=/b", "HOME=/h", "USER=ann", "A-B=1", "=e"});
    t_list **env = store.head();
    EXPECT_EQ(env_listing(env), "=e\nA-B=1\nHOME=/h\nPATH=/b\nUSER=ann\n");

    // HOME is replaced and PATH grows from /b to /b:/c; both keep their place in the env listing.
    // NEW and BARE are created here and stay out of it.
    EXPECT_EQ(run_export(env, {"NEW=1", "BARE", "HOME=/new", "PATH+=:/c"}).result, 0);
    EXPECT_EQ(run_unset(env, {"unset", "USER"}).result, 0);
    // USER was there at start-up, but unset removed it, so this makes a new variable and the
    // listing below has no USER line.
    EXPECT_EQ(run_export(env, {"USER=bob"}).result, 0);
    // Created or re-created variables are not listed; replaced values are.
    EXPECT_EQ(env_listing(env), "=e\nA-B=1\nHOME=/new\nPATH=/b:/c\n");

    Store empty({});
    EXPECT_EQ(env_listing(empty.head()), "");
}

TEST(Unset, RemovesNamesAndReportsInvalidOnes) {
    // There is no newline at the end, so when two names are refused, as in "several words", the
    // messages run together on one line.
    const std::string invalid_1a = "bash: unset: `1A': not a valid identifier";
    struct Case {
        const char *name;
        Strings initial, args;
        int result;
        // A stored name is removed whatever its spelling; the validity test matters when nothing
        // was found. In the last row the first \xC3\xA9 removes the variable, and the second finds
        // none and is reported, giving 1.
        std::string output, listing;
    } cases[] = {
        {"a stored name", {"A=1", "B=2"}, {"unset", "A"}, 0, "", "declare -x B=\"2\"\n"},
        {"absent valid name", {"A=1"}, {"unset", "NOPE"}, 0, "", "declare -x A=\"1\"\n"},
        {"absent invalid name, no newline",
         {"A=1"},
         {"unset", "1A"},
         1,
         invalid_1a,
         "declare -x A=\"1\"\n"},
        {"name and plus is ignored", {"A=1"}, {"unset", "A+"}, 0, "", "declare -x A=\"1\"\n"},
        {"stored invalid name is removed",
         {"A-B=1", "C=3"},
         {"unset", "A-B"},
         0,
         "",
         "declare -x C=\"3\"\n"},
        {"the command word counts", {"unset=1", "A=1"}, {"unset"}, 0, "", "declare -x A=\"1\"\n"},
        {"the first variable",
         {"A=1", "B=2", "C=3"},
         {"unset", "A"},
         0,
         "",
         "declare -x B=\"2\"\ndeclare -x C=\"3\"\n"},
        {"several words",
         {"A=1", "B=2"},
         {"unset", "1A", "B", "", "A"},
         1,
         invalid_1a + "bash: unset: `': not a valid identifier",
         ""},
        {"empty name from the environment", {"=x"}, {"unset", ""}, 0, "", ""},
        {"bytes above 0x7F",
         {"\xC3\xA9=1"},
         {"unset", "\xC3\xA9", "\xC3\xA9"},
         1,
         "bash: unset: `\xC3\xA9': not a valid identifier",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.initial);
        Output out = run_unset(store.head(), c.args);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.output);
        EXPECT_EQ(listing(store.head()), c.listing);
    }
}

TEST(Export, SetKeyValueExportSplitsTheWord) {
    // One store serves all rows, and the split doesn't add to it: B+=2 yields "2", not "22",
    // although B=2 was split before it. A+=2 yields "12" from the stored 1.
    Store store({"A=1"});
    struct Case {
        const char *word;
        int result;
        const char *key, *value;
    } cases[] =
        {
            {"B=2", 0, "B", "2"},   {"A+=2", 0, "A", "12"}, {"B+=2", 0, "B", "2"},
            {"A==", 0, "A", "="},   {"A=", 0, "A", ""},     {"=x", 1, NULL, NULL},
            {"1A=x", 0, "1A", "x"}, // the name test belongs to add_export
        };
    for (const Case &c : cases) {
        // Starting from NULL keeps the free calls below valid when a failing split sets neither
        // pointer.
        char *key = NULL;
        char *value = NULL;
        // The word is a string literal behind the cast, so the function must not write into it.
        EXPECT_EQ(set_key_value_export(store.head(), const_cast<char *>(c.word), &key, &value),
                  c.result)
            << c.word;
        if (c.result == 0) {
            EXPECT_STREQ(key, c.key) << c.word;
            EXPECT_STREQ(value, c.value) << c.word;
        }
        // Both strings belong to the caller after the split.
        free(key);
        free(value);
    }
}

// Memory that runs out anywhere in storing a word (the name, the value, the joined value, the
// record, its node) is said as such on standard error, never as a bad name on the output; the
// store keeps what it had (a stored value is not lost) and the result is 1.
TEST(ExportAllocation, FailuresAtEachAllocation) {
    struct Case {
        const char *word;
        // Which allocation is to fail, counted from 1 at the start of the built-in. NEW=v is run
        // with 1 to 4, so each run gets one step further before memory runs out.
        unsigned long k;
        int result;
        std::string output, listing;
    } cases[] = {
        {"NEW=v", 1, 1, "", "declare -x A=\"1\"\n"}, {"NEW=v", 2, 1, "", "declare -x A=\"1\"\n"},
        {"NEW=v", 3, 1, "", "declare -x A=\"1\"\n"}, {"NEW=v", 4, 1, "", "declare -x A=\"1\"\n"},
        {"NEW", 1, 1, "", "declare -x A=\"1\"\n"},   {"A+=x", 1, 1, "", "declare -x A=\"1\"\n"},
        {"A+=x", 2, 1, "", "declare -x A=\"1\"\n"},  {"A", 2, 1, "", "declare -x A=\"1\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.word) + " failing at " + std::to_string(c.k));
        Store store({"A=1"});
        Strings words = {c.word};
        std::vector<char *> args = words_of(words);
        Output out = on_pipe([&](int fd) {
            // Armed inside the callback, right before the call, so that allocations made while
            // setting up the pipe and the arguments are not counted.
            g_fail_in = c.k;
            int result = ko_export(store.head(), args.data(), fd);
            // A count left above 0 means the word made fewer than k allocations, and the row would
            // have passed without testing a failure.
            EXPECT_EQ(g_fail_in, 0u) << "the failure was not reached";
            // Disarmed before returning, or a count left over could fail an allocation in the
            // checks that follow.
            g_fail_in = 0;
            return result;
        });
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.text, c.output);
        EXPECT_EQ(listing(store.head()), c.listing);
    }
}

} // namespace
