// ko_quote_remover: removes matched quote pairs from a string in place.
#include "utils/utils.h"

// One pass with a read and a write position. The quotes of a pair are the characters that
// change the quote state: an opening quote is held back rather than written, and when its
// pair closes both are simply dropped. A quote still open at the end is put back in front of
// the text copied since, which then stands exactly as it was read.
char *ko_quote_remover(char *str) {
    t_quote_scan q = ko_scan_start(str);
    size_t w = 0;
    size_t open_at = 0; // write position the held-back opening quote belongs to
    // Up to the first quote of a pair nothing moves.
    ko_scan_plain(&q, '\0');
    w = q.pos;
    while (!ko_scan_end(&q)) {
        const t_quote before = q.state;
        const char c = ko_scan_at(&q);
        ko_scan_step(&q);
        if (q.state == before)
            str[w++] = c;
        else if (before == t_quote::outside)
            open_at = w;
    }
    if (ko_scan_quoted(&q)) {
        // The held-back quote was never written, so w < the length: there is room for it.
        for (size_t i = w; i > open_at; --i)
            str[i] = str[i - 1];
        str[open_at] = q.state == t_quote::in_single ? '\'' : '"';
        ++w;
    }
    str[w] = '\0';
    return str;
}
