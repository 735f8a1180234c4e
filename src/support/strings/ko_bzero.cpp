// ko_bzero: zero-fill bytes.
#include "support/strings/strings.h"

void ko_bzero(void *s, size_t n) {
    ko_memset(s, 0, n);
}
