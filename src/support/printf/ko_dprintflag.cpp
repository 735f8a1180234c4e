// ko_dprintflag: one directive: its digits are skipped, its conversion carried out.
#include "support/printf/printf.h"
#include "support/strings/strings.h"

int ko_dprintflag(t_outbuf *out, const char *flag, va_list *va) {
    if (ko_skipflag(flag) == 0)
        return -1;
    flag++;
    while (ko_isdigit(*flag))
        flag++;
    return ko_dprintarg(out, *flag, va);
}

int ko_dprintflag(int fd, const char *flag, va_list *va) {
    return ko_on_fd(ko_dprintflag, fd, flag, va);
}
