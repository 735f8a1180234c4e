// ko_dprint_upperx: an unsigned number in uppercase hexadecimal.
#include "support/printf/printf.h"

int ko_dprint_upperx(t_outbuf *out, unsigned int n) {
    return ko_dprintul_base(out, n, const_cast<char *>("0123456789ABCDEF"));
}

int ko_dprint_upperx(int fd, unsigned int n) {
    return ko_on_fd(ko_dprint_upperx, fd, n);
}
