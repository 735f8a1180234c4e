// ko_quote_skip: the next character of a text that a quote-aware scan has to look at, found
// with the C library's vectorised searches instead of one character at a time.
#include <cstring>

#include "utils/utils.h"

size_t ko_quote_skip(const char *s, size_t pos, t_quote state, char c) {
    if (state == t_quote::in_single)
        return static_cast<size_t>(strchrnul(s + pos, '\'') - s);
    if (state == t_quote::in_double)
        return static_cast<size_t>(strchrnul(s + pos, '"') - s);
    // Most pieces are short words: look at them directly before calling on the library.
    for (size_t end = pos + 16; pos < end; ++pos) {
        const char at = s[pos];
        if (at == '\0' || at == '\'' || at == '"' || at == c)
            return pos;
    }
    const char stops[4] = {'\'', '"', c, '\0'};
    return pos + strcspn(s + pos, stops);
}
