// ko_dprintstrtab: a string array, one element per line.
#include "support/printf/printf.h"

int ko_dprintstrtab(int fd, char **tab) {
    int count = 0;

    for (; *tab != NULL; tab++) {
        count += ko_putstr_fd_p(fd, *tab);
        count += ko_putchar_fd_p(fd, '\n');
    }
    return count;
}
