// ko_is_in_quote: the quote state of one position, from the characters before it.
#include "utils/utils.h"

int ko_is_in_quote(const char *str, size_t n) {
    t_quote_scan q = ko_scan_start(str);
    for (ko_scan_plain(&q, '\0'); q.pos < n && !ko_scan_end(&q); ko_scan_plain(&q, '\0'))
        ko_scan_step(&q);
    return static_cast<int>(q.state);
}
