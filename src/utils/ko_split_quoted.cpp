// ko_split_quoted and ko_seglen_quoted: splitting a text on a character that stands outside
// quotes, with the file-local worker ko_segsplitter.
#include <cstdlib>

#include "support/extra/extra.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

// A walk over a text that carries the quote state of the current position along, so that
// every separator test costs the same as reading the character.
struct QuoteCursor {
    const char *s;
    size_t pos = 0;
    t_quote state = t_quote::outside; // quote state of pos

    char at() const {
        return s[pos];
    }
    bool at_separator(char c) const {
        return s[pos] != '\0' && s[pos] == c && state == t_quote::outside;
    }
    void advance() {
        state = ko_quote_after(state, s[pos]);
        ++pos;
    }
    void skip_separators(char c) {
        while (at_separator(c))
            advance();
    }
    void skip_piece(char c) {
        for (;;) {
            pos = ko_quote_skip(s, pos, state, c);
            if (at() == '\0' || at_separator(c))
                return;
            advance();
        }
    }
};

} // namespace

size_t ko_seglen_quoted(const char *str, char c) {
    QuoteCursor cur{str};
    size_t count = 0;
    while (cur.at() != '\0') {
        cur.skip_separators(c);
        if (cur.at() == '\0')
            break;
        ++count;
        cur.skip_piece(c);
    }
    return count;
}

static char **ko_segsplitter(char **tab, size_t len, const char *s, char c) {
    if (tab == NULL || s == NULL)
        return static_cast<char **>(ko_cancel(reinterpret_cast<void **>(tab), 0));
    QuoteCursor cur{s};
    for (size_t index = 0; index < len; ++index) {
        cur.skip_separators(c);
        const size_t start = cur.pos;
        cur.skip_piece(c);
        // A piece is never empty. ko_strndup reads only the piece, where ko_substr would
        // measure the whole rest of the text for every piece.
        tab[index] = ko_strndup(s + start, cur.pos - start);
        if (tab[index] == NULL)
            return static_cast<char **>(ko_cancel(reinterpret_cast<void **>(tab), index));
    }
    return tab;
}

char **ko_split_quoted(const char *s, char c) {
    if (s == NULL)
        return NULL;
    const size_t count = ko_seglen_quoted(s, c);
    char **tab = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (tab == NULL)
        return NULL;
    tab[count] = NULL;
    return ko_segsplitter(tab, count, s, c);
}
