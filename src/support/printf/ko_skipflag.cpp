// ko_skipflag: length of the directive at a position, 0 where there is none.
#include "support/printf/printf.h"
#include "support/strings/strings.h"

int ko_skipflag(const char *str) {
    int len = 1;

    if (str[0] != '%')
        return 0;
    while (ko_isdigit(str[len]))
        len++;
    // A directive cut off by the end of the format fails ko_isarg at the NUL, so its bytes
    // are written as a literal run and no argument is taken.
    if (!ko_isarg(str[len]))
        return 0;
    return len + 1;
}
