// The string, memory and output primitives: the edges other subsystems rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

namespace {

// A heap copy made with plain malloc, for arguments the function under test may free.
char *heap(const char *s) {
    return s == NULL ? NULL : strdup(s);
}

// A string array as a vector, NULL terminator excluded.
std::vector<std::string> fields(char **tab) {
    std::vector<std::string> out;
    for (size_t i = 0; tab[i] != NULL; i++)
        out.emplace_back(tab[i]);
    return out;
}

// What a writer sent to a descriptor: the bytes and the number of write calls. The pipe is in
// packet mode, so each write arrives as one packet; a thread drains it meanwhile.
struct t_written {
    std::string bytes;
    size_t writes;
};

template <typename F> t_written capture(F write_to) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_DIRECT | O_CLOEXEC), 0);
    t_written got = {"", 0};
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            got.bytes.append(buf, static_cast<size_t>(n));
            got.writes++;
        }
    });
    write_to(fds[1]);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return got;
}

TEST(SupportCharClass, AsciiRangesOnly) {
    struct Case {
        int c;
        int digit;
        int alnum;
    };
    const Case cases[] = {
        {'0', 1, 1},
        {'9', 1, 1},
        {'/', 0, 0},
        {':', 0, 0},
        {'a', 0, 1},
        {'z', 0, 1},
        {'A', 0, 1},
        {'Z', 0, 1},
        {'@', 0, 0},
        {'[', 0, 0},
        {'`', 0, 0},
        {'{', 0, 0},
        {'_', 0, 0},
        {' ', 0, 0},
        {'\0', 0, 0},
        {-128, 0, 0},
        {static_cast<char>(0xe9), 0, 0}, // a byte of 0x80 or above passed as a signed char
    };
    for (const Case &t : cases) {
        EXPECT_EQ(ko_isdigit(t.c), t.digit) << t.c;
        EXPECT_EQ(ko_isalnum(t.c), t.alnum) << t.c;
    }
}

TEST(SupportSearch, NullAndTerminatorEdges) {
    char abc[] = "abc";
    EXPECT_EQ(ko_strlen(NULL), 0u);
    EXPECT_EQ(ko_strlen(""), 0u);
    EXPECT_EQ(ko_strlen(abc), 3u);

    EXPECT_EQ(ko_strchr(abc, 'c'), abc + 2);
    EXPECT_EQ(ko_strchr(abc, '\0'), abc + 3); // the terminator is found
    EXPECT_EQ(ko_strchr(abc, 'x'), nullptr);
    EXPECT_EQ(ko_strchr(abc, 'a' + 256), abc); // c is taken as a char

    EXPECT_EQ(ko_strchri(abc, 'c'), 2);
    EXPECT_EQ(ko_strchri(abc, '\0'), -1); // the terminator is never reported
    EXPECT_EQ(ko_strchri(abc, 'x'), -1);
    EXPECT_EQ(ko_strchri(NULL, 'a'), -1);

    EXPECT_EQ(ko_is_in(abc, 'b'), 1);
    EXPECT_EQ(ko_is_in(abc, 'x'), 0);
    EXPECT_EQ(ko_is_in(abc, '\0'), 0);
}

TEST(SupportSearch, ContainOnly) {
    struct Case {
        const char *str;
        const char *set;
        int only_str;
        int only_first; // ko_contain_only with the first byte of set
    };
    const Case cases[] = {
        {"", "x", 1, 1},      {"   ", " ", 1, 1},  {"  a", " ", 0, 0},
        {"abba", "ab", 1, 0}, {"abc", "ab", 0, 0}, {"aaa", "ab", 1, 1},
    };
    for (const Case &t : cases) {
        std::string str = t.str, set = t.set;
        EXPECT_EQ(ko_contain_only_str(str.data(), set.data()), t.only_str) << t.str;
        EXPECT_EQ(ko_contain_only(str.data(), set[0]), t.only_first) << t.str;
    }
}

TEST(SupportSearch, StrnstrWithinBound) {
    struct Case {
        const char *big;
        const char *little;
        size_t len;
        long at; // -1: not found
    };
    const Case cases[] = {
        {"hello", "lo", 5, 3},   {"hello", "lo", 4, -1}, {"hello", "", 0, 0},
        {"", "", 0, 0},          {"hello", "h", 0, -1},  {"aab", "ab", 3, 1},
        {"abc", "abcd", 10, -1}, {"abc", "c", 100, 2},   {"ab\0cd", "cd", 5, -1},
    };
    for (const Case &t : cases) {
        const char *got = ko_strnstr(t.big, t.little, t.len);
        if (t.at < 0)
            EXPECT_EQ(got, nullptr) << t.big << " / " << t.little << " / " << t.len;
        else
            EXPECT_EQ(got, t.big + t.at) << t.big << " / " << t.little << " / " << t.len;
    }
}

TEST(SupportCompare, SignedAgainstUnsignedBytes) {
    struct Case {
        const char *s1;
        const char *s2;
        size_t n;
        int ncmp; // ko_strncmp(s1, s2, n): bytes as unsigned
        int cmp;  // ko_strcmp(s1, s2): bytes as signed
    };
    const Case cases[] = {
        {"a\x80", "a", 2, 128, -128}, // a high byte sorts before the end of a shorter key
        {"a", "a\x80", 2, -128, 128}, {"\xff", "a", 1, 0xff - 'a', -1 - 'a'},
        {"abc", "abd", 2, 0, -1},     {"abc", "abd", 3, -1, -1},
        {"abc", "abd", 0, 0, -1},     {"xyz", "abc", 0, 0, 'x' - 'a'},
        {"ab", "abc", 5, -'c', -'c'}, {"abc", "ab", 5, 'c', 'c'},
        {"same", "same", 100, 0, 0},  {"", "", 1, 0, 0},
    };
    for (const Case &t : cases) {
        std::string s1 = t.s1, s2 = t.s2;
        EXPECT_EQ(ko_strncmp(t.s1, t.s2, t.n), t.ncmp) << t.s1 << " / " << t.s2 << " / " << t.n;
        EXPECT_EQ(ko_strcmp(s1.data(), s2.data()), t.cmp) << t.s1 << " / " << t.s2;
    }
}

TEST(SupportNumbers, AtoiWrapsModulo32Bits) {
    struct Case {
        const char *text;
        int value;
    };
    const Case cases[] = {
        {"  \t-17abc", -17},
        {" \f\v\t\r\n42", 42}, // exactly six bytes count as leading whitespace
        {"\b42", 0},
        {"+-1", 0},
        {"--1", 0},
        {"+5", 5},
        {"", 0},
        {"-", 0},
        {"12 3", 12},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MIN},
        {"4294967297", 1},
        {"-4294967295", 1},
        {"99999999999999999999", 1661992959}, // 10^20 - 1 modulo 2^32
    };
    for (const Case &t : cases)
        EXPECT_EQ(ko_atoi(t.text), t.value) << '"' << t.text << '"';
}

TEST(SupportNumbers, ItoaWholeIntRange) {
    struct Case {
        int n;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-10, "-10"},
        {1000000, "1000000"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const Case &t : cases) {
        char *got = ko_itoa(t.n);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, t.text);
        free(got);
    }
}

TEST(SupportMemory, MemsetStoresLowByte) {
    unsigned char buf[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ko_memset(buf + 1, 0x141, 3), buf + 1);
    const unsigned char filled[6] = {9, 0x41, 0x41, 0x41, 9, 9};
    EXPECT_EQ(memcmp(buf, filled, 6), 0);
    ko_bzero(buf, 0);
    EXPECT_EQ(buf[0], 9);
    ko_bzero(buf, 5);
    const unsigned char zeroed[6] = {0, 0, 0, 0, 0, 9};
    EXPECT_EQ(memcmp(buf, zeroed, 6), 0);
}

TEST(SupportMemory, CallocZeroFillsAndRefusesOverflow) {
    unsigned char *block = static_cast<unsigned char *>(ko_calloc(7, 3));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 21; i++)
        EXPECT_EQ(block[i], 0) << i;
    free(block);

    // Products that wrap to a small number: a plain malloc of the wrapped size would succeed.
    EXPECT_EQ(ko_calloc(SIZE_MAX / 2 + 1, 4), nullptr); // wraps to 0
    EXPECT_EQ(ko_calloc(SIZE_MAX / 3 + 1, 3), nullptr); // wraps to 2
    EXPECT_EQ(ko_calloc(2, SIZE_MAX), nullptr);

    free(ko_calloc(0, SIZE_MAX)); // a zero count asks for nothing and never overflows
    free(ko_calloc(5, 0));
}

TEST(SupportBuild, DuplicatesAndSubstrings) {
    struct Case {
        const char *name;
        char *got;
        const char *want; // NULL: the result must be NULL
    };
    const Case cases[] = {
        {"strdup", ko_strdup("abc"), "abc"},
        {"strdup empty", ko_strdup(""), ""},
        {"strndup of empty is NULL", ko_strndup("", 5), NULL},
        {"strndup of empty with 0", ko_strndup("", 0), NULL},
        {"strndup shorter", ko_strndup("abc", 2), "ab"},
        {"strndup 0 gives empty", ko_strndup("abc", 0), ""},
        {"strndup longer n", ko_strndup("abc", 10), "abc"},
        {"substr past end", ko_substr("abc", 5, 2), ""},
        {"substr at end", ko_substr("abc", 3, 1), ""},
        {"substr middle", ko_substr("abcdef", 2, 3), "cde"},
        {"substr clipped", ko_substr("abc", 1, 100), "bc"},
        {"substr huge start", ko_substr("abc", UINT_MAX, SIZE_MAX), ""},
        {"substr of NULL", ko_substr(NULL, 0, 1), NULL},
        {"strjoin", ko_strjoin("ab", "cd"), "abcd"},
        {"strjoin empties", ko_strjoin("", ""), ""},
        {"strjoin NULL first", ko_strjoin(NULL, "cd"), NULL},
        {"strjoin NULL second", ko_strjoin("ab", NULL), NULL},
        {"merger of two", ko_strmerger(2, "/home", "$ "), "/home$ "},
        {"merger of four", ko_strmerger(4, "a", "", "b", "cd"), "abcd"},
        {"merger with a NULL piece", ko_strmerger(3, "a", NULL, "b"), NULL},
        {"merger with a NULL last piece", ko_strmerger(3, "a", "b", NULL), NULL},
        {"merger with a NULL first piece", ko_strmerger(2, NULL, "b"), NULL},
        {"merger of fewer than two", ko_strmerger(1, "a"), NULL},
        {"merger of none", ko_strmerger(0), NULL},
    };
    for (const Case &t : cases) {
        if (t.want == NULL)
            EXPECT_EQ(t.got, nullptr) << t.name;
        else if (t.got == NULL)
            ADD_FAILURE() << t.name << ": NULL";
        else
            EXPECT_STREQ(t.got, t.want) << t.name;
        free(t.got);
    }
}

// ko_strfjoin takes over both of its arguments: a leak or a double free here fails the run.
TEST(SupportBuild, StrfjoinConsumesBothArguments) {
    struct Case {
        const char *s1;
        const char *s2;
        const char *want;
    };
    const Case cases[] = {
        {NULL, NULL, ""},     {"ab", NULL, "ab"}, {NULL, "cd", "cd"},
        {"ab", "cd", "abcd"}, {"", "", ""},
    };
    for (const Case &t : cases) {
        char *got = ko_strfjoin(heap(t.s1), heap(t.s2));
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, t.want);
        free(got);
    }
}

TEST(SupportSplit, DropsEmptyFields) {
    struct Case {
        const char *s;
        char c;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"::a::b:", ':', {"a", "b"}},
        {"", ':', {}},
        {":::", ':', {}},
        {"a", ':', {"a"}},
        {"/usr/bin::/bin", ':', {"/usr/bin", "/bin"}},
        {"a b  c", ' ', {"a", "b", "c"}},
        {"a:b", '\0', {"a:b"}},
    };
    for (const Case &t : cases) {
        char **tab = ko_split(t.s, t.c);
        ASSERT_NE(tab, nullptr) << t.s;
        EXPECT_EQ(fields(tab), t.want) << '"' << t.s << '"';
        ko_freer_tab(tab);
    }
    EXPECT_EQ(ko_split(NULL, ':'), nullptr);
}

// The release functions free exactly what they are given; the leak checker sees the rest.
TEST(SupportFree, ArraysAndPartlyFilledArrays) {
    char **partial = static_cast<char **>(malloc(3 * sizeof(char *)));
    partial[0] = heap("a");
    partial[1] = heap("b");
    partial[2] = reinterpret_cast<char *>(0x1); // not filled yet: must not be touched
    EXPECT_EQ(ko_cancel(reinterpret_cast<void **>(partial), 2), nullptr);
    EXPECT_EQ(ko_cancel(NULL, 3), nullptr);

    ko_freer_tab(NULL);
    ko_freer_tab(ko_split("x:y", ':'));
    ko_freer_tab_ultimate(3, ko_split("a b", ' '), static_cast<char **>(NULL), ko_split("", ' '));
    ko_freer_ultimate(3, heap("p"), static_cast<void *>(NULL), malloc(8));
}

TEST(SupportOutput, OneWritePerCall) {
    struct Case {
        const char *name;
        void (*call)(int fd);
        std::string want;
    };
    const Case cases[] = {
        {"putchar", [](int fd) { ko_putchar_fd('x', fd); }, "x"},
        {"putchar NUL", [](int fd) { ko_putchar_fd('\0', fd); }, std::string(1, '\0')},
        {"putstr", [](int fd) { ko_putstr_fd(const_cast<char *>("abc"), fd); }, "abc"},
        {"putstr empty", [](int fd) { ko_putstr_fd(const_cast<char *>(""), fd); }, ""},
        {"putstr NULL", [](int fd) { ko_putstr_fd(NULL, fd); }, ""},
        {"putendl", [](int fd) { ko_putendl_fd(const_cast<char *>("ab"), fd); }, "ab\n"},
        {"putendl empty", [](int fd) { ko_putendl_fd(const_cast<char *>(""), fd); }, "\n"},
        {"putendl NULL writes no newline", [](int fd) { ko_putendl_fd(NULL, fd); }, ""},
        {"putendl longer than the gathering buffer",
         [](int fd) { ko_putendl_fd(std::string(3000, 'l').data(), fd); },
         std::string(3000, 'l') + "\n"},
    };
    for (const Case &t : cases) {
        const t_written got = capture(t.call);
        EXPECT_EQ(got.bytes, t.want) << t.name;
        EXPECT_EQ(got.writes, t.want.empty() ? 0U : 1U) << t.name;
    }
}

std::atomic<int> g_ticks{0};

// A write cut short by a signal is continued with the rest: 1 MiB into a pipe whose reader
// starts late, with a timer interrupting the blocked write (no SA_RESTART) again and again.
// The reader starts once the pipe is full and the timer has cut into the writer's wait on it.
TEST(SupportOutput, InterruptedWriteIsContinued) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    struct sigaction tick = {};
    tick.sa_handler = [](int) { g_ticks++; };
    sigemptyset(&tick.sa_mask);
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGALRM, &tick, &old), 0);
    const struct itimerval every = {{0, 2000}, {0, 2000}};
    const struct itimerval off = {};
    // Only this thread takes the ticks: the reader is started with them blocked.
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alrm, NULL);
    std::string got;
    std::thread reader([&] {
        const int room = fcntl(fds[0], F_GETPIPE_SZ);
        int queued = 0;
        for (int i = 0; i < 10000 && (ioctl(fds[0], FIONREAD, &queued) != 0 || queued < room); ++i)
            usleep(1000);
        EXPECT_EQ(queued, room) << "the pipe never filled";
        const int full_at = g_ticks.load();
        for (int i = 0; i < 10000 && g_ticks.load() < full_at + 2; ++i)
            usleep(1000);
        EXPECT_GE(g_ticks.load(), full_at + 2) << "no tick came while the write waited";
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    pthread_sigmask(SIG_UNBLOCK, &alrm, NULL);
    setitimer(ITIMER_REAL, &every, NULL);
    std::string text(1 << 20, 'x');
    for (size_t i = 0; i < text.size(); i += 4096)
        text[i] = static_cast<char>('a' + i / 4096 % 26);
    const int failed = ko_write_all(fds[1], text.data(), text.size());
    setitimer(ITIMER_REAL, &off, NULL);
    sigaction(SIGALRM, &old, NULL);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(got == text) << got.size() << " bytes arrived";
    EXPECT_EQ(failed, 0);
}

// The loop answers with the errno of the failure, a pipe without a reader included, and
// leaves errno as the caller had it.
TEST(SupportOutput, WriteAllAnswersTheFailure) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    struct sigaction old;
    sigaction(SIGPIPE, &ign, &old);
    EXPECT_EQ(ko_write_all(fds[1], "x", 1), EPIPE);
    sigaction(SIGPIPE, &old, NULL);
    close(fds[1]);

    errno = 1234;
    EXPECT_EQ(ko_write_all(fds[1], "y", 1), EBADF);
    EXPECT_EQ(errno, 1234);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_NE(full, -1);
    EXPECT_EQ(ko_write_all(full, "z", 1), ENOSPC);
    close(full);
}

// A text longer than the gathering buffer still arrives whole and in order.
TEST(SupportOutput, LongTextsInOrder) {
    std::string word(10000, 'w');
    word[0] = 'A';
    word.back() = 'Z';
    const t_written got = capture([&](int fd) { ko_putendl_fd(word.data(), fd); });
    EXPECT_TRUE(got.bytes == word + "\n");
}

} // namespace
