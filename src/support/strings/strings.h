// Base string, memory and output primitives of the support library.
// Every returned string or block is a new malloc block owned by the caller, except where noted.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/types.h>
#include <sys/uio.h>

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
void *ko_malloc(size_t size); // not zero-filled

char *ko_strdup(const char *s);
char *ko_substr(const char *s, unsigned int start, size_t len);
char *ko_strjoin(const char *s1, const char *s2);
char **ko_split(const char *s, char c);
void *ko_cancel(void **tab, size_t len);

// A growable byte buffer: data holds len bytes followed by a NUL once any room was made; cap
// is the room allocated. Start from {NULL, 0, 0}. A call that cannot get memory returns false
// and leaves the buffer as it was.
struct s_buf {
    char *data; // malloc'd, NULL until room is first made
    size_t len; // bytes held
    size_t cap; // bytes allocated
};
typedef struct s_buf t_buf;

bool ko_buf_room(t_buf *buf, size_t more);            // room for more bytes and the NUL
bool ko_buf_put(t_buf *buf, const char *s, size_t n); // appends n bytes of s
char *ko_buf_take(t_buf *buf);                        // the data, now the caller's; emptied
void ko_buf_free(t_buf *buf);                         // releases the data; emptied

// Each output call hands its bytes to the system in one write (a writev of its pieces), so a
// line appended to a file that others append to is never torn; only a call of more than
// kOutPieces separate pieces needs more. Nothing is kept between calls and nothing is
// allocated, so signal handlers may call them.
void ko_putchar_fd(char c, int fd);
void ko_putstr_fd(char *s, int fd);
void ko_putendl_fd(char *s, int fd);

// The one write-everything loop: writes all n bytes, continuing short and interrupted writes.
// Returns 0 when everything was written, else the errno of the failure (ENOSPC for a write
// that took nothing); errno is left as it was.
int ko_write_all(int fd, const char *s, size_t n);
// A program that shared a descriptor may have left it non-blocking: a reader that means to wait
// for input makes it blocking again, as Readline's own reader does. False when that failed.
bool ko_block_again(int fd);
// The same for the count pieces of iov, in order, in one writev where the system takes them
// all; iov is used up on the way.
int ko_writev_all(int fd, struct iovec *iov, int count);
// The halt a program may set over the loop (both NULL by default, as both are again when
// given NULL): while halt() answers nonzero, a write that a signal interrupts or cuts short is
// given up as failed with EINTR and its descriptor stored in *halted; a write to the
// descriptor in *halted fails with EINTR at once. The program clears them; halt() may answer
// what a handler set.
void ko_write_halt(int (*halt)(void), volatile sig_atomic_t *halted);

// The gathering buffer of one output call, on the caller's stack: short pieces are copied
// into bytes, a piece that does not fit is taken where it lies (it must stay in place until
// the flush, the end of the call). The pieces go onto fd, or to pass when one is given. Small,
// so that a handler's or a writer child's frame stays small too.
typedef void (*t_out_pass)(void *to, struct iovec *iov, int count);
constexpr size_t kOutBufSize = 1024;
constexpr size_t kOutPieces = 16;
struct s_outbuf {
    int fd;                       // where the pieces are written when nothing is passed
    t_out_pass pass;              // takes the pieces instead, or NULL
    void *to;                     // what pass is given
    size_t used;                  // bytes copied so far
    int count;                    // pieces gathered so far
    struct iovec iov[kOutPieces]; // the pieces, in order; copied ones point into bytes
    char bytes[kOutBufSize];      // not cleared: only the first used bytes count
};
typedef struct s_outbuf t_outbuf;

void ko_out_init(t_outbuf *out, int fd);
void ko_out_init_to(t_outbuf *out, int fd, t_out_pass pass, void *to);
void ko_out_put(t_outbuf *out, const char *s, size_t n); // a long s is taken in place
void ko_out_putc(t_outbuf *out, char c);
void ko_out_flush(t_outbuf *out);
