// Formatted output onto a descriptor. Each call gathers its bytes in a buffer on its own stack
// and writes them in one go (in large chunks for a long text); nothing outlives the call.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "support/strings/strings.h"

int ko_printf(const char *format, ...);
int ko_eprintf(const char *format, ...);
int ko_dprintf(int fd, const char *format, ...);
int ko_vdprintf(int fd, const char *format, va_list va);
int ko_vdprintf(t_outbuf *out, const char *format, va_list va);

// Every allocation of the shell that fails, wherever it fails, is said through this one call:
// "tindrevel: malloc failed" on standard error. Each call is counted: whoever compares the
// count before and after some work knows that memory ran out in it (the main loop then makes
// the line's exit code 1, a here-document's reader leaves its command out).
void ko_malloc_failed(void);
unsigned long ko_malloc_failures(void);

// Pieces of the engine, visible for its tests. Each comes in two forms: onto a descriptor (one
// output call of its own) and into the gathering buffer of the call that uses it.
int ko_skipflag(const char *str);
int ko_isarg(int c);
int ko_dprintflag(int fd, const char *flag, va_list *va);
int ko_dprintflag(t_outbuf *out, const char *flag, va_list *va);
int ko_dprintarg(int fd, int arg, va_list *args);
int ko_dprintarg(t_outbuf *out, int arg, va_list *args);
int ko_putchar_fd_p(int fd, char c);
int ko_putchar_fd_p(t_outbuf *out, char c);
int ko_putstr_fd_p(int fd, char *str);
int ko_putstr_fd_p(t_outbuf *out, char *str);
int ko_dprintl_base(int fd, long long n, char *base);
int ko_dprintl_base(t_outbuf *out, long long n, char *base);
int ko_dprintul_base(int fd, unsigned long long n, char *base);
int ko_dprintul_base(t_outbuf *out, unsigned long long n, char *base);
int ko_dprintul(int fd, unsigned long long n);
int ko_dprintul(t_outbuf *out, unsigned long long n);
int ko_dprintx(int fd, unsigned int n);
int ko_dprintx(t_outbuf *out, unsigned int n);
int ko_dprint_upperx(int fd, unsigned int n);
int ko_dprint_upperx(t_outbuf *out, unsigned int n);
int ko_dprintptr(int fd, void *ptr);
int ko_dprintptr(t_outbuf *out, void *ptr);
int ko_dprintstrtab(int fd, char **tab);
int ko_dprintstrtab(t_outbuf *out, char **tab);

// The descriptor form of an engine piece: the piece gathers into a buffer of this call, which
// is then written.
template <typename... Args, typename... Given>
int ko_on_fd(int (*piece)(t_outbuf *, Args...), int fd, Given... given) {
    t_outbuf out;
    ko_out_init(&out, fd);
    const int count = piece(&out, given...);
    ko_out_flush(&out);
    return count;
}
