// echo: writes its words separated by spaces, with option words made of "-" and "n" only.
#include <cstdlib>
#include <cstring>

#include "builtins/builtins.h"
#include "support/support.h"

int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace {

// check_argument's answers.
constexpr int kOptionWord = 0;
constexpr int kText = 1;

} // namespace

// A word made only of "-" and "n" (the empty word too) is an option word; one that holds an
// "n" turns the trailing newline off.
int check_argument(char *str, int *check) {
    bool has_n = false;
    for (const char *c = str; *c != '\0'; ++c) {
        if (*c == 'n')
            has_n = true;
        else if (*c != '-')
            return kText;
    }
    if (has_n)
        *check = 1;
    return kOptionWord;
}

namespace {

// Hands the pieces of echo's line to put, in order: each printed word without its leading
// whitespace, a space after every printed word that has a further word (printed or not),
// and the newline unless an option word turned it off.
template <typename Put> void ko_echo_pieces(char **strs, Put put) {
    int no_newline = 0;
    for (size_t i = 0; strs[i] != NULL; i++) {
        char *word = strs[i];
        while (is_space(*word))
            word++;
        if (!no_newline && check_argument(word, &no_newline) == kOptionWord)
            continue;
        put(word, ko_strlen(word));
        if (strs[i + 1] != NULL)
            put(" ", 1);
    }
    if (!no_newline)
        put("\n", 1);
}

} // namespace

// The whole line leaves in one write, so that a line appended to a file that others append
// to is never torn. It is gathered on the stack as the pieces come; one longer than that is
// measured and gathered again in memory of its own, and without that memory it goes out
// through the output layer's stack buffer, in chunks once it is longer than that.
int echo(const t_sink *out, char **strs) {
    char small[kOutBufSize];
    size_t len = 0;
    ko_echo_pieces(strs, [&](const char *s, size_t n) {
        if (len <= sizeof small && n <= sizeof small - len)
            memcpy(small + len, s, n);
        len += n;
    });
    if (len <= sizeof small) {
        ko_sink_put(out, small, len);
        return 0;
    }
    char *line = static_cast<char *>(malloc(len + 1));
    if (line == NULL) {
        t_outbuf buf;
        ko_out_init_sink(&buf, out);
        ko_echo_pieces(strs, [&](const char *s, size_t n) { ko_out_put(&buf, s, n); });
        ko_out_flush(&buf);
        return 0;
    }
    size_t at = 0;
    ko_echo_pieces(strs, [&](const char *s, size_t n) {
        memcpy(line + at, s, n);
        at += n;
    });
    ko_sink_put(out, line, len);
    free(line);
    return 0;
}

int echo(int fd, char **strs) {
    const t_sink out = ko_sink_fd(fd);
    return echo(&out, strs);
}
