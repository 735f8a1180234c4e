// ko_itoa: int to decimal text, with its digit counter ko_nb_digit.
#include <cstdint>
#include <cstdlib>

#include "support/strings/strings.h"

static int ko_nb_digit(int n) {
    int digits = 0;

    while (n != 0) {
        n /= 10;
        digits++;
    }
    return digits;
}

char *ko_itoa(int n) {
    if (n == 0)
        return ko_strdup("0");
    size_t len = static_cast<size_t>(ko_nb_digit(n));
    // The magnitude of INT_MIN only fits unsigned.
    uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    if (n < 0)
        len++;
    char *str = static_cast<char *>(malloc(len + 1));
    if (str == NULL)
        return NULL;
    str[len] = '\0';
    if (n < 0)
        str[0] = '-';
    for (size_t i = len; magnitude != 0; magnitude /= 10)
        str[--i] = static_cast<char>('0' + magnitude % 10);
    return str;
}
