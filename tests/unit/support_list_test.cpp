// The linked list: appends, lengths and clears as the command and environment lists use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/strings/list.h"

namespace {

// Release function that records what it was given, then frees it.
std::vector<void *> g_released;

void release(void *content) {
    g_released.push_back(content);
    free(content);
}

// The shape of the environment list: two elements and a tail node with no content.
class EnvShapedList : public ::testing::Test {
protected:
    void SetUp() override {
        g_released.clear();
        first = strdup("A=1");
        second = strdup("B=2");
        ko_lstadd_back(&head, ko_lstnew(first));
        ko_lstadd_back(&head, ko_lstnew(second));
        ko_lstadd_back(&head, ko_lstnew(NULL));
    }
    void TearDown() override {
        ko_lstclear(&head, release);
    }

    t_list *head = NULL;
    char *first = NULL;
    char *second = NULL;
};

TEST_F(EnvShapedList, SizeAndLastCountTheEmptyTail) {
    EXPECT_EQ(ko_lstsize(head), 3);
    EXPECT_EQ(head->content, first);
    EXPECT_EQ(head->next->content, second);
    EXPECT_EQ(ko_lstlast(head), head->next->next);
    EXPECT_EQ(ko_lstlast(head)->content, nullptr);
    EXPECT_EQ(ko_lstlast(head)->next, nullptr);
    EXPECT_EQ(ko_lstsize(head->next), 2);
}

TEST_F(EnvShapedList, ClearReleasesEveryContentButNone) {
    ko_lstclear(&head, release);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(g_released, (std::vector<void *>{first, second}));

    // The same holder takes a new list.
    t_list *node = ko_lstnew(strdup("C=3"));
    ko_lstadd_back(&head, node);
    EXPECT_EQ(head, node);
    EXPECT_EQ(ko_lstsize(head), 1);
}

TEST_F(EnvShapedList, ClearWithoutReleaseFunctionChangesNothing) {
    t_list *before = head;
    ko_lstclear(&head, NULL);
    EXPECT_EQ(head, before);
    EXPECT_EQ(ko_lstsize(head), 3);
    EXPECT_TRUE(g_released.empty());
}

TEST_F(EnvShapedList, AppendLinksAWholeChain) {
    t_list *chain = ko_lstnew(strdup("C=3"));
    chain->next = ko_lstnew(strdup("D=4"));
    ko_lstadd_back(&head, chain);
    EXPECT_EQ(ko_lstsize(head), 5);
    EXPECT_EQ(ko_lstlast(head), chain->next);

    ko_lstadd_back(&head, NULL);
    EXPECT_EQ(ko_lstsize(head), 5);
}

TEST_F(EnvShapedList, DeloneLeavesTheRestOfTheChain) {
    t_list *rest = head->next;
    ko_lstdelone(head, release);
    head = rest;
    EXPECT_EQ(g_released, (std::vector<void *>{first}));
    EXPECT_EQ(ko_lstsize(head), 2);

    // A node with no content is freed without calling the release function.
    t_list *empty = ko_lstnew(NULL);
    ko_lstdelone(empty, release);
    EXPECT_EQ(g_released.size(), 1u);
}

TEST(SupportList, NullArgumentsDoNothing) {
    g_released.clear();
    EXPECT_EQ(ko_lstsize(NULL), 0);
    EXPECT_EQ(ko_lstlast(NULL), nullptr);

    t_list *node = ko_lstnew(NULL);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->next, nullptr);
    ko_lstadd_back(NULL, node);
    EXPECT_EQ(node->next, nullptr);
    ko_lstclear(NULL, release);
    ko_lstdelone(NULL, release);
    ko_lstdelone(node, NULL); // nothing released: the node is still ours
    EXPECT_EQ(node->content, nullptr);
    free(node);
    EXPECT_TRUE(g_released.empty());
}

} // namespace
