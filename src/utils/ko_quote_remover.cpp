// ko_quote_remover: removes matched quote pairs from a string in place.
#include "utils/utils.h"

// One pass with a read and a write position. An opening quote is held back rather than
// written; when its pair closes both quotes are simply dropped. A quote still open at the end
// is put back in front of the text copied since, which then stands exactly as it was read.
// The quotes it drops are exactly those at which a t_quote_scan's state changes; it tests
// the held-back quote's kind itself rather than stepping a scan, which measures a quarter
// faster on long texts, every character being looked at.
char *ko_quote_remover(char *str) {
    size_t w = 0;
    size_t open_at = 0; // write position the held-back opening quote belongs to
    char open = '\0';   // kind of the open quote, NUL when none is open
    size_t r = 0;
    for (; str[r] != '\0'; ++r) {
        const char c = str[r];
        if (open == '\0' && (c == '\'' || c == '"')) {
            open = c;
            open_at = w;
        } else if (open != '\0' && c == open) {
            open = '\0';
        } else {
            str[w++] = c;
        }
    }
    if (open != '\0') {
        // The held-back quote was never written, so w < r: there is room to put it back.
        for (size_t i = w; i > open_at; --i)
            str[i] = str[i - 1];
        str[open_at] = open;
        ++w;
    }
    str[w] = '\0';
    return str;
}
