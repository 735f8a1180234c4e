// Base string, memory and output primitives of the support library.
// Every returned string or block is a new malloc block owned by the caller, except where noted.
#pragma once

#include <cstddef>
#include <sys/types.h>

int ko_isdigit(int c);
int ko_isalnum(int c);

size_t ko_strlen(const char *s);
char *ko_strchr(const char *s, int c);                             // points into s
char *ko_strnstr(const char *big, const char *little, size_t len); // points into big
int ko_strncmp(const char *s1, const char *s2, size_t n);          // bytes taken as unsigned

int ko_atoi(const char *nptr); // wraps modulo 2^32
char *ko_itoa(int n);

void *ko_memset(void *s, int c, size_t n);
void ko_bzero(void *s, size_t n);
void *ko_calloc(size_t nmemb, size_t size);

char *ko_strdup(const char *s);
char *ko_substr(const char *s, unsigned int start, size_t len);
char *ko_strjoin(const char *s1, const char *s2);
char **ko_split(const char *s, char c);
void *ko_cancel(void **tab, size_t len);

// Each output call hands its bytes to write in as few calls as it can: one for a text of up
// to kOutBufSize bytes, large chunks in order beyond that. Nothing is kept between calls and
// nothing is allocated, so signal handlers may call them.
void ko_putchar_fd(char c, int fd);
void ko_putstr_fd(char *s, int fd);
void ko_putendl_fd(char *s, int fd);

// Writes all n bytes, continuing short and interrupted writes. A failure other than a pipe
// whose reader has gone is kept in the write-error cell; errno is left as it was.
void ko_write_all(int fd, const char *s, size_t n);

// The write-error cell: the errno of the first write that failed since it was cleared, 0 when
// none did. The executor clears it before a built-in and reads it afterwards.
int ko_write_error(void);
void ko_clear_write_error(void);
// From the SIGINT handler at a terminal session: a write that blocks now (a FIFO or pipe whose
// reader never reads) is given up, as failed with EINTR, and later writes to the same
// descriptor are skipped until ko_clear_write_error. Async-signal-safe.
void ko_write_interrupt(void);

// The memory spool: while it is open, what is written to its descriptor is kept in the
// shell's memory instead (a built-in's output into a pipe, when nothing else can hold it until
// the reader starts). Memory that runs out counts as a failed write (ENOMEM). Closing hands
// the kept bytes over (malloc'd, released by the caller; NULL when none were kept).
void ko_mem_spool_open(int fd);
char *ko_mem_spool_close(size_t *size);

// The gathering buffer of one output call, on the caller's stack.
constexpr size_t kOutBufSize = 4096;
struct s_outbuf {
    int fd;                  // where the bytes go
    size_t used;             // bytes gathered so far
    char bytes[kOutBufSize]; // not cleared: only the first used bytes count
};
typedef struct s_outbuf t_outbuf;

void ko_out_init(t_outbuf *out, int fd);
void ko_out_put(t_outbuf *out, const char *s, size_t n); // a long s is written straight
void ko_out_putc(t_outbuf *out, char c);
void ko_out_flush(t_outbuf *out);
