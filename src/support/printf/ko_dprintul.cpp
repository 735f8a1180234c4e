// ko_dprintul: an unsigned number in decimal.
#include "support/printf/printf.h"

int ko_dprintul(t_outbuf *out, unsigned long long n) {
    return ko_dprintul_base(out, n, const_cast<char *>("0123456789"));
}

int ko_dprintul(int fd, unsigned long long n) {
    return ko_on_fd(ko_dprintul, fd, n);
}
