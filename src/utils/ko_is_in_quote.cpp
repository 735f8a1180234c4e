// ko_is_in_quote: the quote state of one position, from the characters before it.
#include "utils/utils.h"

int ko_is_in_quote(const char *str, size_t n) {
    t_quote state = t_quote::outside;
    for (size_t i = ko_quote_skip(str, 0, state, '\0'); i < n && str[i] != '\0';
         i = ko_quote_skip(str, i, state, '\0'))
        state = ko_quote_after(state, str[i++]);
    return static_cast<int>(state);
}
