// The line source: opening one on a descriptor, the current source, what it shows on standard
// output around each line, and handing unread input back before a program starts. Typed lines
// come from the line editor; a pasted block of several lines is handed out here line by line,
// each shown after its own prompt, and command lines enter the history here. Without the line
// editor (it could not be loaded), a terminal's lines are read by the shell's own reader, as
// the terminal itself lets them be typed and edited.
#include "input/input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "history/history.h"
#include "input/line_editor.h"
#include "output/output.h"
#include "signals/signals.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

t_input *g_current = NULL;

// Without the line editor, while a line is read: the count of Ctrl-C at its start, and for a
// here-document line the flag that Ctrl-C sets to -1 to abandon it.
unsigned long g_interrupts_at = 0;
const volatile sig_atomic_t *g_watch = NULL;

t_input_kind ko_kind_of(int fd) {
    struct stat st {};
    if (isatty(fd))
        return t_input_kind::editor;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        return t_input_kind::pipe;
    if (lseek(fd, 0, SEEK_CUR) != -1)
        return t_input_kind::file;
    return t_input_kind::bytes;
}

t_input *ko_input_new(t_input_kind kind, int fd, bool echo) {
    t_input *in = static_cast<t_input *>(calloc(1, sizeof(t_input)));
    if (in == NULL)
        return NULL;
    in->kind = kind;
    in->fd = fd;
    in->echo = echo;
    in->peek[0] = -1;
    in->peek[1] = -1;
    return in;
}

// A command line that a script holds for its reader, not as a command: a comment, or a blank
// line between commands (only the space is blank; a tab makes a line a command). Typed lines
// and standard input keep them all, as commands.
bool ko_skipped(const t_input *in, const char *line) {
    if (line == NULL)
        return false;
    if (in->comments && line[0] == '#')
        return true;
    return in->blanks && line[strspn(line, " ")] == '\0';
}

// Command lines enter the history (and its file) here and nowhere else; an empty one does not.
// False when a Ctrl-C came while the history waited for its file: the line is dropped.
bool ko_input_remember(const char *line) {
    return line[0] == '\0' || ko_history_add(line);
}

// The next line of a pasted block, or NULL when none is left.
char *ko_next_pasted(t_input *in) {
    if (in->pasted == NULL)
        return NULL;
    const char *from = in->pasted + in->pasted_at;
    const char *nl = strchr(from, '\n');
    const size_t len = nl == NULL ? strlen(from) : static_cast<size_t>(nl - from);
    char *line = static_cast<char *>(malloc(len + 1));
    if (line != NULL) {
        memcpy(line, from, len);
        line[len] = '\0';
    } else {
        ko_malloc_failed();
    }
    if (nl == NULL) {
        free(in->pasted);
        in->pasted = NULL;
    } else {
        in->pasted_at += len + 1;
    }
    return line;
}

// Keeps what follows the first newline of line for the next calls and cuts it off. A pasted
// block that ends with a newline loses that one: the Enter that runs the block ends its last
// line, which would otherwise be followed by an empty one.
void ko_keep_pasted(t_input *in, char *line) {
    const size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[len - 1] = '\0';
    char *nl = strchr(line, '\n');
    if (nl == NULL)
        return;
    *nl = '\0';
    char *rest = ko_strdup(nl + 1);
    if (rest == NULL) {
        ko_malloc_failed();
        return;
    }
    free(in->pasted);
    in->pasted = rest;
    in->pasted_at = 0;
}

// A line from the terminal: the next of a pasted block, or one read by the editor. A read
// that fails is said once; the source has ended then.
char *ko_typed_line(t_input *in, const char *prompt, t_line_use use,
                    const volatile sig_atomic_t *watch) {
    if (in->failed)
        return NULL;
    // Ctrl-C came at the terminal: the lines of a pasted block not handed out yet are dropped.
    if (ko_signals_drop_pasted()) {
        free(in->pasted);
        in->pasted = NULL;
    }
    char *line = NULL;
    if (in->pasted != NULL) {
        line = ko_next_pasted(in);
        if (line == NULL)
            return ko_typed_line(in, prompt, use, watch);
        // Shown after its prompt, as if it had been typed.
        ko_input_show(prompt, line);
    } else {
        t_editor_end end = t_editor_end::end;
        line = ko_line_editor()->read(prompt, use == t_line_use::command, watch, &end);
        if (end == t_editor_end::failed) {
            ko_eprintf("tindrevel: read: %s\n", strerror(errno));
            in->failed = true;
            return NULL;
        }
        if (line == NULL)
            return NULL;
        ko_keep_pasted(in, line);
    }
    // A Ctrl-C while the history waited drops the line as one at the prompt does: nothing of
    // it runs, and a fresh prompt follows.
    if (use == t_line_use::command && !ko_input_remember(line)) {
        free(line);
        return ko_typed_line(in, prompt, use, watch);
    }
    return line;
}

// A line from a terminal without the line editor: the prompt, then the line as the shell's own
// reader takes it. The terminal echoes what is typed and does its own erasing; each line starts
// as the editor's would (the write-error cell cleared, the terminal's open file mended). A
// Ctrl-C abandons a command line for a fresh prompt (its handler wrote the newline) and a
// here-document line for good. Lines enter no history: without the editor, nothing recalls them.
bool ko_plain_line(t_input *in, const char *prompt, t_line_use use,
                   const volatile sig_atomic_t *watch, t_buf *line) {
    for (;;) {
        g_interrupts_at = ko_signals_interrupts();
        g_watch = watch;
        in->cancelled = false;
        ko_clear_write_error();
        ko_terminal_mend_file();
        ko_input_show(prompt, NULL);
        const bool got = ko_script_line(in, line);
        g_watch = NULL;
        // The end of input leaves the terminal on a fresh line, as the editor does.
        if (!got && !in->cancelled && !in->failed && use == t_line_use::command)
            ko_putchar_fd('\n', 1);
        if (!in->cancelled)
            return got;
        line->len = 0;
        if (use != t_line_use::command) {
            ko_putchar_fd('\n', 1);
            return false;
        }
    }
}

} // namespace

bool ko_input_cancelled(void) {
    return ko_signals_interrupts() != g_interrupts_at || (g_watch != NULL && *g_watch == -1);
}

void ko_input_show(const char *prompt, const char *line) {
    struct iovec parts[3] = {{const_cast<char *>(prompt), strlen(prompt)},
                             {const_cast<char *>(line), line == NULL ? 0 : strlen(line)},
                             {const_cast<char *>("\n"), 1}};
    ko_writev_all(1, parts, line == NULL ? 1 : 3);
}

t_input *ko_input_open(int fd, bool echo) {
    t_input *in = ko_input_new(ko_kind_of(fd), fd, echo);
    if (in != NULL && in->kind == t_input_kind::editor && ko_line_editor_load())
        ko_line_editor()->setup();
    return in;
}

t_input *ko_input_script(int fd) {
    t_input *in = ko_input_new(t_input_kind::own, fd, false);
    if (in == NULL) {
        close(fd);
        return NULL;
    }
    in->comments = true;
    in->blanks = true;
    return in;
}

t_input *ko_input_text(const char *text) {
    const size_t len = strlen(text);
    char *copy = static_cast<char *>(malloc(len + 1));
    t_input *in = copy == NULL ? NULL : ko_input_new(t_input_kind::text, -1, false);
    if (in == NULL) {
        free(copy);
        return NULL;
    }
    memcpy(copy, text, len + 1);
    in->block = copy;
    in->end = len;
    in->blanks = true;
    return in;
}

void ko_input_close(t_input *in) {
    if (in == NULL)
        return;
    ko_input_share(in);
    if (in->peek[0] != -1) {
        close(in->peek[0]);
        close(in->peek[1]);
    }
    if (in->kind == t_input_kind::own)
        close(in->fd);
    free(in->block);
    free(in->pasted);
    if (g_current == in)
        ko_input_use(NULL);
    free(in);
}

bool ko_input_interruptible(const t_input *in) {
    return in != NULL && in->kind == t_input_kind::editor;
}

// The signals room is told whether the commands are typed, for Ctrl-C between lines.
void ko_input_use(t_input *in) {
    g_current = in;
    ko_signals_typed(ko_input_interruptible(in));
}

t_input *ko_input_current(void) {
    if (g_current == NULL) {
        t_input *in = ko_input_open(0, true);
        if (in == NULL)
            ko_malloc_failed(); // the shell then ends as at the end of its input, but not as a
                                // success
        ko_input_use(in);
    }
    return g_current;
}

bool ko_input_line_into(t_input *in, const char *prompt, t_line_use use,
                        const volatile sig_atomic_t *watch, t_buf *line) {
    line->len = 0;
    if (in == NULL)
        return false;
    if (in->kind == t_input_kind::editor && ko_line_editor() == NULL)
        return ko_plain_line(in, prompt, use, watch, line);
    if (in->kind == t_input_kind::editor) {
        char *typed = ko_typed_line(in, prompt, use, watch);
        if (typed == NULL)
            return false;
        // The editor's own block becomes the buffer: nothing is copied.
        ko_buf_free(line);
        const size_t len = strlen(typed);
        *line = t_buf{typed, len, len + 1};
        return true;
    }
    // The prompt is out before the shell waits, so that whoever feeds the input line by line
    // and waits for it can go on. A here-document line is not shown; a command line is, after
    // its prompt, in one write with it when it is already there. At the end of input the
    // prompt stands alone.
    const bool command = use == t_line_use::command;
    const bool prompt_first = in->echo && (!command || !ko_script_ready(in));
    if (prompt_first)
        ko_input_show(prompt, NULL);
    bool got = ko_script_line(in, line);
    while (command && got && ko_skipped(in, line->data))
        got = ko_script_line(in, line);
    if (in->echo && command && !(prompt_first && !got))
        ko_input_show(prompt_first ? "" : prompt, got ? line->data : NULL);
    return got;
}

char *ko_input_line(t_input *in, const char *prompt, t_line_use use,
                    const volatile sig_atomic_t *watch) {
    t_buf line = {NULL, 0, 0};
    if (!ko_input_line_into(in, prompt, use, watch, &line)) {
        ko_buf_free(&line);
        return NULL;
    }
    return ko_buf_take(&line);
}

bool ko_input_failed(const t_input *in) {
    return in != NULL && in->failed;
}

void ko_input_share(t_input *in) {
    if (in == NULL)
        return;
    if (in->kind == t_input_kind::pipe) {
        ko_pipe_used(in);
        // The private pipe is made again for the next line: meanwhile its two descriptors
        // are the programs' to use, as they would be with the script on a file.
        if (in->peek[0] != -1) {
            close(in->peek[0]);
            close(in->peek[1]);
            in->peek[0] = -1;
            in->peek[1] = -1;
        }
    }
    if (in->kind != t_input_kind::file || in->pos == in->end)
        return;
    lseek(in->fd, -static_cast<off_t>(in->end - in->pos), SEEK_CUR);
    in->pos = 0;
    in->end = 0;
}
