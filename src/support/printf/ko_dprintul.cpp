// ko_dprintul: an unsigned number in decimal.
#include "support/printf/printf.h"

int ko_dprintul(int fd, unsigned long long n) {
    return ko_dprintul_base(fd, n, const_cast<char *>("0123456789"));
}
