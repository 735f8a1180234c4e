// The line reader over real pipes: chunked reads, the carried-over text shared by every
// descriptor, NUL bytes, and the byte reader that draws on the same text.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/lines/lines.h"

namespace {

using Line = std::optional<std::string>;

Line take(char *line) {
    if (line == NULL)
        return std::nullopt;
    std::string copy(line);
    free(line);
    return copy;
}

Line fetch(int fd) {
    return take(ko_fetch_line(fd));
}

// Bytes written to the pipe and not read yet.
int unread(int fd) {
    int count = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &count), 0);
    return count;
}

// The reader's algorithm written out as plainly as possible: reads of 42 bytes, each chunk's
// text ending at its first NUL, chunks joined until the new text holds a newline or a read
// gives nothing, the line cut at the first newline and the rest carried over. Its reads are
// the consecutive 42-byte pieces of the input, which is what a pipe holding the whole input
// gives.
struct Model {
    std::string input;
    size_t pos = 0;
    Line stash;

    Line fetch() {
        std::string work;
        if (stash && stash->find('\n') != std::string::npos) {
            work = *stash;
        } else {
            std::string fresh;
            while (fresh.find('\n') == std::string::npos && pos < input.size()) {
                const std::string chunk = input.substr(pos, 42);
                pos += chunk.size();
                fresh += chunk.substr(0, chunk.find('\0'));
            }
            work = stash.value_or("") + fresh;
        }
        stash.reset();
        if (work.empty())
            return std::nullopt;
        const size_t newline = work.find('\n');
        if (newline == std::string::npos)
            return work;
        if (newline + 1 < work.size())
            stash = work.substr(newline + 1);
        return work.substr(0, newline + 1);
    }
};

class LineReader : public ::testing::Test {
protected:
    void SetUp() override {
        ko_stash_reset();
    }
    void TearDown() override {
        for (int fd : open_fds)
            close(fd);
        ko_stash_reset();
    }

    // A pipe holding bytes; its writing end stays open (so that a read past them would
    // block) unless ended is set. Returns the reading end.
    int pipe_with(const std::string &bytes, bool ended = true) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        open_fds.push_back(fds[0]);
        if (ended)
            close(fds[1]);
        else
            open_fds.push_back(writers[fds[0]] = fds[1]);
        return fds[0];
    }

    void feed(int reader, const std::string &bytes) {
        EXPECT_EQ(write(writers[reader], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    std::vector<int> open_fds;
    std::map<int, int> writers; // reading end -> writing end still open
};

TEST_F(LineReader, LinesOfAWholeInput) {
    const std::string nul(1, '\0');
    const std::string filler(39, '-');
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"two lines in one read", "ab\ncd\n", {"ab\n", "cd\n"}},
        {"empty line", "\n", {"\n"}},
        {"empty lines between", "a\n\n\nb\n", {"a\n", "\n", "\n", "b\n"}},
        {"no final newline", "ab\ncd", {"ab\n", "cd"}},
        {"nothing at all", "", {}},
        {"line over several reads", std::string(100, 'x') + "\n", {std::string(100, 'x') + "\n"}},
        {"NUL loses the rest of its chunk only", "ab" + nul + filler + "xy\n", {"abxy\n"}},
        {"NUL loses a newline in its chunk", "ab" + nul + "cd\nef\n", {"ab"}},
        {"chunk starting with NUL gives nothing", nul + "abc\n", {}},
        {"NUL-led chunk after text", std::string(42, 'a') + nul + "b\n", {std::string(42, 'a')}},
        {"only NUL-led text", nul + nul + nul + " <<1<<", {}},
        {"NUL in a later chunk", std::string(50, 'a') + nul + "b\nc\n", {std::string(50, 'a')}},
    };
    // The here-document reader reads ahead in one block before each line; the lines must be
    // the same, NUL bytes included.
    for (const bool fill : {false, true}) {
        for (const Case &t : cases) {
            ko_stash_reset();
            const int fd = pipe_with(t.input);
            std::vector<std::string> got;
            for (;;) {
                if (fill)
                    ko_stash_fill(fd);
                const Line line = fetch(fd);
                if (!line)
                    break;
                got.push_back(*line);
            }
            EXPECT_EQ(got, t.lines) << t.name << (fill ? " (read ahead)" : "");
            EXPECT_EQ(ko_stash_pending(), 0) << t.name;
            EXPECT_EQ(fetch(fd), std::nullopt) << t.name << ": stays at the end";
        }
    }
}

// How far the reader reads: whole 42-byte chunks until one holds a newline.
TEST_F(LineReader, ReadsChunksUntilANewline) {
    struct Case {
        const char *name;
        std::string input;
        size_t line_len;
        int consumed;
    };
    const Case cases[] = {
        {"100 characters: reads of 42, 42, 17", std::string(100, 'x') + "\n", 101, 101},
        {"100 characters and more: three full reads",
         std::string(100, 'x') + "\n" + std::string(100, 'y') + "\n", 101, 126},
        {"newline as the 42nd byte", std::string(41, 'x') + "\n" + "rest\n", 42, 42},
        {"newline as the 43rd byte", std::string(42, 'x') + "\n" + std::string(50, 'y') + "\n", 43,
         84},
        {"short lines: one read", "ab\ncd\n" + std::string(60, 'z') + "\n", 3, 42},
    };
    for (const Case &t : cases) {
        ko_stash_reset();
        const int fd = pipe_with(t.input, false);
        const Line line = fetch(fd);
        ASSERT_TRUE(line) << t.name;
        EXPECT_EQ(*line, t.input.substr(0, t.line_len)) << t.name;
        EXPECT_EQ(static_cast<int>(t.input.size()) - unread(fd), t.consumed) << t.name;
        EXPECT_EQ(ko_stash_pending() != 0, static_cast<size_t>(t.consumed) > t.line_len) << t.name;
    }
}

TEST_F(LineReader, FullLineInTheStashReadsNothing) {
    const int fd = pipe_with("a\nb\n", false);
    EXPECT_EQ(fetch(fd), "a\n");
    feed(fd, "c\n");
    EXPECT_EQ(fetch(fd), "b\n");
    EXPECT_EQ(unread(fd), 2);
    EXPECT_EQ(fetch(fd), "c\n");
}

TEST_F(LineReader, StashIsSharedByEveryDescriptor) {
    const int first = pipe_with("a\nb\npart");
    const int second = pipe_with("c\n");
    EXPECT_EQ(fetch(first), "a\n");
    EXPECT_EQ(fetch(second), "b\n"); // text of the first descriptor
    EXPECT_EQ(unread(second), 2);
    EXPECT_EQ(fetch(second), "partc\n"); // the rest of the first, joined to the second
    EXPECT_EQ(fetch(second), std::nullopt);

    // Once a call has given NULL, another descriptor is read normally.
    const int third = pipe_with("d\n");
    EXPECT_EQ(fetch(third), "d\n");
}

TEST_F(LineReader, ClosedDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(fetch(fds[0]), std::nullopt); // nothing carried over

    const int fd = pipe_with("x\ny\nz");
    EXPECT_EQ(fetch(fd), "x\n");
    EXPECT_EQ(fetch(fds[0]), "y\n"); // the carried-over text, up to its first newline
    EXPECT_EQ(fetch(fds[0]), "z");
    EXPECT_EQ(fetch(fds[0]), std::nullopt);
}

// Lines far longer than a pipe holds, with a writer on the other side.
TEST_F(LineReader, LongLines) {
    const std::string first(300000, 'a');
    const std::string second(70000, 'b');
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    open_fds.push_back(fds[0]);
    std::thread writer([&] {
        const std::string all = first + "\n" + second + "\nshort\n" + second;
        for (size_t done = 0; done < all.size();) {
            const ssize_t n = write(fds[1], all.data() + done, all.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    EXPECT_EQ(fetch(fds[0]), first + "\n");
    EXPECT_EQ(fetch(fds[0]), second + "\n");
    EXPECT_EQ(fetch(fds[0]), "short\n");
    EXPECT_EQ(fetch(fds[0]), second);
    EXPECT_EQ(fetch(fds[0]), std::nullopt);
    writer.join();
}

// Lines and carried-over text against the model, over inputs full of newlines, NUL bytes and
// runs that cross chunk boundaries.
TEST_F(LineReader, AgreesWithTheChunkedModel) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 60; round++) {
        std::string input;
        const size_t len = random() % 1500;
        const unsigned newline_odds = 2 + random() % 60;
        for (size_t i = 0; i < len; i++) {
            const unsigned pick = random() % (newline_odds * 8);
            input += pick == 0 ? '\0' : pick < 8 ? '\n' : static_cast<char>('a' + pick % 26);
        }
        ko_stash_reset();
        const int fd = pipe_with(input);
        Model model{input, 0, std::nullopt};
        for (int call = 0;; call++) {
            const Line want = model.fetch();
            ASSERT_EQ(fetch(fd), want) << "round " << round << ", call " << call;
            ASSERT_EQ(ko_stash_pending() != 0, model.stash.has_value())
                << "round " << round << ", call " << call;
            if (!want)
                break;
        }
    }
}

TEST_F(LineReader, Pieces) {
    struct Case {
        const char *str;
        const char *line;  // ko_getreturn
        const char *extra; // ko_getextra
    };
    const Case cases[] = {
        {"ab\ncd", "ab\n", "cd"}, {"ab\ncd\nef", "ab\n", "cd\nef"},
        {"ab\n", "ab\n", NULL},   {"ab", "ab", NULL},
        {"\n\n", "\n", "\n"},     {"", NULL, NULL},
        {NULL, NULL, NULL},
    };
    for (const Case &t : cases) {
        std::string str = t.str == NULL ? "" : t.str;
        char *arg = t.str == NULL ? NULL : str.data();
        EXPECT_EQ(take(ko_getreturn(arg)), t.line ? Line(t.line) : std::nullopt) << t.str;
        EXPECT_EQ(take(ko_getextra(arg)), t.extra ? Line(t.extra) : std::nullopt) << t.str;
    }

    const int fd = pipe_with(std::string(50, 'c') + "\nabc\ndef");
    EXPECT_EQ(take(ko_getstash(fd)), std::string(42, 'c'));
    EXPECT_EQ(take(ko_getline(fd)), std::string(8, 'c') + "\nabc\ndef");
    EXPECT_EQ(take(ko_getline(fd)), std::nullopt);
    EXPECT_EQ(take(ko_getstash(fd)), std::nullopt);

    // Chunks that hold no text still count as read.
    EXPECT_EQ(take(ko_getline(pipe_with(std::string(1, '\0') + "abc"))), "");
}

// The byte reader and the line reader hand out one text between them.
TEST_F(LineReader, ByteReaderSharesTheStash) {
    const int fd = pipe_with("ab\ncd\nef");
    EXPECT_EQ(ko_stash_getc(fd), 'a');
    EXPECT_EQ(unread(fd), 0); // one larger read took everything
    EXPECT_EQ(ko_stash_pending(), 1);
    EXPECT_EQ(fetch(fd), "b\n");
    EXPECT_EQ(ko_stash_getc(fd), 'c');
    EXPECT_EQ(fetch(fd), "d\n");
    EXPECT_EQ(fetch(fd), "ef");
    EXPECT_EQ(ko_stash_pending(), 0);
    EXPECT_EQ(fetch(fd), std::nullopt);
    EXPECT_EQ(ko_stash_getc(fd), -1);

    // What the line reader read ahead comes out byte by byte, then the descriptor again.
    const int other = pipe_with("l1\nxyz", false);
    EXPECT_EQ(fetch(other), "l1\n");
    std::string rest;
    while (ko_stash_pending())
        rest += static_cast<char>(ko_stash_getc(other));
    EXPECT_EQ(rest, "xyz");
    feed(other, "q");
    EXPECT_EQ(ko_stash_getc(other), 'q');
}

TEST_F(LineReader, ByteReaderDeliversEveryByte) {
    const int fd = pipe_with(std::string("a\0\xff\n", 4));
    const int want[] = {'a', 0, 0xff, '\n', -1};
    for (int byte : want)
        EXPECT_EQ(ko_stash_getc(fd), byte);

    // A line read ahead in a larger block, more than any one chunk, still comes back whole.
    const std::string many = std::string(5000, 'm') + "\nnext\n";
    const int big = pipe_with(many, false);
    EXPECT_EQ(ko_stash_getc(big), 'm');
    feed(big, "later\n");
    EXPECT_EQ(fetch(big), std::string(4999, 'm') + "\n");
    EXPECT_EQ(fetch(big), "next\n");
    EXPECT_EQ(unread(big), 6);
    EXPECT_EQ(fetch(big), "later\n");
}

std::atomic<int> g_interrupts{0};

void count_interrupt(int) {
    g_interrupts++;
}

// Waits until thread tid of this process is blocked in read(2) of fd, as /proc/self/task/TID/
// syscall shows (the call's number, then the descriptor); false after 10 s.
bool waits_in_read(pid_t tid, int fd) {
    char want[64];
    snprintf(want, sizeof want, "%ld 0x%x ", static_cast<long>(SYS_read), fd);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (int i = 0; i < 10000; ++i) {
        std::ifstream in(path);
        std::string seen;
        std::getline(in, seen);
        if (seen.starts_with(want))
            return true;
        usleep(1000);
    }
    return false;
}

// Waits until the counter has passed seen; false after 10 s.
bool passes(const std::atomic<int> &counter, int seen) {
    for (int i = 0; i < 10000 && counter.load() == seen; ++i)
        usleep(1000);
    return counter.load() != seen;
}

// A signal that interrupts the byte reader's wait is not taken for the end of input: each of
// five signals comes while the reader waits in its read, and the reader waits there again.
TEST_F(LineReader, ByteReaderResumesAfterAnInterrupt) {
    struct sigaction action = {};
    struct sigaction saved = {};
    action.sa_handler = count_interrupt; // no SA_RESTART: the read fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    const int fd = pipe_with("", false);
    const pthread_t reader = pthread_self();
    const pid_t reader_tid = gettid();
    const int before = g_interrupts.load();
    std::thread interrupter([&] {
        for (int i = 0; i < 5; i++) {
            const int seen = g_interrupts.load();
            if (!waits_in_read(reader_tid, fd)) {
                ADD_FAILURE() << "the reader does not wait in its read (signal " << i << ")";
                break;
            }
            pthread_kill(reader, SIGUSR1);
            EXPECT_TRUE(passes(g_interrupts, seen)) << "signal " << i << " was not taken";
        }
        feed(fd, "z");
    });
    EXPECT_EQ(ko_stash_getc(fd), 'z');
    interrupter.join();
    EXPECT_EQ(g_interrupts.load() - before, 5);
    sigaction(SIGUSR1, &saved, NULL);
}

// A program that shared the shell's input may leave it non-blocking. An empty pipe then is
// not the end of input: the byte reader makes the descriptor blocking again and waits.
TEST_F(LineReader, ByteReaderWaitsOnANonBlockingDescriptor) {
    const int fd = pipe_with("", false);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    const pid_t reader_tid = gettid();
    std::thread writer([&] {
        // The byte comes once the reader waits for it in its read.
        EXPECT_TRUE(waits_in_read(reader_tid, fd)) << "the reader does not wait in its read";
        feed(fd, "y");
    });
    EXPECT_EQ(ko_stash_getc(fd), 'y');
    writer.join();
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    // The line reader of here-documents still takes a failing read as the end of its text.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_EQ(fetch(fd), std::nullopt);
}

} // namespace

// Filling reads one large block only when no full line is carried over, and the lines then
// taken are those the chunked reads would give.
TEST_F(LineReader, FillReadsAheadInOneBlock) {
    std::string input;
    for (int i = 0; i < 500; ++i)
        input += "line " + std::to_string(i) + "\n";
    const int fd = pipe_with(input + "tail");
    EXPECT_EQ(ko_stash_fill(fd), 1);
    EXPECT_EQ(unread(fd), 0);
    EXPECT_EQ(ko_stash_fill(fd), 0); // a full line is carried over: nothing is read
    Model model{input + "tail", 0, std::nullopt};
    for (int i = 0; i < 501; ++i)
        EXPECT_EQ(fetch(fd), model.fetch()) << i;
    EXPECT_EQ(ko_stash_fill(fd), 0); // end of input
    EXPECT_EQ(fetch(fd), std::nullopt);
}
