// ko_strnstr: first occurrence of little lying wholly within the first len bytes of big.
#include <cassert>

#include "support/strings/strings.h"

char *ko_strnstr(const char *big, const char *little, size_t len) {
    assert(big != NULL && little != NULL);
    if (little[0] == '\0')
        return const_cast<char *>(big);
    for (size_t i = 0; i < len && big[i] != '\0'; i++) {
        size_t j = 0;
        while (i + j < len && big[i + j] == little[j]) {
            j++;
            if (little[j] == '\0')
                return const_cast<char *>(big + i);
        }
    }
    return NULL;
}
