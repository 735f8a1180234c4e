// The shell's own reader of input that is not a terminal: the lines it hands out from a file,
// a pipe, a script file of its own and a text, and what it leaves for a program started after
// some of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "input/input.h"

namespace {

enum class Source { file, pipe, own, text };

const char *name_of(Source s) {
    switch (s) {
    case Source::file:
        return "file";
    case Source::pipe:
        return "pipe";
    case Source::own:
        return "script file";
    case Source::text:
        return "text";
    }
    return "?";
}

// A source of the given kind holding text, and the descriptor a program would share (-1 for
// the kinds that share none).
struct Opened {
    t_input *in = NULL;
    int fd = -1;
};

Opened open_source(Source s, const std::string &text) {
    Opened o;
    if (s == Source::text) {
        o.in = ko_input_text(text.c_str());
        return o;
    }
    int fd = -1;
    if (s == Source::pipe) {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
        fd = ends[0];
    } else {
        fd = memfd_create("script", MFD_CLOEXEC);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    }
    if (s == Source::own) {
        o.in = ko_input_script(fd); // takes fd over
    } else {
        o.in = ko_input_open(fd, false);
        o.fd = fd;
    }
    return o;
}

std::vector<std::string> all_lines(t_input *in) {
    std::vector<std::string> lines;
    while (char *line = ko_input_line(in, "", t_line_use::command, NULL)) {
        lines.push_back(line);
        free(line);
    }
    return lines;
}

std::string rest_of(int fd) {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

// What a source skips where a command line is asked for: a script file of the shell's own
// skips comments and blank lines, a text blank lines, the others nothing.
std::vector<std::string> commands_of(Source s, const std::vector<std::string> &lines) {
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        const bool comment = !line.empty() && line[0] == '#';
        if ((s == Source::own && (blank || comment)) || (s == Source::text && blank))
            continue;
        kept.push_back(line);
    }
    return kept;
}

// Every source splits lines the same way: bytes kept as they are but for NUL, a last line
// without a newline still a line.
TEST(ScriptReader, EverySourceSplitsLinesTheSameWay) {
    using V = std::vector<std::string>;
    struct Case {
        const char *name;
        std::string text;
        V lines;
    } const cases[] = {
        {"plain lines", "echo a\necho b\n", V{"echo a", "echo b"}},
        {"no last newline", "one\ntwo", V{"one", "two"}},
        {"empty and blank lines", "\n  \n\tx\n", V{"", "  ", "\tx"}},
        {"carriage return and control bytes kept", "a\r\n\x01\x7f\xff\n", V{"a\r", "\x01\x7f\xff"}},
        {"comments", "#!/bin/x\necho\n# c\n#\n", V{"#!/bin/x", "echo", "# c", "#"}},
        {"nothing", "", V{}},
    };
    for (const Case &c : cases) {
        for (Source s : {Source::file, Source::pipe, Source::own, Source::text}) {
            SCOPED_TRACE(std::string(c.name) + " from a " + name_of(s));
            Opened o = open_source(s, c.text);
            ASSERT_NE(o.in, nullptr);
            EXPECT_EQ(all_lines(o.in), commands_of(s, c.lines));
            ko_input_close(o.in);
            if (o.fd != -1)
                close(o.fd);
        }
    }
    // NUL bytes are dropped from a line, and the bytes after them kept (a text ends at its
    // first NUL, so only the descriptor sources see one).
    const std::string with_nul("a\0b\n\0\nc", 7);
    for (Source s : {Source::file, Source::pipe, Source::own}) {
        SCOPED_TRACE(std::string("NUL bytes from a ") + name_of(s));
        Opened o = open_source(s, with_nul);
        EXPECT_EQ(all_lines(o.in), commands_of(s, V{"ab", "", "c"}));
        ko_input_close(o.in);
        if (o.fd != -1)
            close(o.fd);
    }
}

// After some lines, a program started then reads exactly the input the shell has not used,
// although the shell read ahead of it; the shell then goes on after what the program took.
TEST(ScriptReader, AProgramReadsWhatTheShellHasNotUsed) {
    const std::string text = "first\nsecond\nthird\nfourth\n";
    for (Source s : {Source::file, Source::pipe}) {
        SCOPED_TRACE(name_of(s));
        Opened o = open_source(s, text);
        char *line = ko_input_line(o.in, "", t_line_use::command, NULL);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "first");
        free(line);
        ko_input_share(o.in);
        // The program takes one line's worth of bytes, as `head -n 1` would.
        char buf[7] = {};
        ASSERT_EQ(read(o.fd, buf, 7), 7);
        EXPECT_EQ(std::string(buf, 7), "second\n");
        line = ko_input_line(o.in, "", t_line_use::command, NULL);
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "third");
        free(line);
        ko_input_share(o.in);
        EXPECT_EQ(rest_of(o.fd), "fourth\n");
        ko_input_close(o.in);
        close(o.fd);
    }
}

} // namespace
