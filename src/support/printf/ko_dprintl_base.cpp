// ko_dprintl_base: a signed number in a base.
#include "support/printf/printf.h"

int ko_dprintl_base(t_outbuf *out, long long n, char *base) {
    int count = 0;

    if (base == NULL)
        return -1;
    // The magnitude is taken unsigned so that the most negative value has one.
    unsigned long long magnitude = static_cast<unsigned long long>(n);
    if (n < 0) {
        count += ko_putchar_fd_p(out, '-');
        magnitude = 0ULL - magnitude;
    }
    count += ko_dprintul_base(out, magnitude, base);
    return count < 1 ? -1 : count;
}

int ko_dprintl_base(int fd, long long n, char *base) {
    return ko_on_fd(ko_dprintl_base, fd, n, base);
}
