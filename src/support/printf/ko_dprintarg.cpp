// ko_dprintarg: one conversion, taking its argument from the caller's list.
#include "support/printf/printf.h"

// Lets the conversion character choose the argument's type and printer, and returns that printer's
// count. The list comes by pointer so that each va_arg moves the caller's own position on to the
// next directive's argument.
int ko_dprintarg(t_outbuf *out, int arg, va_list *args) {
    switch (arg) {
    case 'c':
        // A char passed through an ellipsis is promoted to int, so it is read as one.
        return ko_putchar_fd_p(out, static_cast<char>(va_arg(*args, int)));
    case 's':
        return ko_putstr_fd_p(out, va_arg(*args, char *));
    case 'p':
        return ko_dprintptr(out, va_arg(*args, void *));
    case 'd':
    case 'i':
        return ko_dprintl_base(out, va_arg(*args, int), const_cast<char *>("0123456789"));
    case 'u':
        return ko_dprintul(out, va_arg(*args, unsigned int));
    case 'x':
        return ko_dprintx(out, va_arg(*args, unsigned int));
    case 'X':
        return ko_dprint_upperx(out, va_arg(*args, unsigned int));
    case '%':
        return ko_putchar_fd_p(out, '%');
    case 'S':
        return ko_dprintstrtab(out, va_arg(*args, char **));
    default:
        // An unknown conversion leaves the list unmoved.
        return 0;
    }
}

int ko_dprintarg(int fd, int arg, va_list *args) {
    return ko_on_fd(ko_dprintarg, fd, arg, args);
}
