// The command record's release and the descriptor-pair functions, on real descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "cmd/cmd.h"
#include "utils/utils.h"

namespace {

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

// A fresh descriptor above 2 (the read end of a pipe whose write end is closed at once).
int fresh_fd() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    return fds[0];
}

char **words(std::initializer_list<const char *> list) {
    char **tab = static_cast<char **>(calloc(list.size() + 1, sizeof(char *)));
    size_t i = 0;
    for (const char *w : list)
        tab[i++] = strdup(w);
    return tab;
}

TEST(AddFd, FillsSlotZeroWhenEmptyElseSlotOne) {
    struct Case {
        const char *name;
        int before[2];
        int fd;
        int after[2];
    } const cases[] = {
        {"empty pair takes the descriptor in slot 0", {-1, -1}, 7, {7, -1}},
        {"redirection keeps slot 0, default goes to slot 1", {5, -1}, 0, {5, 0}},
        {"pipe end displaced by a redirection", {9, -1}, 4, {9, 4}},
        {"standard output as the only descriptor", {-1, -1}, 1, {1, -1}},
    };
    for (const Case &c : cases) {
        int pair[2] = {c.before[0], c.before[1]};
        ko_add_fd(pair, c.fd);
        EXPECT_EQ(pair[0], c.after[0]) << c.name;
        EXPECT_EQ(pair[1], c.after[1]) << c.name;
    }
}

TEST(Closer, ClosesBothSlotsAboveTwoAndEmptiesThem) {
    int pair[2] = {fresh_fd(), fresh_fd()};
    const int a = pair[0];
    const int b = pair[1];
    ko_closer(pair);
    EXPECT_FALSE(is_open(a));
    EXPECT_FALSE(is_open(b));
    EXPECT_EQ(pair[0], -1);
    EXPECT_EQ(pair[1], -1);

    // The numbers are reused by the next descriptors; a second call must not touch them.
    const int reused = fresh_fd();
    ko_closer(pair);
    EXPECT_TRUE(is_open(reused));
    close(reused);
}

TEST(Closer, LeavesTheStandardDescriptorsAlone) {
    int pair[2] = {0, 1};
    ko_closer(pair);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 1);
    EXPECT_TRUE(is_open(0));
    EXPECT_TRUE(is_open(1));

    const int fd = fresh_fd();
    int mixed[2] = {fd, 2};
    ko_closer(mixed);
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(mixed[0], -1);
    EXPECT_EQ(mixed[1], 2);
    EXPECT_TRUE(is_open(2));
}

TEST(CmdDel, ExternalCommandReleasesPathWordsAndAllFourDescriptors) {
    t_cmd *cmd = static_cast<t_cmd *>(calloc(1, sizeof(t_cmd)));
    const int fds[4] = {fresh_fd(), fresh_fd(), fresh_fd(), fresh_fd()};
    cmd->fd_in[0] = fds[0];
    cmd->fd_out[0] = fds[1];
    cmd->fd_in[1] = fds[2];
    cmd->fd_out[1] = fds[3];
    cmd->args = words({"cat", "-e"});
    cmd->executable = strdup("/bin/cat");
    ko_cmddel(cmd); // leaks or a double release would fail under the sanitizers
    for (int fd : fds)
        EXPECT_FALSE(is_open(fd)) << fd;
}

TEST(CmdDel, BuiltinSharesItsNameAndKeepsStandardDescriptors) {
    t_cmd *cmd = static_cast<t_cmd *>(calloc(1, sizeof(t_cmd)));
    cmd->fd_in[0] = 0;
    cmd->fd_in[1] = -1;
    cmd->fd_out[0] = 1;
    cmd->fd_out[1] = -1;
    cmd->args = words({"echo", "hi"});
    cmd->executable = cmd->args[0];
    cmd->own_cmd = true;
    ko_cmddel(cmd);
    EXPECT_TRUE(is_open(0));
    EXPECT_TRUE(is_open(1));
}

TEST(CmdDel, ZeroFilledAndHalfBuiltRecords) {
    // Fresh from the allocator: every descriptor reads 0, nothing is closed.
    ko_cmddel(calloc(1, sizeof(t_cmd)));
    EXPECT_TRUE(is_open(0));

    // A program that was not found: words but no path.
    t_cmd *cmd = static_cast<t_cmd *>(calloc(1, sizeof(t_cmd)));
    cmd->fd_in[0] = cmd->fd_in[1] = cmd->fd_out[0] = cmd->fd_out[1] = -1;
    cmd->args = words({"nosuch"});
    ko_cmddel(cmd);
    ko_cmddel(NULL);
}

TEST(CmdDel, AfterCloserClosesNothingTwice) {
    t_cmd *cmd = static_cast<t_cmd *>(calloc(1, sizeof(t_cmd)));
    cmd->fd_in[0] = fresh_fd();
    cmd->fd_in[1] = 0;
    cmd->fd_out[0] = fresh_fd();
    cmd->fd_out[1] = 1;
    cmd->args = words({"x"});
    ko_closer(cmd->fd_in);
    ko_closer(cmd->fd_out);
    const int reused_a = fresh_fd();
    const int reused_b = fresh_fd();
    ko_cmddel(cmd);
    EXPECT_TRUE(is_open(reused_a));
    EXPECT_TRUE(is_open(reused_b));
    close(reused_a);
    close(reused_b);
}

} // namespace
