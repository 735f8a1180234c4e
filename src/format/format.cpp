// ko_formater: the normalised copy of a checked line, in which every operator run outside
// quotes is a word of its own between single spaces.
#include "format/format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

constexpr bool ko_is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

// The output under construction. It reduces every run of spaces outside quotes to its first
// space as the run is written, so the line is spaced and simplified in the same pass.
struct s_spaced_out {
    char *buf;  // room for the whole output
    size_t len; // how much of it is written
};
typedef struct s_spaced_out t_spaced_out;

// Writes c, whose quote state is state: the inserted spaces are not quote characters, so the
// quote state of each character of the output is that of the same character in the input.
inline void ko_put_spaced(t_spaced_out *out, char c, t_quote state) {
    if (c == ' ' && state == t_quote::outside && out->len > 0 && out->buf[out->len - 1] == ' ')
        return;
    out->buf[out->len++] = c;
}

} // namespace

char *ko_formater(char *str) {
    if (ko_str_is_empty(str))
        return ko_strdup(" ");
    const size_t len = ko_strlen(str);
    // At worst every character is an operator run of its own and gains a space on each side.
    if (len > (SIZE_MAX - 1) / 3)
        return NULL;
    char *buf = static_cast<char *>(malloc(3 * len + 1));
    if (buf == NULL)
        return NULL;
    t_spaced_out out{buf, 0};
    t_quote_scan in = ko_scan_start(str);
    while (!ko_scan_end(&in)) {
        // A stretch that neither changes the quote state nor holds a space or operator
        // outside quotes is copied as it stands.
        const size_t from = in.pos;
        const bool quoted = ko_scan_quoted(&in);
        if (quoted)
            ko_scan_plain(&in, '\0');
        else
            ko_scan_bare_to<' ', '<', '>', '|'>(&in);
        if (in.pos > from) {
            memcpy(buf + out.len, str + from, in.pos - from);
            out.len += in.pos - from;
            continue;
        }
        const char c = ko_scan_at(&in);
        if (quoted || !ko_is_operator(c)) {
            ko_put_spaced(&out, c, in.state);
            ko_scan_step(&in);
            continue;
        }
        if (in.pos != 0)
            ko_put_spaced(&out, ' ', t_quote::outside);
        // An operator is no quote character and no space: the run is copied as it stands and
        // leaves the quote state as it is.
        do {
            buf[out.len++] = c;
            ++in.pos;
        } while (ko_scan_at(&in) == c);
        buf[out.len++] = ' ';
    }
    // One space at most can end the line here; a trailing space inside an unclosed quote is
    // cut the same way, one character.
    if (out.len > 0 && buf[out.len - 1] == ' ')
        --out.len;
    buf[out.len] = '\0';
    return buf;
}

// The formatter changes a line when it reduces a run of spaces outside quotes, sets an
// operator run apart from what stands next to it, cuts the final space, or finds no word
// (which gives one space).
bool ko_format_needed(const char *str) {
    if (ko_str_is_empty(str))
        return str[0] != ' ' || str[1] != '\0';
    t_quote_scan q = ko_scan_start(str);
    for (;;) {
        if (ko_scan_quoted(&q))
            ko_scan_plain(&q, '\0');
        else
            ko_scan_bare_to<' ', '<', '>', '|'>(&q);
        const size_t i = q.pos;
        const char c = str[i];
        if (c == '\0')
            return str[i - 1] == ' ';
        if (ko_scan_at_bare(&q, ' ')) {
            if (str[i + 1] == ' ')
                return true;
            ko_scan_step(&q);
            continue;
        }
        if (!ko_scan_quoted(&q) && ko_is_operator(c)) {
            if (i != 0 && str[i - 1] != ' ')
                return true;
            while (ko_scan_at(&q) == c)
                ko_scan_step(&q);
            if (ko_scan_at(&q) != ' ' && !ko_scan_end(&q))
                return true;
            continue;
        }
        ko_scan_step(&q);
    }
}
