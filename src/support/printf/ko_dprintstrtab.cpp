// ko_dprintstrtab: a string array, one element per line.
#include "support/printf/printf.h"

int ko_dprintstrtab(t_outbuf *out, char **tab) {
    int count = 0;

    for (; *tab != NULL; tab++) {
        count += ko_putstr_fd_p(out, *tab);
        count += ko_putchar_fd_p(out, '\n');
    }
    return count;
}

int ko_dprintstrtab(int fd, char **tab) {
    return ko_on_fd(ko_dprintstrtab, fd, tab);
}
