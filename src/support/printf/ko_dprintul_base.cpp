// ko_dprintul_base: an unsigned number in a base given by its symbols, with the base check
// (ko_base_size, ko_isdup) and the digit count (ko_str_size).
#include <cstddef>

#include "support/printf/printf.h"

// Validates the base's symbols, counts the digits, then writes them most significant first. The
// validation has to come first: a size of 0 would divide by zero, and a size of 1 would never
// shrink the number.
static int ko_isdup(char *str) {
    for (size_t i = 0; str[i] != '\0'; i++)
        for (size_t j = i + 1; str[j] != '\0'; j++)
            if (str[i] == str[j])
                return 1;
    return 0;
}

static size_t ko_base_size(char *base) {
    size_t size = 0;

    if (ko_isdup(base))
        return 0;
    while (base[size] != '\0')
        size++;
    return size < 2 ? 0 : size;
}

// Gives the digit count plus one, which the caller takes off: 255 in base 16 divides once, so 3
// comes back for 2 digits.
static size_t ko_str_size(unsigned long long n, size_t base_size) {
    size_t size = 2;

    while (n >= base_size) {
        n /= base_size;
        size++;
    }
    return size;
}

static void ko_putnbr_base(t_outbuf *out, unsigned long long n, char *base, size_t base_size) {
    // Recursion puts the higher digits out first; its depth is the digit count.
    if (n >= base_size)
        ko_putnbr_base(out, n / base_size, base, base_size);
    ko_putchar_fd_p(out, base[n % base_size]);
}

int ko_dprintul_base(t_outbuf *out, unsigned long long n, char *base) {
    if (base == NULL)
        return -1;
    const size_t base_size = ko_base_size(base);
    if (base_size == 0)
        return -1;
    const size_t digits = ko_str_size(n, base_size) - 1;
    ko_putnbr_base(out, n, base, base_size);
    // The count is computed from n, not gathered from the writes.
    return static_cast<int>(digits);
}

int ko_dprintul_base(int fd, unsigned long long n, char *base) {
    return ko_on_fd(ko_dprintul_base, fd, n, base);
}
