// Fuzzes the formatted-output engine, the support library's line reader and the shell's own
// script reader, and compares what each writes or returns with a plain model of its
// definition. A difference aborts with the input shown on standard error.
// Input layout: the first byte picks the engine (odd), the line reader alone (0 mod 8), the
// script reader (4 mod 8), the line reader mixed with the byte reader (2 mod 8) or the string
// primitives (6 mod 8).
// - Engine: the format up to the first NUL byte; the bytes after it give the arguments.
// - Line reader: the rest is the text that the reader receives through a pipe.
// - Mixed: one byte gives a count k (mod 16), the next k bytes give, two bits a step, the order
//   of line reads (0), byte reads (1), read-aheads (2) and read-aheads followed by a line read
//   (3, as the here-document reader does) before the remaining lines are read; the rest is the
//   text.
// - Script reader: one byte picks the source (two bits: a file, a pipe, a text in memory, a
//   script file of the shell's own) and, in the bits above, how many lines are taken before the
//   unread input is handed back; the next byte says, a bit a line, which of the first eight
//   lines are asked for as command lines (the rest as here-document lines); the rest is the
//   input. Where a command line is asked for, a script file skips comments and blank lines, a
//   text blank lines.
// - String primitives: one byte picks the function; the rest holds two strings separated by a
//   NUL byte, and the bytes after the second NUL give the numbers (the chunk gatherer of the
//   line reader takes the whole rest as its input).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "input/input.h"
#include "support/support.h"

namespace {

// The models are left out of the coverage feedback: their loops are not the shell's.
#define REFERENCE __attribute__((no_sanitize("coverage")))

std::string show(std::string_view s) {
    std::string out = "[";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "]";
}

[[noreturn]] void fail(const char *what, std::string_view input, std::string_view got,
                       std::string_view want) {
    fprintf(stderr, "fuzz_output: %s differs\n  input %s\n  got   %s\n  want  %s\n", what,
            show(input).c_str(), show(got).c_str(), show(want).c_str());
    abort();
}

void expect(const char *what, std::string_view input, std::string_view got, std::string_view want) {
    if (got != want)
        fail(what, input, got, want);
}

// ---- Formatted output ----

// One argument of the kind its conversion reads.
struct Arg {
    char conversion;
    int i;
    unsigned u;
    char *s;
    void *p;
    char **t;
};

char g_s0[] = "";
char g_s1[] = "a";
char g_s2[] = "hello world";
char g_s3[] = "%d%s";
char g_s4[] = "\xff\x80 x";
char *g_strings[] = {NULL, g_s0, g_s1, g_s2, g_s3, g_s4};
char *g_tab0[] = {NULL};
char *g_tab1[] = {g_s1, g_s2, NULL};
char *g_tab2[] = {g_s0, g_s0, NULL};
char *g_tab3[] = {g_s3, g_s4, g_s1, NULL};
char **g_tabs[] = {g_tab0, g_tab1, g_tab2, g_tab3};

// Reads argument values from the bytes after the format, zeros once they run out.
struct ArgBytes {
    const uint8_t *p;
    size_t n;
    uint64_t take(size_t count) {
        uint64_t v = 0;
        for (size_t k = 0; k < count; ++k) {
            v = v << 8 | (n > 0 ? *p : 0);
            if (n > 0) {
                ++p;
                --n;
            }
        }
        return v;
    }
};

bool is_conversion(char c) {
    return c != '\0' && strchr("cspdiuxX%S", c) != NULL;
}

// The conversions that take an argument, in order; false when the format ends inside a
// directive, a case the engine may treat as it likes.
REFERENCE bool conversions(const char *format, std::string &out) {
    for (size_t i = 0; format[i] != '\0';) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (format[j] >= '0' && format[j] <= '9')
            ++j;
        if (format[j] == '\0')
            return false;
        if (is_conversion(format[j]) && format[j] != '%')
            out += format[j];
        i = is_conversion(format[j]) ? j + 1 : i + 1;
    }
    return true;
}

REFERENCE std::string in_base(unsigned long long n, const char *digits, unsigned base) {
    std::string out;
    do {
        out.insert(out.begin(), digits[n % base]);
        n /= base;
    } while (n != 0);
    return out;
}

REFERENCE std::string model_format(const char *format, const std::vector<Arg> &args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; format[i] != '\0';) {
        size_t j = i + 1;
        while (format[i] == '%' && format[j] >= '0' && format[j] <= '9')
            ++j;
        if (format[i] != '%' || !is_conversion(format[j])) {
            out += format[i++];
            continue;
        }
        const char c = format[j];
        i = j + 1;
        if (c == '%') {
            out += '%';
            continue;
        }
        const Arg &a = args[next++];
        switch (c) {
        case 'c':
            out += static_cast<char>(a.i);
            break;
        case 's':
            out += a.s != NULL ? a.s : "(null)";
            break;
        case 'p':
            out += a.p == NULL
                       ? "(nil)"
                       : "0x" + in_base(reinterpret_cast<uintptr_t>(a.p), "0123456789abcdef", 16);
            break;
        case 'd':
        case 'i':
            if (a.i < 0)
                out += "-" +
                       in_base(0ULL - static_cast<unsigned long long>(static_cast<long long>(a.i)),
                               "0123456789", 10);
            else
                out += in_base(static_cast<unsigned long long>(a.i), "0123456789", 10);
            break;
        case 'u':
            out += in_base(a.u, "0123456789", 10);
            break;
        case 'x':
            out += in_base(a.u, "0123456789abcdef", 16);
            break;
        case 'X':
            out += in_base(a.u, "0123456789ABCDEF", 16);
            break;
        case 'S':
            for (char **t = a.t; *t != NULL; ++t)
                out += std::string(*t) + "\n";
            break;
        }
    }
    return out;
}

// Calls ko_dprintf with each argument passed as the type its conversion reads.
constexpr size_t kTyped = 4;

template <size_t N, class... A>
REFERENCE int call_typed(int fd, const char *format, const std::vector<Arg> &args, A... a) {
    if constexpr (N == kTyped) {
        return ko_dprintf(fd, format, a...);
    } else {
        if (args.size() == N)
            return ko_dprintf(fd, format, a...);
        const Arg &x = args[N];
        switch (x.conversion) {
        case 'c':
        case 'd':
        case 'i':
            return call_typed<N + 1>(fd, format, args, a..., x.i);
        case 'u':
        case 'x':
        case 'X':
            return call_typed<N + 1>(fd, format, args, a..., x.u);
        case 's':
            return call_typed<N + 1>(fd, format, args, a..., x.s);
        case 'p':
            return call_typed<N + 1>(fd, format, args, a..., x.p);
        default:
            return call_typed<N + 1>(fd, format, args, a..., x.t);
        }
    }
}

// Many integer conversions at once: every argument is an int; a slot that an unsigned
// conversion reads holds a value that both types represent.
int call_ints(int fd, const char *format, const std::vector<Arg> &args) {
    int v[32] = {};
    for (size_t k = 0; k < args.size(); ++k)
        v[k] = args[k].i;
    return ko_dprintf(fd, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                      v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21],
                      v[22], v[23], v[24], v[25], v[26], v[27], v[28], v[29], v[30], v[31]);
}

int g_sink = -1; // memory file that receives the engine's output

void run_format(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    const size_t len = nul != NULL ? static_cast<size_t>(nul - data) : size;
    // An exact-size copy, so that a read past the terminator is caught.
    char *format = static_cast<char *>(malloc(len + 1));
    if (format == NULL)
        abort();
    memcpy(format, data, len);
    format[len] = '\0';
    ArgBytes bytes{data + len + (nul != NULL), size - len - (nul != NULL)};
    std::string kinds;
    const bool complete = conversions(format, kinds);
    const bool ints = kinds.find_first_of("spS") == std::string::npos;
    if (kinds.size() > (ints ? size_t{32} : kTyped)) {
        free(format);
        return;
    }
    std::vector<Arg> args;
    for (char c : kinds) {
        Arg a{c, 0, 0, NULL, NULL, NULL};
        switch (c) {
        case 's':
            a.s = g_strings[bytes.take(1) % std::size(g_strings)];
            break;
        case 'p':
            a.p = reinterpret_cast<void *>(static_cast<uintptr_t>(bytes.take(8)));
            break;
        case 'S':
            a.t = g_tabs[bytes.take(1) % std::size(g_tabs)];
            break;
        case 'u':
        case 'x':
        case 'X':
            a.u = static_cast<unsigned>(bytes.take(4));
            if (ints)
                a.u &= 0x7fffffffU;
            a.i = static_cast<int>(a.u);
            break;
        default:
            a.i = static_cast<int>(static_cast<uint32_t>(bytes.take(4)));
            break;
        }
        args.push_back(a);
    }
    if (ftruncate(g_sink, 0) != 0 || lseek(g_sink, 0, SEEK_SET) != 0)
        abort();
    const int count = ints ? call_ints(g_sink, format, args) : call_typed<0>(g_sink, format, args);
    const off_t end = lseek(g_sink, 0, SEEK_CUR);
    std::string written(static_cast<size_t>(end), '\0');
    if (pread(g_sink, written.data(), written.size(), 0) != end)
        abort();
    if (complete) {
        const std::string want = model_format(format, args);
        expect("formatted output", format, written, want);
        expect("count", format, std::to_string(count), std::to_string(want.size()));
    } else if (count != -1 && static_cast<size_t>(count) != written.size()) {
        fail("count of a cut-off directive", format, std::to_string(count),
             std::to_string(written.size()));
    }
    free(format);
}

// ---- Line reader ----

// The reader's view of the pipe: reads of at most 42 bytes, each of whose text stops at its
// first NUL; the byte reader instead takes one large block as it is.
struct ReaderModel {
    std::string pipe;  // not read yet
    std::string stash; // read, not handed out

    REFERENCE std::string read(size_t n) {
        std::string got = pipe.substr(0, n);
        pipe.erase(0, got.size());
        return got;
    }
    // The next line, or false for NULL.
    REFERENCE bool line(std::string &out) {
        if (stash.find('\n') == std::string::npos) {
            for (;;) {
                std::string chunk = read(42);
                if (chunk.empty())
                    break;
                chunk = chunk.substr(0, chunk.find('\0'));
                stash += chunk;
                if (chunk.find('\n') != std::string::npos)
                    break;
            }
        }
        const size_t nl = stash.find('\n');
        const size_t n = nl == std::string::npos ? stash.size() : nl + 1;
        if (n == 0)
            return false;
        out = stash.substr(0, n);
        stash.erase(0, n);
        return true;
    }
    // The read-ahead: one block of whole chunks when no full line is carried over, each chunk
    // kept up to its first NUL as the chunked reads keep it.
    REFERENCE int fill() {
        if (stash.find('\n') != std::string::npos)
            return 0;
        const std::string block = read(65536 / 42 * 42);
        for (size_t at = 0; at < block.size(); at += 42) {
            const std::string chunk = block.substr(at, 42);
            stash += chunk.substr(0, chunk.find('\0'));
        }
        return block.empty() ? 0 : 1;
    }
    REFERENCE int getc() {
        if (stash.empty())
            stash = read(65536);
        if (stash.empty())
            return -1;
        const unsigned char c = static_cast<unsigned char>(stash[0]);
        stash.erase(0, 1);
        return c;
    }
};

// A returned line as far as a caller can see it: up to its first NUL.
std::string visible(std::string_view s) {
    return std::string(s.substr(0, s.find('\0')));
}

void run_reader(const uint8_t *data, size_t size, const uint8_t *script, size_t steps) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        abort();
    if (size > 60000)
        size = 60000; // stays within the pipe's capacity, so one thread suffices
    if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size))
        abort();
    close(fds[1]);
    const std::string input(reinterpret_cast<const char *>(data), size);
    ReaderModel model{input, ""};
    for (size_t k = 0; k < steps; ++k) {
        const int step = script[k / 4] >> (2 * (k % 4)) & 3;
        if (step == 1) {
            const int want = model.getc();
            const int got = ko_stash_getc(fds[0]);
            if (got != want)
                fail("byte read", input, std::to_string(got), std::to_string(want));
            continue;
        }
        if (step >= 2) {
            const int want = model.fill();
            const int got = ko_stash_fill(fds[0]);
            if (got != want)
                fail("read-ahead", input, std::to_string(got), std::to_string(want));
            if (step == 2)
                continue;
        }
        std::string want;
        const bool more = model.line(want);
        char *line = ko_fetch_line(fds[0]);
        if ((line != NULL) != more)
            fail("end of lines", input, line != NULL ? line : "NULL", more ? want : "NULL");
        if (line != NULL)
            expect("line", input, line, visible(want));
        free(line);
    }
    for (;;) {
        std::string want;
        const bool more = model.line(want);
        char *line = ko_fetch_line(fds[0]);
        if ((line != NULL) != more)
            fail("end of lines", input, line != NULL ? line : "NULL", more ? want : "NULL");
        if (line == NULL)
            break;
        expect("line", input, line, visible(want));
        free(line);
    }
    close(fds[0]);
    // The reader ends with nothing carried over: the next call would read a descriptor.
    if (ko_stash_pending())
        fail("carried-over text after the end", input, "pending", "none");
}

// ---- Script reader ----

// The lines of a script as the reader hands them out: split at each newline, NUL bytes taken
// out, a last piece without a newline a line if anything of it is left. ends[i] is the offset
// just after line i in the input.
struct ScriptModel {
    std::vector<std::string> lines;
    std::vector<size_t> ends;

    REFERENCE explicit ScriptModel(const std::string &text) {
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t nl = text.find('\n', pos);
            const size_t stop = nl == std::string::npos ? text.size() : nl;
            std::string line;
            for (size_t i = pos; i < stop; ++i)
                if (text[i] != '\0')
                    line += text[i];
            if (nl == std::string::npos && line.empty())
                break;
            lines.push_back(line);
            ends.push_back(nl == std::string::npos ? text.size() : nl + 1);
            pos = stop + 1;
        }
    }
    REFERENCE bool skipped(int kind, size_t i) const {
        const std::string &line = lines[i];
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        return (kind == 3 && (blank || line[0] == '#')) || (kind == 2 && blank);
    }
};

std::string drain(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

void run_script(const uint8_t *data, size_t size) {
    if (size < 2)
        return;
    const int kind = data[0] & 3;
    const size_t before_share = data[0] >> 2;
    const uint8_t uses = data[1];
    std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
    if (input.size() > 60000)
        input.resize(60000); // stays within a pipe's capacity
    int fd = -1;
    t_input *in = NULL;
    if (kind == 0 || kind == 3) {
        fd = memfd_create("script", MFD_CLOEXEC);
        if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
            lseek(fd, 0, SEEK_SET) != 0)
            abort();
        in = kind == 0 ? ko_input_open(fd, false) : ko_input_script(fd);
    } else if (kind == 1) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            abort();
        if (!input.empty() &&
            write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            abort();
        close(ends[1]);
        fd = ends[0];
        in = ko_input_open(fd, false);
    } else {
        input.resize(strnlen(input.c_str(), input.size())); // a text ends at its first NUL
        in = ko_input_text(input.c_str());
    }
    if (in == NULL)
        abort();
    const ScriptModel model(input);
    size_t next = 0;  // the model's next line
    size_t taken = 0; // lines asked for
    for (;;) {
        const bool command = taken < 8 && (uses >> taken & 1) != 0;
        // Where a command is asked for, a script file of the shell's own skips comments and
        // blank lines, a text blank lines.
        while (command && next < model.lines.size() && model.skipped(kind, next))
            ++next;
        char *line =
            ko_input_line(in, "", command ? t_line_use::command : t_line_use::heredoc, NULL);
        const bool want = next < model.lines.size();
        if ((line != NULL) != want)
            fail("end of script lines", input, line != NULL ? line : "NULL",
                 want ? model.lines[next] : "NULL");
        if (line == NULL)
            break;
        expect("script line", input, line, model.lines[next]);
        free(line);
        ++next;
        ++taken;
        // A program started now reads exactly what the shell has not used.
        if (taken == before_share && (kind == 0 || kind == 1)) {
            ko_input_share(in);
            expect("input handed back", input, drain(fd), input.substr(model.ends[next - 1]));
            break;
        }
    }
    ko_input_close(in);
    if (kind == 0 || kind == 1)
        close(fd);
}

// ---- String primitives ----

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

REFERENCE std::vector<std::string> model_split(const std::string &s, char c) {
    std::vector<std::string> out;
    std::string field;
    for (char b : s) {
        if (b == c) {
            if (!field.empty())
                out.push_back(field);
            field.clear();
        } else {
            field += b;
        }
    }
    if (!field.empty())
        out.push_back(field);
    return out;
}

REFERENCE int model_atoi(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && strchr(" \f\v\t\r\n", s[i]) != NULL)
        ++i;
    uint32_t sign = 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        sign = s[i++] == '-' ? 0xffffffffU : 1;
    uint32_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        value = value * 10 + static_cast<uint32_t>(s[i++] - '0');
    return static_cast<int>(value * sign);
}

REFERENCE const char *model_strnstr(const char *big, const char *little, size_t len) {
    if (*little == '\0')
        return big;
    const size_t n = strlen(little);
    for (size_t i = 0; i < len && big[i] != '\0'; ++i)
        if (i + n <= len && strncmp(big + i, little, n) == 0)
            return big + i;
    return NULL;
}

// The stopping position's bytes, taken as unsigned (strncmp) or signed (strcmp).
REFERENCE int model_strncmp(const char *a, const char *b, size_t n) {
    if (n == 0)
        return 0;
    size_t i = 0;
    while (i + 1 < n && a[i] == b[i] && a[i] != '\0')
        ++i;
    return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
}

REFERENCE int model_strcmp(const char *a, const char *b) {
    size_t i = 0;
    while (a[i] == b[i] && a[i] != '\0')
        ++i;
    return static_cast<signed char>(a[i]) - static_cast<signed char>(b[i]);
}

std::string text_of(char *p) {
    if (p == NULL)
        return "NULL";
    std::string s = "\"" + std::string(p) + "\"";
    free(p);
    return s;
}

std::string fields_of(char **tab) {
    if (tab == NULL)
        return "NULL";
    std::string out;
    for (size_t i = 0; tab[i] != NULL; ++i)
        out += std::string(tab[i]) + '\x1f';
    ko_freer_tab(tab);
    return out;
}

std::string fields_of(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &f : v)
        out += f + '\x1f';
    return out;
}

void run_strings(const uint8_t *data, size_t size) {
    if (size == 0)
        return;
    const uint8_t op = data[0];
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = payload.find('\0');
    const std::string a_text = payload.substr(0, nul);
    std::string b_text;
    std::string rest;
    if (nul != std::string::npos) {
        const size_t nul2 = payload.find('\0', nul + 1);
        b_text = payload.substr(nul + 1, nul2 == std::string::npos ? nul2 : nul2 - nul - 1);
        if (nul2 != std::string::npos)
            rest = payload.substr(nul2 + 1);
    }
    ArgBytes numbers{reinterpret_cast<const uint8_t *>(rest.data()), rest.size()};
    // Exact-size copies, so that a read past a terminator is caught.
    char *a = static_cast<char *>(malloc(a_text.size() + 1));
    char *b = static_cast<char *>(malloc(b_text.size() + 1));
    if (a == NULL || b == NULL)
        abort();
    memcpy(a, a_text.c_str(), a_text.size() + 1);
    memcpy(b, b_text.c_str(), b_text.size() + 1);
    const std::string input = a_text + "|" + b_text;
    switch (op % 10) {
    case 0: {
        const char c = static_cast<char>(numbers.take(1));
        std::vector<std::string> want;
        if (c == '\0')
            want = a_text.empty() ? want : std::vector<std::string>{a_text};
        else
            want = model_split(a_text, c);
        expect("ko_split", input, fields_of(ko_split(a, c)), fields_of(want));
        break;
    }
    case 1:
        expect("ko_atoi", input, std::to_string(ko_atoi(a)), std::to_string(model_atoi(a)));
        break;
    case 2: {
        const int n = static_cast<int>(static_cast<uint32_t>(numbers.take(4)));
        expect("ko_itoa", std::to_string(n), text_of(ko_itoa(n)), "\"" + std::to_string(n) + "\"");
        break;
    }
    case 3: {
        const size_t len = static_cast<size_t>(numbers.take(1));
        const char *got = ko_strnstr(a, b, len);
        const char *want = model_strnstr(a, b, len);
        expect("ko_strnstr", input, got ? std::to_string(got - a) : "NULL",
               want ? std::to_string(want - a) : "NULL");
        break;
    }
    case 4: {
        const size_t n = static_cast<size_t>(numbers.take(1));
        expect("ko_strncmp", input, std::to_string(ko_strncmp(a, b, n)),
               std::to_string(model_strncmp(a, b, n)));
        expect("ko_strcmp", input, std::to_string(ko_strcmp(a, b)),
               std::to_string(model_strcmp(a, b)));
        break;
    }
    case 5: {
        const unsigned start = static_cast<unsigned>(numbers.take(1));
        const size_t len = static_cast<size_t>(numbers.take(1));
        const std::string want = start >= a_text.size() ? "" : a_text.substr(start, len);
        expect("ko_substr", input, text_of(ko_substr(a, start, len)), "\"" + want + "\"");
        break;
    }
    case 6: {
        const size_t n = static_cast<size_t>(numbers.take(1));
        expect("ko_strndup", input, text_of(ko_strndup(a, n)),
               a_text.empty() ? "NULL" : "\"" + a_text.substr(0, n) + "\"");
        expect("ko_strjoin", input, text_of(ko_strjoin(a, b)), "\"" + a_text + b_text + "\"");
        expect("ko_strmerger", input, text_of(ko_strmerger(3, a, b, a)),
               "\"" + a_text + b_text + a_text + "\"");
        // ko_strfjoin consumes its arguments; NULL stands for an empty string.
        char *left = numbers.take(1) & 1 ? ko_strdup(a) : NULL;
        char *right = numbers.take(1) & 1 ? ko_strdup(b) : NULL;
        const std::string want = (left ? a_text : "") + (right ? b_text : "");
        expect("ko_strfjoin", input, text_of(ko_strfjoin(left, right)), "\"" + want + "\"");
        break;
    }
    case 8: {
        // The two halves of a text around its first newline, as the line reader cuts them.
        const size_t nl = a_text.find('\n');
        const std::string line = a_text.substr(0, nl == std::string::npos ? nl : nl + 1);
        const std::string extra = nl == std::string::npos ? "" : a_text.substr(nl + 1);
        expect("ko_getreturn", input, text_of(ko_getreturn(a)),
               line.empty() ? "NULL" : "\"" + line + "\"");
        expect("ko_getextra", input, text_of(ko_getextra(a)),
               extra.empty() ? "NULL" : "\"" + extra + "\"");
        break;
    }
    case 9: {
        // Chunks of at most 42 bytes, each cut at its first NUL, until one holds a newline.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            abort();
        const std::string sent = payload.substr(0, 4096);
        if (!sent.empty() && write(fds[1], sent.data(), sent.size()) < 0)
            abort();
        close(fds[1]);
        ReaderModel model{sent, ""};
        std::string want;
        bool read_some = false;
        for (;;) {
            std::string chunk = model.read(42);
            if (chunk.empty())
                break;
            read_some = true;
            chunk = chunk.substr(0, chunk.find('\0'));
            want += chunk;
            if (chunk.find('\n') != std::string::npos)
                break;
        }
        expect("ko_getline", sent, text_of(ko_getline(fds[0])),
               read_some ? "\"" + want + "\"" : "NULL");
        expect("bytes left after ko_getline", sent, read_all(fds[0]), model.pipe);
        close(fds[0]);
        break;
    }
    default: {
        const char c = static_cast<char>(numbers.take(1));
        const size_t at = a_text.find(c);
        const bool found = c != '\0' && at != std::string::npos;
        expect("ko_strchri", input, std::to_string(ko_strchri(a, c)),
               found ? std::to_string(at) : "-1");
        const char *p = ko_strchr(a, c);
        expect("ko_strchr", input, p ? std::to_string(p - a) : "NULL",
               c == '\0' ? std::to_string(a_text.size())
               : found   ? std::to_string(at)
                         : "NULL");
        expect("ko_is_in", input, std::to_string(ko_is_in(a, c)), found ? "1" : "0");
        expect("ko_contain_only_str", input, std::to_string(ko_contain_only_str(a, b)),
               a_text.find_first_not_of(b_text) == std::string::npos ? "1" : "0");
        expect("ko_contain_only", input, std::to_string(ko_contain_only(a, c)),
               a_text.find_first_not_of(c) == std::string::npos ? "1" : "0");
        break;
    }
    }
    free(a);
    free(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_sink == -1) {
        g_sink = memfd_create("format-output", MFD_CLOEXEC);
        if (g_sink < 0)
            abort();
    }
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    if (mode & 1) {
        run_format(data + 1, size - 1);
    } else if ((mode & 6) == 0) {
        run_reader(data + 1, size - 1, NULL, 0);
    } else if ((mode & 6) == 4) {
        run_script(data + 1, size - 1);
    } else if (mode & 4) {
        run_strings(data + 1, size - 1);
    } else if (size >= 2) {
        const size_t k = data[1] % 16;
        if (size - 2 < k)
            return 0;
        run_reader(data + 2 + k, size - 2 - k, data + 2, 4 * k);
    }
    return 0;
}
