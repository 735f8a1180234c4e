// The output layer: the write-error cell a built-in's writes fill, and Ctrl-C's give-up of a
// write that blocks where nobody reads.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "output/output.h"
#include "signals/signals.h"
#include "support/printf/printf.h"

namespace {

// The cell keeps the first failure of a sink's writes since it was cleared; a pipe without a
// reader is no failure; errno is left as the caller had it. Writes that are not a sink's (the
// support library's own) leave the cell alone.
TEST(Output, WriteErrorCell) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    struct sigaction old;
    sigaction(SIGPIPE, &ign, &old);
    ko_clear_write_error();
    const t_sink gone = ko_sink_fd(fds[1]);
    ko_sink_put(&gone, "x", 1);
    EXPECT_EQ(ko_write_error(), 0) << "EPIPE is dropped silently";
    sigaction(SIGPIPE, &old, NULL);
    close(fds[1]);

    errno = 1234;
    ko_sink_putendl(&gone, "y");
    EXPECT_EQ(ko_write_error(), EBADF);
    EXPECT_EQ(errno, 1234);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_NE(full, -1);
    const t_sink sink = ko_sink_fd(full);
    ko_sink_printf(&sink, "%s\n", "z");
    EXPECT_EQ(ko_write_error(), EBADF) << "the first failure is kept";
    ko_clear_write_error();
    ko_putendl_fd(const_cast<char *>("z"), full);
    EXPECT_EQ(ko_write_error(), 0) << "not a sink's write";
    ko_sink_put(&sink, "z", 1);
    EXPECT_EQ(ko_write_error(), ENOSPC);
    close(full);
    ko_clear_write_error();
}

// Bytes kept for a later reader are not written at all, and count no failure.
TEST(Output, KeptSinkHoldsTheBytes) {
    t_kept kept = {{NULL, 0, 0}, false};
    const t_sink sink = {-1, &kept};
    ko_clear_write_error();
    ko_sink_printf(&sink, "%s=%s\n", "A", "1");
    ko_sink_putendl(&sink, std::string(3000, 'l').c_str());
    EXPECT_EQ(std::string(kept.buf.data, kept.buf.len), "A=1\n" + std::string(3000, 'l') + "\n");
    EXPECT_EQ(ko_write_error(), 0);
    ko_buf_free(&kept.buf);
}

// A write blocked on a full pipe that nobody reads is given up when Ctrl-C comes at a terminal
// session (the shell's own SIGINT handler, between lines), as failed with EINTR; the next
// write onto the same descriptor is skipped at once, until the cell is cleared. Other writes
// go on as before.
TEST(Output, InterruptGivesUpABlockedWrite) {
    ko_output_start();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int kept[] = {SIGINT, SIGQUIT, SIGCHLD, SIGXFSZ};
    struct sigaction old[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sigaction(kept[i], NULL, &old[i]), 0);
    ko_signals_start(false);
    ko_signals_typed(true);
    ko_clear_write_error();
    const std::string text(1 << 20, 'x');
    const t_sink sink = ko_sink_fd(fds[1]);
    // Ctrl-C once the pipe is full, while the write waits for room.
    const pthread_t writer = pthread_self();
    std::thread ctrl_c([&] {
        const int room = fcntl(fds[1], F_GETPIPE_SZ);
        int queued = 0;
        while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < room)
            std::this_thread::yield();
        pthread_kill(writer, SIGINT);
    });
    ko_sink_put(&sink, text.data(), text.size());
    ctrl_c.join();
    EXPECT_EQ(ko_write_error(), EINTR);
    // The pipe is full: a write that were tried would block for ever.
    ko_sink_put(&sink, "y", 1);
    EXPECT_EQ(ko_write_all(fds[1], "y", 1), EINTR);
    ko_clear_write_error();
    char buf[4096];
    ASSERT_GT(read(fds[0], buf, sizeof buf), 0);
    EXPECT_EQ(ko_write_all(fds[1], "y", 1), 0);
    ko_signals_typed(false);
    for (int i = 0; i < 4; ++i)
        sigaction(kept[i], &old[i], NULL);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
