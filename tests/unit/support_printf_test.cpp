// Formatted output: each conversion, the literal fallbacks and the engine's pieces, with the
// output read back through a real pipe.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/printf/printf.h"

namespace {

// What a call wrote: the bytes, the number of write calls and the call's result. The pipe is in
// packet mode, so each write arrives as one packet; a thread drains it meanwhile.
struct t_written {
    std::string bytes;
    // Counts the reads that returned data. It equals the number of writes only while each write is
    // at most 4096 bytes, because packet mode splits a larger one into several packets.
    size_t writes;
    int result;
};

// Runs the call on the current thread while a second thread empties the pipe, so output larger
// than the pipe's capacity cannot block the call. The reader touches only bytes and writes, and
// this thread touches only result until the join, so the shared struct needs no lock.
template <typename F> t_written capture(F call) {
    int fds[2];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return.
    EXPECT_EQ(pipe2(fds, O_DIRECT | O_CLOEXEC), 0);
    t_written got = {"", 0, 0};
    std::thread reader([&] {
        // A packet read with too small a buffer loses its excess bytes. 4096 is the largest packet
        // a pipe makes, so each one fits whole.
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            got.bytes.append(buf, static_cast<size_t>(n));
            got.writes++;
        }
    });
    got.result = call(fds[1]);
    // Closing the last write end is what makes read return 0 and ends the loop. It has to come
    // before the join, or the reader would wait forever. A call that leaves a duplicate of the
    // descriptor open would cause the same hang.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return got;
}

// The same, for a call that writes to a fixed descriptor: the pipe stands in for it meanwhile.
template <typename F> t_written capture_on(int target, F call) {
    return capture([&](int fd) {
        // Keeps the real descriptor under a number of 10 or above, clear of the low standard ones,
        // so that it can be put back after the call.
        const int saved = fcntl(target, F_DUPFD_CLOEXEC, 10);
        dup2(fd, target);
        const int result = call();
        // Restoring the target also closes the pipe's duplicate there. Without this, capture's own
        // close would not be the last one and its reader would never see the end of the data.
        dup2(saved, target);
        close(saved);
        return result;
    });
}

struct Case {
    const char *name;
    // A plain function pointer, so the lambdas in the tables cannot capture anything: each one
    // builds its arguments inside its own body.
    int (*call)(int fd);
    std::string bytes;
    int count;
    size_t calls = 1; // output calls the case makes, each one write
};

// Compares bytes, result and write count separately, so one run reports each that differs. When no
// bytes are expected, no write is expected either, whether the result is 0 or an error such as -1.
void check(const Case &t) {
    const t_written got = capture(t.call);
    EXPECT_EQ(got.bytes, t.bytes) << t.name;
    EXPECT_EQ(got.result, t.count) << t.name;
    EXPECT_EQ(got.writes, t.bytes.empty() ? 0U : t.calls) << t.name << ": one write per call";
}

// Built from a count and a character, since a std::string made from the literal "\0" would stop at
// the terminator and be empty.
const std::string kNul(1, '\0');

// Lets string literals go into the char * parameters and arrays the functions take. Literals must
// not be modified, so this suits only callees that just read the text.
char *text(const char *s) {
    return const_cast<char *>(s);
}

TEST(SupportPrintf, Conversions) {
    // Counts are bytes written, with signs and prefixes included: INT_MIN gives 10 digits and a
    // sign, so 11. The high address gives "0x" and 16 digits, so 18, which assumes 64-bit
    // pointers. For the low byte case, 0x141 reduced to 8 bits is 0x41, 'A'.
    const Case cases[] = {
        {"empty format", [](int fd) { return ko_dprintf(fd, ""); }, "", 0},
        {"literal", [](int fd) { return ko_dprintf(fd, "abc"); }, "abc", 3},
        {"c", [](int fd) { return ko_dprintf(fd, "%c", 'x'); }, "x", 1},
        {"c takes the low byte", [](int fd) { return ko_dprintf(fd, "%c", 0x141); }, "A", 1},
        {"c of 0 writes a NUL", [](int fd) { return ko_dprintf(fd, "%c", 0); }, kNul, 1},
        {"c of zeros around a space",
         [](int fd) { return ko_dprintf(fd, "%c%c %c%c", 0, 0, 0, 0); },
         kNul + kNul + " " + kNul + kNul, 5},
        {"s", [](int fd) { return ko_dprintf(fd, "<%s>", "ab"); }, "<ab>", 4},
        {"s empty", [](int fd) { return ko_dprintf(fd, "%s", ""); }, "", 0},
        {"s NULL", [](int fd) { return ko_dprintf(fd, "%s", static_cast<char *>(NULL)); }, "(null)",
         6},
        {"p NULL", [](int fd) { return ko_dprintf(fd, "%p", static_cast<void *>(NULL)); }, "(nil)",
         5},
        {"p 255",
         [](int fd) { return ko_dprintf(fd, "%p", reinterpret_cast<void *>(uintptr_t{255})); },
         "0xff", 4},
        {"p high address",
         [](int fd) { return ko_dprintf(fd, "%p", reinterpret_cast<void *>(UINTPTR_MAX)); },
         "0xffffffffffffffff", 18},
        {"d", [](int fd) { return ko_dprintf(fd, "%d", 42); }, "42", 2},
        {"i negative", [](int fd) { return ko_dprintf(fd, "%i", -42); }, "-42", 3},
        {"d INT_MIN", [](int fd) { return ko_dprintf(fd, "%d", INT_MIN); }, "-2147483648", 11},
        {"d INT_MAX", [](int fd) { return ko_dprintf(fd, "%d", INT_MAX); }, "2147483647", 10},
        {"u of -1", [](int fd) { return ko_dprintf(fd, "%u", -1); }, "4294967295", 10},
        {"x", [](int fd) { return ko_dprintf(fd, "%x", 255); }, "ff", 2},
        {"X", [](int fd) { return ko_dprintf(fd, "%X", 255); }, "FF", 2},
        {"x of UINT_MAX", [](int fd) { return ko_dprintf(fd, "%x", UINT_MAX); }, "ffffffff", 8},
        {"zeros", [](int fd) { return ko_dprintf(fd, "%d%i%u%x%X", 0, 0, 0, 0, 0); }, "00000", 5},
        {"width digits are skipped", [](int fd) { return ko_dprintf(fd, "%5d", 37); }, "37", 2},
        {"zero-fill digits are skipped", [](int fd) { return ko_dprintf(fd, "%05d", 37); }, "37",
         2},
        {"percent takes no argument", [](int fd) { return ko_dprintf(fd, "%%%d", 7); }, "%7", 2},
        {"S",
         [](int fd) {
             // The NULL entry ends the array, as no length is passed. Each string is followed by a
             // newline, so "a" and "bc" give 2 + 3 = 5 bytes.
             char *tab[] = {text("a"), text("bc"), NULL};
             return ko_dprintf(fd, "%S", tab);
         },
         "a\nbc\n", 5},
        {"S empty array",
         [](int fd) {
             char *tab[] = {NULL};
             return ko_dprintf(fd, "%S", tab);
         },
         "", 0},
        {"arguments in order", [](int fd) { return ko_dprintf(fd, "%s=%d%c", "k", -3, '!'); },
         "k=-3!", 5},
        {"message",
         [](int fd) { return ko_dprintf(fd, "tindrevel: %s: command not found\n", "ls"); },
         "tindrevel: ls: command not found\n", 33},
        {"NULL format writes nothing", [](int fd) { return ko_dprintf(fd, NULL); }, "", -1},
    };
    for (const Case &t : cases)
        check(t);
}

// A '%' that starts no directive is an ordinary byte: it and what follows are written as they
// stand, and no argument is taken, so the argument goes to the next directive.
TEST(SupportPrintf, PercentWithoutDirectiveIsLiteral) {
    // In the first case "%q" stays as text and takes nothing, so 3 is still there for "%d" and the
    // output is "%q3". In "%%%" the first two bytes form a directive that writes one '%', and the
    // third is left over as a literal, giving 2.
    const Case cases[] = {
        {"unknown letter", [](int fd) { return ko_dprintf(fd, "%q%d", 3); }, "%q3", 3},
        {"flag character", [](int fd) { return ko_dprintf(fd, "%-5d|%d", 3); }, "%-5d|3", 6},
        {"space flag", [](int fd) { return ko_dprintf(fd, "% d", 3); }, "% d", 3},
        {"length modifier", [](int fd) { return ko_dprintf(fd, "%ld", 3L); }, "%ld", 3},
        {"digits then unknown", [](int fd) { return ko_dprintf(fd, "%12q"); }, "%12q", 4},
        // Formats that end inside a directive: the bytes are written as a literal run.
        {"lone final percent", [](int fd) { return ko_dprintf(fd, "%"); }, "%", 1},
        {"final percent after text", [](int fd) { return ko_dprintf(fd, "ab%"); }, "ab%", 3},
        {"final percent and digits", [](int fd) { return ko_dprintf(fd, "%12"); }, "%12", 3},
        {"after a directive", [](int fd) { return ko_dprintf(fd, "%d%", 5); }, "5%", 2},
        {"after a percent sign", [](int fd) { return ko_dprintf(fd, "%%%"); }, "%%", 2},
    };
    for (const Case &t : cases)
        check(t);
}

TEST(SupportPrintf, FixedDescriptors) {
    // The checks run after capture_on has restored the descriptor, so a failure message reaches
    // the real output and not the pipe.
    const t_written out = capture_on(1, [] { return ko_printf("> %s", "x"); });
    EXPECT_EQ(out.bytes, "> x");
    EXPECT_EQ(out.result, 3);
    const t_written err = capture_on(2, [] { return ko_eprintf("tindrevel: %c\n", 'e'); });
    EXPECT_EQ(err.bytes, "tindrevel: e\n");
    EXPECT_EQ(err.result, 13);
}

TEST(SupportPrintfEngine, SkipflagAndIsarg) {
    // The expected length runs from the '%' through the conversion letter: "%05d rest" gives 4. It
    // is 0 when the text does not start with '%', when a byte other than a digit or conversion
    // follows, or when the string ends first, as in "%12".
    struct SkipCase {
        const char *at;
        int len;
    };
    const SkipCase cases[] = {
        {"%d", 2}, {"%05d rest", 4}, {"%%", 2}, {"%S", 2},  {"%123x", 5}, {"x%d", 0},
        {"%q", 0}, {"%-d", 0},       {"%", 0},  {"%12", 0}, {"", 0},
    };
    for (const SkipCase &t : cases)
        EXPECT_EQ(ko_skipflag(t.at), t.len) << '"' << t.at << '"';

    const std::string conversions = "cspdiuxX%S";
    // The range covers every byte value both as a signed char (-128 to 127) and as an unsigned one
    // (0 to 255). The answer must be exactly 1 or 0, and 0 for the terminator.
    for (int c = -128; c < 256; c++) {
        const bool listed = conversions.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(ko_isarg(c), c != 0 && listed ? 1 : 0) << c;
    }
}

// Two directives run through ko_dprintflag take two successive arguments of one list.
int two_flags(int fd, const char *flag, ...) {
    // The list is passed by address so that the second call resumes where the first stopped. The
    // calls are separate statements because the operands of one addition could be evaluated in
    // either order. Both results are summed, so two failures of -1 show up as -2.
    va_list args;
    va_start(args, flag);
    const int first = ko_dprintflag(fd, flag, &args);
    const int second = ko_dprintflag(fd, flag, &args);
    va_end(args);
    return first + second;
}

TEST(SupportPrintfEngine, DirectivesShareTheArgumentList) {
    const Case cases[] = {
        {"two decimals", [](int fd) { return two_flags(fd, "%3d", 1, 2); }, "12", 2, 2},
        {"two strings", [](int fd) { return two_flags(fd, "%s", "ab", "c"); }, "abc", 3, 2},
        {"not a directive", [](int fd) { return two_flags(fd, "%q", 1); }, "", -2},
        {"unknown conversion",
         [](int fd) {
             // A NULL list shows that an unknown conversion answers 0 without fetching an
             // argument.
             va_list *none = NULL;
             return ko_dprintarg(fd, 'q', none);
         },
         "", 0},
    };
    for (const Case &t : cases)
        check(t);
}

TEST(SupportPrintfEngine, NumberWriters) {
    // The length of the symbol string is the base and each symbol's position is its digit value:
    // 10 in base "ab" is binary 1010, written "baba". A base that is NULL, has one symbol or
    // repeats one gives -1 and no output. LLONG_MIN is included because its magnitude does not fit
    // in a signed long long.
    const Case cases[] = {
        {"binary", [](int fd) { return ko_dprintul_base(fd, 5, text("01")); }, "101", 3},
        {"symbols stand for their index",
         [](int fd) { return ko_dprintul_base(fd, 10, text("ab")); }, "baba", 4},
        {"zero", [](int fd) { return ko_dprintul_base(fd, 0, text("xy")); }, "x", 1},
        {"one symbol", [](int fd) { return ko_dprintul_base(fd, 5, text("0")); }, "", -1},
        {"repeated symbol", [](int fd) { return ko_dprintul_base(fd, 5, text("0120")); }, "", -1},
        {"NULL base", [](int fd) { return ko_dprintul_base(fd, 5, NULL); }, "", -1},
        {"signed NULL base", [](int fd) { return ko_dprintl_base(fd, 5, NULL); }, "", -1},
        {"ULLONG_MAX", [](int fd) { return ko_dprintul(fd, ULLONG_MAX); }, "18446744073709551615",
         20},
        {"LLONG_MIN", [](int fd) { return ko_dprintl_base(fd, LLONG_MIN, text("0123456789")); },
         "-9223372036854775808", 20},
        {"signed hex", [](int fd) { return ko_dprintl_base(fd, -255, text("0123456789abcdef")); },
         "-ff", 3},
        {"x", [](int fd) { return ko_dprintx(fd, 0xbeef); }, "beef", 4},
        {"X", [](int fd) { return ko_dprint_upperx(fd, 0xbeef); }, "BEEF", 4},
        {"pointer", [](int fd) { return ko_dprintptr(fd, reinterpret_cast<void *>(0x10)); }, "0x10",
         4},
        {"putstr NULL", [](int fd) { return ko_putstr_fd_p(fd, NULL); }, "(null)", 6},
        {"putchar NUL", [](int fd) { return ko_putchar_fd_p(fd, '\0'); }, kNul, 1},
        {"string array",
         [](int fd) {
             // An empty string still produces its newline, so the total is 1 + 4 = 5 bytes.
             char *tab[] = {text(""), text("xyz"), NULL};
             return ko_dprintstrtab(fd, tab);
         },
         "\nxyz\n", 5},
    };
    for (const Case &t : cases)
        check(t);
}

// The count is of the bytes the call meant to write, whatever the write answered.
TEST(SupportPrintf, ClosedDescriptorStillCounts) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    close(fds[1]);
    // The number in fds[1] is stale here, so nothing between the close and this call may open a
    // descriptor, or the number could be reused. The expected count is 3 + 1 + 2 = 6.
    EXPECT_EQ(ko_dprintf(fds[1], "%s-%d", "abc", 12), 6);
}

// Long pieces between short ones, past the gathering buffer's size, still leave in one write
// (the packet pipe keeps each write apart up to 4096 bytes).
TEST(SupportPrintf, LongPiecesLeaveInOneWrite) {
    const std::string a(1200, 'a');
    const std::string b(1500, 'b');
    const t_written got = capture([&](int fd) {
        // The total is 1200 + 6 + 1 + 1500 + 1200 + 2 = 3909 bytes. It has to stay within 4096, or
        // the pipe would split even a single write and the count of 1 would fail.
        return ko_dprintf(fd, "%s %d %c%s%s|\n", a.c_str(), 1234, 'x', b.c_str(), a.c_str());
    });
    // Compared inside EXPECT_TRUE so that a failure prints the size received instead of thousands
    // of letters.
    EXPECT_TRUE(got.bytes == a + " 1234 x" + b + a + "|\n") << got.bytes.size();
    EXPECT_EQ(got.writes, 1U);
    EXPECT_EQ(got.result, 3909);
}

// A message longer than the gathering buffer: every piece arrives, in order, and the count
// is unchanged.
TEST(SupportPrintf, LongOutputInOrder) {
    const std::string a(5000, 'a');
    const std::string b(3000, 'b');
    const std::string c(200, 'c');
    int fds[2];
    // An ordinary pipe is enough, since this test checks the bytes and their order but not how
    // many writes carried them.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    // The count is 5000 + 3000 + 200 for the strings, 3 for "-42" and 5 for the literal
    // characters. A fatal assertion here would leave the test with the reader still joinable, and
    // destroying such a std::thread ends the whole process.
    EXPECT_EQ(ko_dprintf(fds[1], "<%s|%s|%d|%s>", a.c_str(), b.c_str(), -42, c.c_str()), 8208);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(got == "<" + a + "|" + b + "|-42|" + c + ">");
}

} // namespace
