// Word helpers shared by the input and output redirection walks.
#include "redirection/words.h"

#include <cstring>

#include "support/extra/extra.h"
#include "utils/utils.h"

namespace redirection {

Words ko_words(const char *line) {
    return Words(ko_split_quoted(line, ' '), ko_freer_tab);
}

size_t ko_word_end(const char *line, size_t i) {
    t_quote state = t_quote::outside;
    for (;;) {
        i = ko_quote_skip(line, i, state, ' ');
        if (line[i] == '\0' || (line[i] == ' ' && state == t_quote::outside))
            return i;
        state = ko_quote_after(state, line[i++]);
    }
}

void ko_cut_redirections(char *line, char op) {
    size_t r = 0;
    size_t w = 0;
    while (line[r] != '\0') {
        if (line[r] == ' ') {
            line[w++] = line[r++];
            continue;
        }
        const size_t end = ko_word_end(line, r);
        size_t target = end;
        while (line[target] == ' ')
            ++target;
        if (line[r] != op || line[target] == '\0') {
            memmove(line + w, line + r, end - r);
            w += end - r;
            r = end;
            continue;
        }
        r = ko_word_end(line, target);
        if (w > 0 && line[w - 1] == ' ')
            --w;
        else if (line[r] == ' ')
            ++r;
    }
    line[w] = '\0';
}

} // namespace redirection
