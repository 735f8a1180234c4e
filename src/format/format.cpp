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
// space as the run is written, so the line is spaced and simplified in the same pass. The
// inserted spaces are not quote characters, so the quote state of the output at each
// character is that of the same character in the input.
struct ko_spaced_out {
    char *buf;
    size_t len = 0;
    t_quote state = t_quote::outside; // quote state of the next character to be written

    void put(char c) {
        if (c == ' ' && state == t_quote::outside && len > 0 && buf[len - 1] == ' ')
            return;
        buf[len++] = c;
        state = ko_quote_after(state, c);
    }
};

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
    ko_spaced_out out{buf};
    size_t i = 0;
    while (str[i] != '\0') {
        const char c = str[i];
        // A stretch that neither changes the quote state nor holds a space or operator
        // outside quotes is copied as it stands.
        const bool quoted = out.state != t_quote::outside;
        const size_t plain = quoted ? ko_quote_skip(str, i, out.state, '\0') - i
                                    : ko_cspan<' ', '<', '>', '|', '\'', '"'>(str + i);
        if (plain > 0) {
            memcpy(buf + out.len, str + i, plain);
            out.len += plain;
            i += plain;
            continue;
        }
        if (quoted || !ko_is_operator(c)) {
            out.put(c);
            ++i;
            continue;
        }
        if (i != 0)
            out.put(' ');
        while (str[i] == c) {
            out.put(c);
            ++i;
        }
        out.put(' ');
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
    t_quote state = t_quote::outside;
    size_t i = 0;
    for (;;) {
        if (state != t_quote::outside) {
            i = ko_quote_skip(str, i, state, '\0');
        } else {
            i += strcspn(str + i, " <>|'\"");
        }
        const char c = str[i];
        if (c == '\0')
            return str[i - 1] == ' ';
        if (state == t_quote::outside && c == ' ') {
            if (str[i + 1] == ' ')
                return true;
            ++i;
            continue;
        }
        if (state == t_quote::outside && ko_is_operator(c)) {
            if (i != 0 && str[i - 1] != ' ')
                return true;
            while (str[i] == c)
                ++i;
            if (str[i] != ' ' && str[i] != '\0')
                return true;
            continue;
        }
        state = ko_quote_after(state, c);
        ++i;
    }
}
