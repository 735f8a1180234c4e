// Quote-aware text utilities, descriptor pairs, program lookup and exit's number check.
#pragma once

#include <cstddef>
#include <cstring>
#include <sys/types.h>

#include "support/strings/list.h"

// The quote tracker every scan of a line uses. A position of a line stands outside quotes or
// inside a single- or a double-quoted stretch, as decided by the characters before it; the
// other kind of quote inside a stretch is text, and there is no escape character. The values
// are ko_is_in_quote's answers.
enum class t_quote { outside = 0, in_single = 1, in_double = 2 };

// The quote state after the character c, given the state before it. Carrying it along a
// scan gives, at every position, the same answer as ko_is_in_quote, in one pass.
constexpr t_quote ko_quote_after(t_quote state, char c) {
    if (c == '"' && state != t_quote::in_single)
        return state == t_quote::in_double ? t_quote::outside : t_quote::in_double;
    if (c == '\'' && state != t_quote::in_double)
        return state == t_quote::in_single ? t_quote::outside : t_quote::in_single;
    return state;
}
// From pos on, the first position that holds the end of the text or a character that can
// change the quote state (or, outside quotes, the character c): every character before it
// leaves the state as it is, so a scan may jump there at once.
size_t ko_quote_skip(const char *s, size_t pos, t_quote state, char c);

// A scan of a text that carries the quote state of its position along, so that asking whether
// a byte is quoted costs no more than reading it. Every scan of a line that must know which
// bytes stand inside quotes walks one of these; at every position its state is what
// ko_is_in_quote answers there. Start one with ko_scan_start.
struct s_quote_scan {
    const char *s; // the text, NUL-terminated
    size_t pos;    // the position the scan stands at
    t_quote state; // the quote state of pos
};
typedef struct s_quote_scan t_quote_scan;

// A scan of s at position pos, which stands outside quotes (the start of a text, or of a word
// that a scan outside quotes found).
constexpr t_quote_scan ko_scan_start(const char *s, size_t pos = 0) {
    return {s, pos, t_quote::outside};
}
constexpr char ko_scan_at(const t_quote_scan *q) {
    return q->s[q->pos];
}
constexpr bool ko_scan_end(const t_quote_scan *q) {
    return q->s[q->pos] == '\0';
}
constexpr bool ko_scan_quoted(const t_quote_scan *q) {
    return q->state != t_quote::outside;
}
// Whether the scan stands at the character c outside quotes (never at the end).
constexpr bool ko_scan_at_bare(const t_quote_scan *q, char c) {
    return c != '\0' && q->s[q->pos] == c && q->state == t_quote::outside;
}
// Past the character at pos, whose quote state the scan takes along.
constexpr void ko_scan_step(t_quote_scan *q) {
    q->state = ko_quote_after(q->state, q->s[q->pos]);
    ++q->pos;
}
// To the next character that can change the quote state, or the character c outside quotes
// (NUL for none), or the end: what lies between has the state the scan has now.
inline void ko_scan_plain(t_quote_scan *q, char c) {
    q->pos = ko_quote_skip(q->s, q->pos, q->state, c);
}
// Inside a quoted stretch, past its closing quote (or to the end of a text that leaves it
// open); outside quotes, nowhere.
inline void ko_scan_over_quoted(t_quote_scan *q) {
    if (q->state == t_quote::outside)
        return;
    ko_scan_plain(q, '\0');
    if (!ko_scan_end(q))
        ko_scan_step(q);
}
// To the next character c outside quotes, or the end.
inline void ko_scan_to_bare(t_quote_scan *q, char c) {
    for (;;) {
        ko_scan_plain(q, c);
        if (ko_scan_end(q) || ko_scan_at_bare(q, c))
            return;
        ko_scan_step(q);
    }
}

// strcspn(s, {Stops...}): the first characters are looked at directly, as most words are
// short, and the C library's vectorised search takes over for a longer stretch. Always
// inlined: it is the inner loop of the scans, some of which call it more than once.
template <char... Stops> [[gnu::always_inline]] inline size_t ko_cspan(const char *s) {
    constexpr size_t kDirect = 16;
    for (size_t k = 0; k < kDirect; ++k) {
        if (s[k] == '\0' || ((s[k] == Stops) || ...))
            return k;
    }
    static constexpr char kStops[] = {Stops..., '\0'};
    return kDirect + strcspn(s + kDirect, kStops);
}
// Outside quotes, to the next quote character, one of Stops, or the end. Always inlined, as
// the search it wraps is: a scan's inner loop calls it.
template <char... Stops> [[gnu::always_inline]] inline void ko_scan_bare_to(t_quote_scan *q) {
    q->pos += ko_cspan<Stops..., '\'', '"'>(q->s + q->pos);
}
// To the next of the characters Stops outside quotes, or the end.
template <char... Stops> void ko_scan_to_bare_of(t_quote_scan *q) {
    for (;;) {
        if (q->state == t_quote::outside) {
            ko_scan_bare_to<Stops...>(q);
            const char at = ko_scan_at(q);
            if (at == '\0' || ((at == Stops) || ...))
                return;
        } else {
            ko_scan_plain(q, '\0');
            if (ko_scan_end(q))
                return;
        }
        ko_scan_step(q);
    }
}

// How plain a text is, the one test by which the front end passes over the work that a text
// without certain bytes does not need. Without quote characters and operator signs (< > |), as
// most lines are, no byte of it is quoted, it passes the line checks unless it is blank, it
// holds no pipe sign and no redirection, and its words are what a split on spaces gives,
// however it is spaced: t_plain::dollars. Without dollar signs as well, no word of it is
// replaced by expansion: t_plain::words. At most two searches of the C library.
enum class t_plain : unsigned char { words, dollars, other };
inline t_plain ko_plain_of(const char *s) {
    const size_t at = strcspn(s, "'\"<>|$");
    if (s[at] == '\0')
        return t_plain::words;
    if (s[at] != '$' || s[at + strcspn(s + at, "'\"<>|")] != '\0')
        return t_plain::other;
    return t_plain::dollars;
}
// The words of a line as the formatter sets them apart, one a call, found in place from *pos:
// a run of one operator sign (< > |) outside quotes, or a stretch up to the next space or
// operator sign outside quotes. The formatter writes exactly these words, one space apart (the
// front-end fuzzer holds the two to it on every input), so a formatted line split on its spaces
// outside quotes gives them again: the words of a line, as typed or formatted, are these. False,
// with *pos at the end, when none is left. Nothing is allocated.
bool ko_next_word(const char *line, size_t *pos, size_t *start);
int ko_is_in_quote(const char *str, size_t n);
char **ko_split_quoted(const char *s, char c);
// The words of s split on spaces, for a text without quote characters, in one block that one
// free releases: the NULL-terminated array, then the words' bytes. *count gets how many.
// NULL when memory ran out.
char **ko_split_packed(const char *s, size_t *count);
size_t ko_seglen_quoted(const char *str, char c);
char *ko_quote_remover(char *str);
void ko_strshift(char *str, int shift);
char *ko_strreplace(const char *str, const char *fill, size_t start, size_t stop);
size_t ko_strncpy(char *dst, const char *src, size_t n);
ssize_t ko_strnchr(const char *str, char c);
int ko_str_is_empty(const char *str);

// A fork that failed: "tindrevel: fork: REASON" for the first of the current line only, which
// begins with ko_fork_line_begins.
void ko_fork_line_begins(void);
void ko_fork_failed(int err);

// One descriptor with one owner: closed exactly once, when its holder goes or is reset, unless
// it was released to a new owner first. Moved, never copied, so that no early return can leak
// the descriptor or close it twice. Descriptors 0 to 2 are the shell's own and never held.
struct s_unique_fd {
    s_unique_fd() = default;
    explicit s_unique_fd(int fd) : fd_(fd) {}
    ~s_unique_fd() {
        reset();
    }
    s_unique_fd(s_unique_fd &&other) : fd_(other.release()) {}
    s_unique_fd &operator=(s_unique_fd &&other) {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    s_unique_fd(const s_unique_fd &) = delete;
    s_unique_fd &operator=(const s_unique_fd &) = delete;

    int get() const {
        return fd_;
    }
    bool valid() const {
        return fd_ != -1;
    }
    // Hands the descriptor on; the holder is empty afterwards.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1; // the descriptor held, -1 for none
};
typedef struct s_unique_fd t_unique_fd;

// A close-on-exec pipe as two holders; both empty when it cannot be made (errno tells why).
struct s_pipe {
    t_unique_fd read;  // the reading end
    t_unique_fd write; // the writing end
};
typedef struct s_pipe t_pipe;
t_pipe ko_pipe(void);

void ko_add_fd(int *fds, int fd);
void ko_closer(int *fds);
// Whether the shell's memory files are free of the user's file-size limit (none is set).
bool ko_fsize_unlimited(void);

// The shell's own program, for running a program file without "#!" when /proc/self/exe cannot
// be used: found from argv[0] (a leading "-" removed, a path made absolute at start-up, a bare
// name searched in PATH when first asked for). ko_self_path is the empty text when it was not
// found; it is asked in the shell, never in a child (the first answer searches).
void ko_find_self(const char *argv0);
const char *ko_self_path(void);

// The path to run for a program's name, or NULL after the message; then *code (when given)
// says what the failure means for the exit code: 127 for a name not found or a path that does
// not exist, 126 for a path that may not be run, 1 when memory ran out.
char *ko_get_executable(t_list **env, const char *name, int *code = NULL);
char *ko_get_executable_with_path(const char *name, int *code = NULL);
char *ko_get_executable_without_path(t_list **env, const char *name, int *code = NULL);

int ko_atoi_check(const char *nptr);
