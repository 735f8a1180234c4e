// ko_dprintx: an unsigned number in lowercase hexadecimal.
#include "support/printf/printf.h"

int ko_dprintx(int fd, unsigned int n) {
    return ko_dprintul_base(fd, n, const_cast<char *>("0123456789abcdef"));
}
