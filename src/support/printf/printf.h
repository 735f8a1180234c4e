// Formatted output straight onto a descriptor: no buffer, one write per byte.
#pragma once

#include <cstdarg>
#include <cstddef>

int ko_printf(const char *format, ...);
int ko_eprintf(const char *format, ...);
int ko_dprintf(int fd, const char *format, ...);
int ko_vdprintf(int fd, const char *format, va_list va);

// Pieces of the engine, visible for its tests.
int ko_skipflag(const char *str);
int ko_isarg(int c);
int ko_dprintflag(int fd, const char *flag, va_list *va);
int ko_dprintarg(int fd, int arg, va_list *args);
int ko_putchar_fd_p(int fd, char c);
int ko_putstr_fd_p(int fd, char *str);
int ko_dprintl_base(int fd, long long n, char *base);
int ko_dprintul_base(int fd, unsigned long long n, char *base);
int ko_dprintul(int fd, unsigned long long n);
int ko_dprintx(int fd, unsigned int n);
int ko_dprint_upperx(int fd, unsigned int n);
int ko_dprintptr(int fd, void *ptr);
int ko_dprintstrtab(int fd, char **tab);
