// The shell's output layer: the policy over every write of the shell (the write-error cell,
// Ctrl-C's give-up), the sink a built-in writes into, and the one way bytes kept for a reader
// that starts later go into its pipe (the writer children, the here-documents' text store).
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <sys/uio.h>

#include "support/strings/strings.h"
#include "utils/utils.h"

// Puts the output policy over the support library's write loop; once, at start-up.
void ko_output_start(void);

// The write-error cell: the errno of the first write of a sink onto its descriptor that failed
// since the cell was cleared, 0 when none did (a pipe whose reader has gone is no failure: the
// output is simply dropped). The executor clears it before a built-in and reads it afterwards.
int ko_write_error(void);
// Also ends a give-up: after a Ctrl-C at a terminal session, a write of the shell that blocks
// (a FIFO or pipe whose reader never reads) is given up, as failed with EINTR, and later
// writes to the same descriptor are skipped until this clear.
void ko_clear_write_error(void);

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
int ko_sink_printf(const t_sink *sink, const char *format, ...); // one output call into sink
// A gathering buffer whose pieces go into sink, which must outlive it.
void ko_out_init_sink(t_outbuf *out, const t_sink *sink);

// The writer children of the current line (see writers.cpp). ko_fork_writer forks one and
// keeps its pid: 0 in the child, the pid in the shell, -1 when fork failed (errno says why) or
// kWriterNotKept when the pid could not be kept ("malloc failed" already written; errno is
// ENOMEM). The main loop reaps them: ko_forget_writer says whether pid was one of them (it is
// then forgotten), ko_writers_left how many are left. ko_release_writers forgets them all.
constexpr pid_t kWriterNotKept = -2;
pid_t ko_fork_writer(void);
bool ko_forget_writer(pid_t pid);
size_t ko_writers_left(void);
void ko_release_writers(void);

// Hands n bytes to a pipe whose reader starts later (pipe_w is the pipe's write end): the pipe
// is raised to hold them where it can (to at most kHandOverPipe, so that the kernel never
// holds a second copy of a large text), what fits is written at once without blocking, and
// one writer child writes the rest as the reader takes it. False when the rest could not be
// handed on (a fork that failed has been reported).
constexpr size_t kHandOverPipe = 1U << 20;
bool ko_hand_over(int pipe_w, const char *bytes, size_t n);

// Where one here-document's text waits for its command: normally an anonymous memory file,
// filled in large blocks, so that the command gets a file it can seek in. A memory file counts
// against the user's file-size limit, so under a limit (or when none can be made, or it cannot
// take the whole text) the text is kept in the shell's memory and handed over through a pipe
// (ko_hand_over). Either way the command reads the whole text. Start from {}; ko_store_open
// picks the memory file where it can.
struct s_text_store {
    t_unique_fd file;    // the memory file; empty when the text stays in memory
    t_buf bytes;         // text not in the file yet: a block for the file, or all of it
    bool failed = false; // part of the text was lost (and that has been reported)
};
typedef struct s_text_store t_text_store;

void ko_store_open(t_text_store *store);
void ko_store_put(t_text_store *store, const char *s, size_t n);
// The descriptor to read the whole text from, or -1 when it could not be kept whole. Called
// once, after the last put; the store is emptied either way.
int ko_store_finish(t_text_store *store);
void ko_store_drop(t_text_store *store); // the text is not wanted: the store is emptied
