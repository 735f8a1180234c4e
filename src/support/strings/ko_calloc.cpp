// ko_calloc: zero-filled allocation that refuses an overflowing request.
#include <cstdlib>

#include "support/strings/strings.h"

void *ko_calloc(size_t nmemb, size_t size) {
    const size_t total = nmemb * size;

    if (nmemb != 0 && total / nmemb != size)
        return NULL;
    void *block = malloc(total);
    if (block == NULL)
        return NULL;
    ko_bzero(block, total);
    return block;
}
