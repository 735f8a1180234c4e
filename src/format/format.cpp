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

} // namespace

// The line's words (ko_next_word), one space apart, after one space when the line begins with
// one. Spaces inside quotes belong to their word; the inserted ones are no quote characters, so
// the quote state of each character of the output is that of the same character in the input.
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
    size_t n = 0;
    if (str[0] == ' ')
        buf[n++] = ' ';
    size_t pos = 0;
    size_t start = 0;
    for (bool first = true; ko_next_word(str, &pos, &start); first = false) {
        if (!first)
            buf[n++] = ' ';
        memcpy(buf + n, str + start, pos - start);
        n += pos - start;
    }
    // A word that an unclosed quote runs to the end of the line loses one final space, as a
    // line does.
    if (n > 0 && buf[n - 1] == ' ')
        --n;
    buf[n] = '\0';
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
