// Base string, memory and output primitives of the support library.
// Every returned string or block is a new malloc block owned by the caller, except where noted.
#pragma once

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
// A failure other than a pipe whose reader has gone is kept in the write-error cell. Returns 0
// when everything was written, else the errno of the failure (ENOSPC for a write that took
// nothing); errno is left as it was.
int ko_write_all(int fd, const char *s, size_t n);
// A program that shared a descriptor may have left it non-blocking: a reader that means to wait
// for input makes it blocking again, as Readline's own reader does. False when that failed.
bool ko_block_again(int fd);
// The same for the count pieces of iov, in order, in one writev where the system takes them
// all; iov is used up on the way.
int ko_writev_all(int fd, struct iovec *iov, int count);

// The write-error cell: the errno of the first write that failed since it was cleared, 0 when
// none did. The executor clears it before a built-in and reads it afterwards.
int ko_write_error(void);
void ko_clear_write_error(void);
// From the SIGINT handler at a terminal session: a write that blocks now (a FIFO or pipe whose
// reader never reads) is given up, as failed with EINTR, and later writes to the same
// descriptor are skipped until ko_clear_write_error. Async-signal-safe.
void ko_write_interrupt(void);

// A built-in's output kept for a reader that starts only after the built-in is done. When
// memory runs out while it is kept, that is said once (ko_malloc_failed: no write failed),
// what was kept is let go and every later byte is dropped, so that the reader never gets a
// part with a hole in it.
struct s_kept {
    t_buf buf; // the bytes kept so far
    bool lost; // memory ran out: nothing is kept any more
};
typedef struct s_kept t_kept;

// Where a built-in's output goes: onto fd, or, when keep is set, into that record.
struct s_sink {
    int fd;       // the descriptor written to when nothing is kept
    t_kept *keep; // where the bytes are kept, or NULL
};
typedef struct s_sink t_sink;

t_sink ko_sink_fd(int fd); // a sink that writes onto fd
void ko_sink_writev(const t_sink *sink, struct iovec *iov, int count);
void ko_sink_put(const t_sink *sink, const char *s, size_t n);
void ko_sink_putendl(const t_sink *sink, const char *s); // s and a newline, in one output call

// The gathering buffer of one output call, on the caller's stack: short pieces are copied
// into bytes, a piece that does not fit is taken where it lies (it must stay in place until
// the flush, the end of the call). Small, so that a handler's or a writer child's frame stays
// small too.
constexpr size_t kOutBufSize = 1024;
constexpr size_t kOutPieces = 16;
struct s_outbuf {
    t_sink sink;                  // where the bytes go
    size_t used;                  // bytes copied so far
    int count;                    // pieces gathered so far
    struct iovec iov[kOutPieces]; // the pieces, in order; copied ones point into bytes
    char bytes[kOutBufSize];      // not cleared: only the first used bytes count
};
typedef struct s_outbuf t_outbuf;

void ko_out_init(t_outbuf *out, int fd);
void ko_out_init_sink(t_outbuf *out, const t_sink *sink);
void ko_out_put(t_outbuf *out, const char *s, size_t n); // a long s is taken in place
void ko_out_putc(t_outbuf *out, char c);
void ko_out_flush(t_outbuf *out);
