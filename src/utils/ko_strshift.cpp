// ko_strshift: deletes a prefix of a string in place.
#include "utils/utils.h"

void ko_strshift(char *str, int shift) {
    if (shift >= 0)
        return;
    // Negating in unsigned arithmetic keeps INT_MIN defined.
    const size_t k = 0u - static_cast<unsigned int>(shift);
    for (size_t i = 0; str[i + k - 1] != '\0'; ++i)
        str[i] = str[i + k];
}
