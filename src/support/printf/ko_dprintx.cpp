// ko_dprintx: an unsigned number in lowercase hexadecimal.
#include "support/printf/printf.h"

int ko_dprintx(t_outbuf *out, unsigned int n) {
    return ko_dprintul_base(out, n, const_cast<char *>("0123456789abcdef"));
}

int ko_dprintx(int fd, unsigned int n) {
    return ko_on_fd(ko_dprintx, fd, n);
}
