// Lines from a terminal through Readline: command lines and here-document lines alike, so
// that whatever was typed or pasted reaches whoever asks next. A pasted block of several
// lines is handed out line by line, each shown after its own prompt.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/uio.h>
#include <unistd.h>

#include "history/history.h"
#include "input/input.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

volatile sig_atomic_t g_editing = 0;

// Set by the SIGINT handler while a command line is edited: the line is to be abandoned and a
// fresh prompt shown. Readline may only be touched outside the handler, so that is done from
// rl_signal_event_hook, which the byte reader calls once the handler has run.
volatile sig_atomic_t g_interrupted = 0;

// Abandons the edited line and shows an empty prompt on a new line, when Ctrl-C asked for it.
int ko_editor_signal_event(void) {
    if (!g_interrupted || !g_editing)
        return 0;
    g_interrupted = 0;
    rl_replace_line("", 0);
    rl_on_new_line();
    ko_putchar_fd('\n', 1);
    rl_redisplay();
    return 0;
}

// What Readline itself does after an interrupted read: give the application its turn.
void ko_editor_after_signal(void) {
    rl_check_signals();
    if (rl_signal_event_hook != NULL)
        (*rl_signal_event_hook)();
}

// While a here-document line is read: the slot that Ctrl-C empties to abandon it.
const volatile sig_atomic_t *g_watch = NULL;

// Command lines enter the history (and its file) here and nowhere else; an empty one does not.
void ko_input_remember(const char *line) {
    if (line[0] != '\0')
        ko_history_add(line);
}

// Readline's byte reader, with one difference: once Ctrl-C has abandoned the here-document
// being read, the line is ended at once instead of waiting for the next key.
int ko_editor_getc(FILE *stream) {
    const int fd = fileno(stream);
    for (;;) {
        // A signal that came while Readline was busy elsewhere, or before it had set itself
        // up, is acted on before waiting.
        ko_editor_after_signal();
        if (g_watch != NULL && *g_watch == -1) {
            rl_replace_line("", 0);
            return '\n';
        }
        unsigned char byte;
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1)
            return byte;
        if (got == 0)
            return EOF;
        if (errno == EINTR) {
            // Readline's own handler only noted the signal: act on it now, which runs the
            // shell's handler too, then the shell's own work for it.
            ko_editor_after_signal();
            continue;
        }
        if (errno == EAGAIN) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
                continue;
        }
        return EOF;
    }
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
        ko_eprintf("tindrevel: malloc failed\n");
    }
    if (nl == NULL) {
        free(in->pasted);
        in->pasted = NULL;
    } else {
        in->pasted_at += len + 1;
    }
    return line;
}

// Keeps what follows the first newline of line for the next calls and cuts it off.
void ko_keep_pasted(t_input *in, char *line) {
    char *nl = strchr(line, '\n');
    if (nl == NULL)
        return;
    *nl = '\0';
    char *rest = strdup(nl + 1);
    if (rest == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        return;
    }
    free(in->pasted);
    in->pasted = rest;
    in->pasted_at = 0;
}

// Shows a line taken from a pasted block after its prompt, as if it had been typed.
void ko_show_pasted(const char *prompt, const char *line) {
    struct iovec parts[3] = {{const_cast<char *>(prompt), strlen(prompt)},
                             {const_cast<char *>(line), strlen(line)},
                             {const_cast<char *>("\n"), 1}};
    while (writev(1, parts, 3) < 0 && errno == EINTR) {
    }
}

} // namespace

void ko_editor_setup(void) {
    rl_getc_function = ko_editor_getc;
    rl_signal_event_hook = ko_editor_signal_event;
}

void ko_input_interrupt(void) {
    g_interrupted = 1;
}

int ko_input_editing(void) {
    return g_editing;
}

char *ko_editor_line(t_input *in, const char *prompt, t_line_use use,
                     const volatile sig_atomic_t *watch) {
    char *line = NULL;
    if (in->pasted != NULL) {
        line = ko_next_pasted(in);
        if (line == NULL)
            return ko_editor_line(in, prompt, use, watch);
        ko_show_pasted(prompt, line);
    } else {
        // Readline follows the window's size only while it reads; a resize while a program
        // ran is taken in here (once Readline has set itself up on the first prompt).
        if (rl_instream != NULL)
            rl_reset_screen_size();
        g_watch = watch;
        g_editing = use == t_line_use::command;
        line = readline(prompt);
        g_editing = 0;
        g_watch = NULL;
        // A Ctrl-C that came once the line was taken has nothing left to abandon.
        g_interrupted = 0;
        if (line == NULL)
            return NULL;
        ko_keep_pasted(in, line);
    }
    if (use == t_line_use::command)
        ko_input_remember(line);
    return line;
}
