// The environment store: sorted order under signed bytes, fixed nodes with moving variables,
// the tail node, ownership at each call, the execve array, entry pieces and the name test,
// and clean failure when a zero-filled allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "env/env.h"
#include "support/support.h"

#include "env_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// A store built by init_env from a list of entries, released with the store's own deleter.
class Store {
public:
    explicit Store(const Strings &entries) {
        head_ = ko_test_store(entries);
    }
    ~Store() {
        if (head_ != NULL) {
            ko_lstclear(head_, env_del);
            free(head_);
        }
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;
    t_list **head() const {
        return head_;
    }

private:
    t_list **head_;
};

t_env *make_var(const char *key, const char *value) {
    t_env *var = static_cast<t_env *>(ko_calloc(1, sizeof(t_env)));
    var->key = ko_strdup(key);
    var->value = value != NULL ? ko_strdup(value) : NULL;
    return var;
}

// Every node, the tail included; fails the test when the tail invariant does not hold.
std::vector<t_list *> nodes_of(t_list **head) {
    std::vector<t_list *> nodes;
    for (t_list *node = *head; node != NULL; node = node->next)
        nodes.push_back(node);
    EXPECT_FALSE(nodes.empty());
    for (size_t i = 0; i + 1 < nodes.size(); i++)
        EXPECT_NE(nodes[i]->content, nullptr) << "empty node before the tail at " << i;
    if (!nodes.empty()) {
        EXPECT_EQ(nodes.back()->content, nullptr) << "the last node must be the empty tail";
    }
    return nodes;
}

t_env *var_at(t_list *node) {
    return static_cast<t_env *>(node->content);
}

Strings keys_of(t_list **head) {
    Strings keys;
    std::vector<t_list *> nodes = nodes_of(head);
    for (size_t i = 0; i + 1 < nodes.size(); i++)
        keys.push_back(var_at(nodes[i])->key);
    return keys;
}

// "key=value" per variable, "key" alone for a variable without value.
Strings vars_of(t_list **head) {
    Strings vars;
    std::vector<t_list *> nodes = nodes_of(head);
    for (size_t i = 0; i + 1 < nodes.size(); i++) {
        t_env *var = var_at(nodes[i]);
        vars.push_back(var->value != NULL ? std::string(var->key) + "=" + var->value
                                          : std::string(var->key));
    }
    return vars;
}

Strings take_strs(char **strs) {
    Strings out;
    for (size_t i = 0; strs[i] != NULL; i++)
        out.push_back(strs[i]);
    ko_freer_tab(strs);
    return out;
}

TEST(EnvEntry, KeyAndValueSplitAtTheFirstEqualSign) {
    struct Case {
        const char *entry, *key, *value;
    } cases[] = {
        {"PATH=/bin:/usr/bin", "PATH", "/bin:/usr/bin"},
        {"A=", "A", ""},
        {"=x", "", "x"},
        {"A=b=c", "A", "b=c"},
        {"=", "", ""},
        {"\xC3\xA9=\xE2\x82\xAC", "\xC3\xA9", "\xE2\x82\xAC"},
        {"Q='\"$", "Q", "'\"$"},
    };
    for (const Case &c : cases) {
        char *key = get_key(const_cast<char *>(c.entry));
        char *value = get_value(const_cast<char *>(c.entry));
        EXPECT_STREQ(key, c.key) << c.entry;
        EXPECT_STREQ(value, c.value) << c.entry;
        free(key);
        free(value);
    }
    EXPECT_EQ(get_index(const_cast<char *>("key=value"), '='), 3);
    EXPECT_EQ(get_index(const_cast<char *>("key"), '='), -1);
}

TEST(EnvEntry, PossibleKeyClassifiesNames) {
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {"PATH", 1}, {"_x9", 1},      {"a", 1},         {"_", 1},     {"A+", 2},
        {"+", 2},    {"A_9+", 2},     {"9A", 0},        {"9", 0},     {"A-B", 0},
        {"A+B", 0},  {"A++", 0},      {"", 0},          {"A=", 0},    {"A B", 0},
        {"A\t", 0},  {"\xC3\xA9", 0}, {"A\xC3\xA9", 0}, {"\xC3+", 0}, {"A'", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(possible_key(const_cast<char *>(c.name)), c.expected) << "[" << c.name << "]";
}

TEST(EnvStore, InitEnvSortsByKeyWithBytesTakenAsSigned) {
    Store store({"b=1", "B=2", "AB=3", "A_=4", "A=5", "\x80X=6", "a=7", "_=8", "Z9=9", "A\x80=10"});
    ASSERT_NE(store.head(), nullptr);
    // 0x80 sorts first, even before the end of a shorter key; upper before lower case;
    // a prefix before a longer key whose next byte is ASCII; B (0x42) before _ (0x5F).
    EXPECT_EQ(keys_of(store.head()),
              (Strings{"\x80X", "A\x80", "A", "AB", "A_", "B", "Z9", "_", "a", "b"}));
    EXPECT_EQ(ko_lstsize(*store.head()), 11);
    for (t_list *node = *store.head(); node->next != NULL; node = node->next)
        EXPECT_TRUE(var_at(node)->original);
}

TEST(EnvStore, InitEnvTakesEntriesAsTheyAre) {
    // No name test for the process environment; an entry without "=" is left out.
    Store store({"A=", "=x", "A-B=1", "NOEQ", "V=b=c", "\xC3\xA9=\xE2\x82\xAC"});
    ASSERT_NE(store.head(), nullptr);
    EXPECT_EQ(vars_of(store.head()),
              (Strings{"\xC3\xA9=\xE2\x82\xAC", "=x", "A=", "A-B=1", "V=b=c"}));
    ASSERT_NE(get_value_by_key(const_cast<char *>("A"), store.head()), nullptr);
    EXPECT_STREQ(get_value_by_key(const_cast<char *>("A"), store.head()), "");
    EXPECT_STREQ(get_value_by_key(const_cast<char *>(""), store.head()), "x");
}

TEST(EnvStore, EmptyEnvironmentIsOneTailNode) {
    Store store({});
    ASSERT_NE(store.head(), nullptr);
    EXPECT_EQ(nodes_of(store.head()).size(), 1u);
    EXPECT_EQ(ko_lstsize(*store.head()), 1);
    char **strs = env_to_strs(store.head());
    ASSERT_NE(strs, nullptr);
    EXPECT_EQ(strs[0], nullptr);
    free(strs);
}

TEST(EnvStore, DuplicateEntryKeepsOneVariableWithTheLaterValue) {
    Store store({"D=old", "A=a", "D=new"});
    EXPECT_EQ(vars_of(store.head()), (Strings{"A=a", "D=new"}));
    EXPECT_STREQ(get_value_by_key(const_cast<char *>("D"), store.head()), "new");
    EXPECT_EQ(delete_by_key(const_cast<char *>("D"), store.head()), 0);
    EXPECT_EQ(get_value_by_key(const_cast<char *>("D"), store.head()), nullptr);
}

// Every lookup stops where its name would stand in the store's order: each stored name is
// found, and every other name, wherever it would stand (before all, between two names, after
// all, among names with bytes from 0x80, which sort even before the end of a shorter name, a
// prefix or an extension of a stored name), is not, whole or as a slice of a longer text. A
// name given twice holds the later value.
TEST(EnvStore, LookupsStopAtTheNamesPlaceAndFindEveryStoredName) {
    const Strings stored = {"\xFF", "\x80", "\x80\xFF", "\xC3\xA9", "A\x80",     "A", "AB", "A_",
                            "B",    "Z9",   "_",        "a",        "b\xC3\xA9", "b", ""};
    Strings entries;
    for (const std::string &name : stored)
        entries.push_back(name + "=v" + name);
    entries.push_back("A\x80=first");
    entries.push_back("\xFF=first");
    entries.push_back("A\x80=later");
    entries.push_back("\xFF=later");
    Store store(entries);
    t_list **head = store.head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(keys_of(head), (Strings{"\x80\xFF", "\x80", "\xC3\xA9", "\xFF", "", "A\x80", "A",
                                      "AB", "A_", "B", "Z9", "_", "a", "b\xC3\xA9", "b"}));
    for (const std::string &name : stored) {
        SCOPED_TRACE("stored [" + name + "]");
        const std::string expected = name == "A\x80" || name == "\xFF" ? "later" : "v" + name;
        EXPECT_STREQ(get_value_by_key(const_cast<char *>(name.c_str()), head), expected.c_str());
        const std::string text = name + "=rest";
        t_env *var = find_var(text.c_str(), name.size(), head);
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(var->key, name);
    }
    // "\x41" is A, written so after a byte from 0x80.
    const Strings missing = {"\xFE",  "\x80\x80",  "\x81", "\xC3",  "\xC3\xA9\xA9", "\x80\x41",
                             "A\x81", "A\x80\x41", "AA",   "A\xFF", "AC",           "A_B",
                             "C",     "Z",         "Z99",  "`",     "aa",           "b\xC3",
                             "bb",    "c",         "~"};
    for (const std::string &name : missing) {
        SCOPED_TRACE("missing [" + name + "]");
        char *key = const_cast<char *>(name.c_str());
        EXPECT_EQ(get_value_by_key(key, head), nullptr);
        EXPECT_EQ(find_var((name + "=x").c_str(), name.size(), head), nullptr);
        EXPECT_EQ(set_value_by_key(key, NULL, head), kNotStored);
        EXPECT_EQ(delete_by_key(key, head), kNotStored);
    }
    EXPECT_EQ(ko_lstsize(*head), static_cast<int>(stored.size()) + 1);
}

// Insertion keeps every node where it was, shifts the variables from the insertion point one
// node toward the end and appends exactly one node.
TEST(EnvStore, AddSortMovesVariablesNotNodes) {
    struct Case {
        const char *name;
        Strings initial;
        const char *inserted;
        Strings expected;
        size_t place; // index the new variable takes
    } cases[] = {
        {"between", {"A=1", "C=3"}, "B", {"A", "B", "C"}, 1},
        {"first", {"B=1", "C=3"}, "A", {"A", "B", "C"}, 0},
        {"after every key", {"A=1", "C=3"}, "D", {"A", "C", "D"}, 2},
        {"into an empty store", {}, "A", {"A"}, 0},
        {"equal key goes first", {"A=1", "B=2"}, "B", {"A", "B", "B"}, 1},
        {"high byte before all", {"A=1"}, "\xFF", {"\xFF", "A"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.initial);
        std::vector<t_list *> before = nodes_of(store.head());
        std::vector<void *> contents;
        for (t_list *node : before)
            contents.push_back(node->content);
        t_env *var = make_var(c.inserted, "new");
        add_sort(store.head(), var);
        std::vector<t_list *> after = nodes_of(store.head());
        ASSERT_EQ(after.size(), before.size() + 1);
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(after[i], before[i]) << "node " << i << " was relinked";
        EXPECT_EQ(keys_of(store.head()), c.expected);
        for (size_t i = 0; i < c.place; i++)
            EXPECT_EQ(after[i]->content, contents[i]) << "variable " << i << " moved";
        EXPECT_EQ(after[c.place]->content, var);
        for (size_t i = c.place; i + 1 < before.size(); i++)
            EXPECT_EQ(after[i + 1]->content, contents[i]) << "variable " << i << " not shifted";
    }
}

TEST(EnvStore, LookupsAndChangesByKey) {
    Store store({"HOME=/h", "PATH=/b"});
    t_list **head = store.head();
    EXPECT_EQ(get_value_by_key(const_cast<char *>("NOPE"), head), nullptr);
    EXPECT_EQ(get_value_by_key(const_cast<char *>("home"), head), nullptr) << "case-sensitive";
    EXPECT_EQ(get_value_by_key(const_cast<char *>("HOM"), head), nullptr) << "exact";

    EXPECT_EQ(set_value_by_key(const_cast<char *>("HOME"), NULL, head), 0);
    EXPECT_EQ(get_value_by_key(const_cast<char *>("HOME"), head), nullptr);
    EXPECT_EQ(vars_of(head), (Strings{"HOME", "PATH=/b"})) << "present without value";

    char *value = ko_strdup("/x");
    EXPECT_EQ(set_value_by_key(const_cast<char *>("NOPE"), value, head), 1);
    EXPECT_EQ(vars_of(head), (Strings{"HOME", "PATH=/b"}));
    free(value); // not taken on failure

    value = ko_strdup("/y");
    EXPECT_EQ(set_value_by_key(const_cast<char *>("PATH"), value, head), 0);
    EXPECT_EQ(get_value_by_key(const_cast<char *>("PATH"), head), value) << "the stored pointer";
}

TEST(EnvStore, CreateValueByKeyOwnership) {
    Store store({"HOME=/h"});
    t_list **head = store.head();

    // Existing name: the value is taken, the key stays ours, the flag is kept.
    char *key = ko_strdup("HOME");
    char *value = ko_strdup("/new");
    EXPECT_EQ(create_value_by_key(key, value, head), 0);
    t_env *home = var_at(*head);
    EXPECT_NE(home->key, key);
    EXPECT_EQ(home->value, value);
    EXPECT_TRUE(home->original);
    free(key);

    // New name: both strings are taken, in sorted place, not original.
    key = ko_strdup("AAA");
    value = ko_strdup("1");
    EXPECT_EQ(create_value_by_key(key, value, head), 0);
    t_env *created = var_at(*head);
    EXPECT_EQ(created->key, key);
    EXPECT_EQ(created->value, value);
    EXPECT_FALSE(created->original);
    EXPECT_EQ(vars_of(head), (Strings{"AAA=1", "HOME=/new"}));

    // A new name without value.
    EXPECT_EQ(create_value_by_key(ko_strdup("Z"), NULL, head), 0);
    EXPECT_EQ(vars_of(head), (Strings{"AAA=1", "HOME=/new", "Z"}));
}

TEST(EnvStore, DeleteByKey) {
    struct Case {
        const char *name;
        Strings initial;
        const char *key;
        int result;
        Strings expected;
    } cases[] = {
        {"first", {"A=1", "B=2", "C=3"}, "A", 0, {"B=2", "C=3"}},
        {"middle", {"A=1", "B=2", "C=3"}, "B", 0, {"A=1", "C=3"}},
        {"last", {"A=1", "B=2", "C=3"}, "C", 0, {"A=1", "B=2"}},
        {"only", {"A=1"}, "A", 0, {}},
        {"absent", {"A=1", "B=2"}, "AB", 1, {"A=1", "B=2"}},
        {"empty store", {}, "A", 1, {}},
        {"empty name", {"=x", "A=1"}, "", 0, {"A=1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Store store(c.initial);
        std::vector<t_list *> before = nodes_of(store.head());
        EXPECT_EQ(delete_by_key(const_cast<char *>(c.key), store.head()), c.result);
        EXPECT_EQ(vars_of(store.head()), c.expected);
        EXPECT_EQ(nodes_of(store.head()).size(), before.size() - (c.result == 0 ? 1 : 0));
        if (std::string(c.name) == "first") {
            EXPECT_EQ(*store.head(), before[1]) << "the head moves to the second node";
        }
    }
}

TEST(EnvStore, EnvToStrsFollowsStoreOrderAndSkipsNamesWithoutValue) {
    Store store({"PATH=/b", "HOME=/h", "E=", "\xC3\xA9=v", "Q='\"$x"});
    t_list **head = store.head();
    EXPECT_EQ(create_value_by_key(ko_strdup("N"), NULL, head), 0);
    EXPECT_EQ(take_strs(env_to_strs(head)),
              (Strings{"\xC3\xA9=v", "E=", "HOME=/h", "PATH=/b", "Q='\"$x"}));

    Store two({"HOME=/h", "PATH=/b"});
    EXPECT_EQ(take_strs(env_to_strs(two.head())), (Strings{"HOME=/h", "PATH=/b"}));
}

TEST(EnvStore, SwapsExchangeAndRotate) {
    int x = 1, y = 2, z = 3;
    void *a = &x, *b = &y, *c = &z;
    swap_env(&a, &b);
    EXPECT_EQ(a, &y);
    EXPECT_EQ(b, &x);
    a = &x, b = &y, c = &z;
    swap_env_3(&a, &b, &c);
    EXPECT_EQ(a, &y);
    EXPECT_EQ(b, &z);
    EXPECT_EQ(c, &x);
}

// Failing each zero-filled allocation of init_env in turn: NULL with nothing left behind (the
// leak checker runs at exit), until the call succeeds.
TEST(EnvStoreAllocation, InitEnvFailsCleanlyAtEveryAllocation) {
    Strings entries = {"PATH=/b", "HOME=/h", "A=", "=x", "NOEQ", "Z=1=2"};
    unsigned long k = 1;
    for (;; k++) {
        ASSERT_LT(k, 200u);
        g_fail_in = k;
        Store store(entries);
        bool failed = g_fail_in == 0;
        g_fail_in = 0;
        if (!failed) {
            ASSERT_NE(store.head(), nullptr);
            EXPECT_EQ(keys_of(store.head()), (Strings{"", "A", "HOME", "PATH", "Z"}));
            break;
        }
        EXPECT_EQ(store.head(), nullptr) << "allocation " << k;
    }
    EXPECT_GT(k, 5u);
}

TEST(EnvStoreAllocation, FailedInsertionLeavesTheStoreAsItWas) {
    Store store({"A=1", "C=3"});
    t_list **head = store.head();
    std::vector<t_list *> before = nodes_of(head);

    // add_sort owns the record: on failure it is released (the leak checker would see it).
    t_env *var = make_var("B", "2");
    g_fail_in = 1;
    add_sort(head, var);
    g_fail_in = 0;
    EXPECT_EQ(nodes_of(head), before);
    EXPECT_EQ(vars_of(head), (Strings{"A=1", "C=3"}));

    // create_value_by_key takes nothing when the record or its node cannot be allocated.
    for (unsigned long k : {1ul, 2ul}) {
        char *key = ko_strdup("B");
        char *value = ko_strdup("2");
        g_fail_in = k;
        EXPECT_EQ(create_value_by_key(key, value, head), 1) << "allocation " << k;
        g_fail_in = 0;
        EXPECT_EQ(vars_of(head), (Strings{"A=1", "C=3"}));
        free(key);
        free(value);
    }

    // env_to_strs: NULL when the array or an entry cannot be built, nothing left allocated.
    for (unsigned long k = 1; k <= 3; k++) {
        g_fail_in = k;
        char **strs = env_to_strs(head);
        g_fail_in = 0;
        EXPECT_EQ(strs, nullptr) << "allocation " << k;
        ko_freer_tab(strs);
    }
}

} // namespace
