// The command record's release and the descriptor-pair functions, on real descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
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

// A pipe standing for one of a command's outputs: what reached its write end, and whether
// anything still holds that end once the test has dropped its own copy.
struct Probe {
    int read_end = -1;
    int write_end = -1;
    Probe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Probe() {
        close(read_end);
    }
    // The bytes waiting, and whether the reader sees the end (no write end is open).
    std::string drain(bool *closed) const {
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = read(read_end, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        *closed = n == 0;
        return got;
    }
};

// An output pair filled as the parser and the executor fill it: the segment's redirection (or
// none), then standard output for the last command or a pipe's write end for any other. The
// command writes to what it uses; closing the pair closes everything the line opened in it,
// the displaced descriptor included, and never standard output.
TEST(AddFd, RedirectionWinsAndWhatItDisplacedIsClosedWithIt) {
    enum class Uses { standard_output, pipe_end, redirection };
    struct Case {
        const char *name;
        bool redirected;
        bool last; // standard output is added, else a pipe's write end
        Uses uses;
    } const cases[] = {
        {"last command writes to standard output", false, true, Uses::standard_output},
        {"last command with a redirection", true, true, Uses::redirection},
        {"command before a pipe writes into it", false, false, Uses::pipe_end},
        {"redirection before a pipe displaces the pipe", true, false, Uses::redirection},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe file;
        Probe pipe_end;
        int pair[2] = {c.redirected ? file.write_end : -1, -1};
        if (!c.redirected)
            close(file.write_end);
        ko_add_fd(pair, c.last ? STDOUT_FILENO : pipe_end.write_end);
        if (c.last)
            close(pipe_end.write_end);

        if (c.uses == Uses::standard_output)
            EXPECT_EQ(pair[0], STDOUT_FILENO);
        else
            ASSERT_EQ(write(pair[0], "x", 1), 1);
        ko_closer(pair);

        bool file_closed = false;
        bool pipe_closed = false;
        EXPECT_EQ(file.drain(&file_closed), c.uses == Uses::redirection ? "x" : "");
        EXPECT_EQ(pipe_end.drain(&pipe_closed), c.uses == Uses::pipe_end ? "x" : "");
        EXPECT_TRUE(file_closed);
        EXPECT_TRUE(pipe_closed);
        EXPECT_TRUE(is_open(STDOUT_FILENO));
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
