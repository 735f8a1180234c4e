// ko_split_quoted and ko_seglen_quoted: splitting a text on a character that stands outside
// quotes, with the file-local worker ko_segsplitter; ko_split_packed, the split on spaces of a
// text that holds no quote character; ko_next_word, a line's words as the formatter sets them
// apart.
#include <cstdlib>
#include <cstring>

#include "support/extra/extra.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

size_t ko_seglen_quoted(const char *str, char c) {
    t_quote_scan q = ko_scan_start(str);
    size_t count = 0;
    while (!ko_scan_end(&q)) {
        while (ko_scan_at_bare(&q, c))
            ko_scan_step(&q);
        if (ko_scan_end(&q))
            break;
        ++count;
        ko_scan_to_bare(&q, c);
    }
    return count;
}

static char **ko_segsplitter(char **tab, size_t len, const char *s, char c) {
    if (tab == NULL || s == NULL)
        return static_cast<char **>(ko_cancel(reinterpret_cast<void **>(tab), 0));
    t_quote_scan q = ko_scan_start(s);
    for (size_t index = 0; index < len; ++index) {
        while (ko_scan_at_bare(&q, c))
            ko_scan_step(&q);
        const size_t start = q.pos;
        ko_scan_to_bare(&q, c);
        // A piece is never empty. ko_strndup reads only the piece, where ko_substr would
        // measure the whole rest of the text for every piece.
        tab[index] = ko_strndup(s + start, q.pos - start);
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

// Two passes over the text, none of them quote-aware, and one allocation: the words are cut
// from the block's own copy of the text, the space that ends each word turned into its NUL.
// A word's end is found by ko_cspan, so that a long word is searched, not stepped through.
char **ko_split_packed(const char *s, size_t *count) {
    size_t words = 0;
    size_t len = 0;
    for (;;) {
        while (s[len] == ' ')
            ++len;
        if (s[len] == '\0')
            break;
        ++words;
        len += ko_cspan<' '>(s + len);
    }
    const size_t array = (words + 1) * sizeof(char *);
    char **tab = static_cast<char **>(malloc(array + len + 1));
    if (tab == NULL)
        return NULL;
    char *text = reinterpret_cast<char *>(tab) + array;
    memcpy(text, s, len + 1);
    size_t at = 0;
    for (size_t k = 0; k < words; ++k) {
        while (text[at] == ' ')
            ++at;
        tab[k] = text + at;
        at += ko_cspan<' '>(text + at);
        text[at++] = '\0';
    }
    tab[words] = NULL;
    *count = words;
    return tab;
}

bool ko_next_word(const char *line, size_t *pos, size_t *start) {
    size_t i = *pos;
    while (line[i] == ' ')
        ++i;
    *start = i;
    if (line[i] == '<' || line[i] == '>' || line[i] == '|') {
        const char op = line[i];
        while (line[i] == op)
            ++i;
    } else if (line[i] != '\0') {
        t_quote_scan q = ko_scan_start(line, i);
        ko_scan_to_bare_of<' ', '<', '>', '|'>(&q);
        i = q.pos;
    }
    *pos = i;
    return i > *start;
}
