// ko_memset: fill bytes one at a time, first to last.
#include "support/strings/strings.h"

void *ko_memset(void *s, int c, size_t n) {
    unsigned char *bytes = static_cast<unsigned char *>(s);

    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<unsigned char>(c);
    return s;
}
