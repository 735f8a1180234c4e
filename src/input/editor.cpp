// Lines from a terminal through Readline: command lines and here-document lines alike, so
// that whatever was typed or pasted reaches whoever asks next. A pasted block of several
// lines is handed out line by line, each shown after its own prompt.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include "history/history.h"
#include "input/input.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

// Readline's own (8.2): ends the chain of contexts of a pending key prefix. It has no public
// counterpart, and rl_callback_sigcleanup leaves the chain behind.
extern "C" void _rl_keyseq_chain_dispose(void);
// Readline's own (8.2): the argument of a command waiting for its next key (quoted insert),
// which rl_callback_sigcleanup forgets without releasing.
extern "C" void *_rl_callback_data;
extern "C" void _rl_callback_data_dispose(void *data);
// Readline's own (8.2): whether keys it pushed back (the rest of a key sequence it did not
// take) wait in its own buffer.
extern "C" int _rl_pushed_input_available(void);
// Readline's own (8.2): ends the innermost keyboard macro being executed.
extern "C" void _rl_pop_executing_macro(void);
// Readline's own (8.2): history lines edited and left are put back as they were (their undo
// lists released), and the line that was being typed when the history was entered is let go.
extern "C" void _rl_revert_all_lines(void);
extern "C" void _rl_free_saved_history_line(void);

namespace {

// 1 while Readline edits a command line: Ctrl-C then abandons it.
volatile sig_atomic_t g_editing = 0;

// Set by the handlers, acted on by the editing loop outside them: Ctrl-C abandons the line,
// Ctrl-\ asks for the line to be drawn again, a resize for the window's new size.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_redraw = 0;
volatile sig_atomic_t g_resized = 0;

// While a typed here-document line is read: the flag that Ctrl-C sets to -1 to abandon it.
const volatile sig_atomic_t *g_watch = NULL;

// 1 while the completion listing waits for an answer (ko_editor_show_matches).
volatile sig_atomic_t g_asking = 0;
constexpr unsigned char kAbortKey = 7; // Ctrl-G
constexpr unsigned char kEscape = 0x1b;

// The line Readline handed over, and whether it did (NULL then means end of input).
char *g_line = NULL;
bool g_taken = false;

// The error of a read of the terminal that failed, 0 while none did.
int g_read_error = 0;

void ko_editor_resized(int num) {
    (void)num;
    g_resized = 1;
}

// Whether Ctrl-C came for the line being read.
bool ko_editor_cancelled(void) {
    return g_interrupted || (g_watch != NULL && *g_watch == -1);
}

// Command lines enter the history (and its file) here and nowhere else; an empty one does not.
void ko_input_remember(const char *line) {
    if (line[0] != '\0')
        ko_history_add(line);
}

// Keys read ahead while an incremental search runs, handed out before the terminal's.
unsigned char g_ahead[256];
size_t g_ahead_pos = 0;
size_t g_ahead_end = 0;

// ESC while an incremental search runs: driven through its callbacks, Readline 8.2 crashes
// when a search is ended by ESC with more keys already waiting (it takes them for a key
// sequence to act on). What waits is taken off the terminal and kept here, so that the
// search ends on ESC alone; an arrow's or a Meta key's rest after the ESC is dropped, the
// other keys follow as typed.
void ko_editor_hold_ahead(int fd) {
    g_ahead_pos = 0;
    g_ahead_end = 0;
    struct pollfd look = {fd, POLLIN, 0};
    while (g_ahead_end < sizeof g_ahead && poll(&look, 1, 0) > 0) {
        const ssize_t got = read(fd, g_ahead + g_ahead_end, sizeof g_ahead - g_ahead_end);
        if (got <= 0)
            break;
        g_ahead_end += static_cast<size_t>(got);
    }
    if (g_ahead_end == 0)
        return;
    if (g_ahead[0] == '[' || g_ahead[0] == 'O') {
        size_t end = 1;
        while (g_ahead[0] == '[' && end < g_ahead_end &&
               (g_ahead[end] < 0x40 || g_ahead[end] > 0x7e))
            ++end;
        g_ahead_pos = end < g_ahead_end ? end + 1 : g_ahead_end;
    } else {
        g_ahead_pos = 1;
    }
}

// Readline's byte reader. The loop below only asks for a key once one is waiting, but a
// command may want more bytes (the rest of a paste, of a key sequence): if Ctrl-C comes while
// it waits for them, it gets end of input, and the loop then throws away whatever came of it.
//
// While the completion listing asks its questions, the answer to anything that would abort
// (Ctrl-C, Ctrl-G, end of input) is "q", which ends the listing: Readline's own abort would
// jump over the shell's frames.
int ko_editor_getc(FILE *stream) {
    const int fd = fileno(stream);
    bool reclaimed = false;
    for (;;) {
        if (ko_editor_cancelled())
            return g_asking ? 'q' : EOF;
        unsigned char byte;
        ssize_t got = 1;
        if (g_ahead_pos < g_ahead_end)
            byte = g_ahead[g_ahead_pos++];
        else
            got = read(fd, &byte, 1);
        if (got == 1 && byte == kEscape && RL_ISSTATE(RL_STATE_ISEARCH))
            ko_editor_hold_ahead(fd);
        if (got == 1)
            return g_asking && byte == kAbortKey ? 'q' : byte;
        if (got == 0)
            return g_asking ? 'q' : EOF;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1)
                continue;
        }
        // A read error is not the end of input. EIO comes when the terminal's foreground is
        // another group's: once taken back, the read is tried again.
        if (errno == EIO && !reclaimed && ko_terminal_reclaim(fd)) {
            reclaimed = true;
            continue;
        }
        g_read_error = errno;
        return EOF;
    }
}

// Readline asks nothing and never pages while it is driven through its callbacks, so a long
// list of completions would scroll past at once; the question and the pager are brought back
// here, with the callback state set aside while the listing runs. Ctrl-C answers "no".
void ko_editor_show_matches(char **matches, int count, int longest) {
    g_asking = 1;
    bool show = true;
    if (rl_completion_query_items > 0 && count >= rl_completion_query_items) {
        rl_crlf();
        fprintf(rl_outstream, "Display all %d possibilities? (y or n)", count);
        fflush(rl_outstream);
        for (;;) {
            const int key = rl_read_key();
            if (key == 'y' || key == 'Y' || key == ' ')
                break;
            if (key == 'n' || key == 'N' || key == 'q' || key == 0x7f) {
                show = false;
                break;
            }
            rl_ding();
        }
    }
    if (show) {
        const bool callback = RL_ISSTATE(RL_STATE_CALLBACK);
        RL_UNSETSTATE(RL_STATE_CALLBACK);
        rl_display_match_list(matches, count, longest);
        if (callback)
            RL_SETSTATE(RL_STATE_CALLBACK);
    } else {
        rl_crlf();
    }
    g_asking = 0;
    if (ko_editor_cancelled())
        return;
    rl_forced_update_display();
}

// Keys Readline holds itself: pushed back, or the rest of a keyboard macro. Once a line is
// taken or abandoned they are dropped: Readline would go on acting on them with no line
// handler, and the line they make would be lost (and leak).
void ko_editor_drop_pending(void) {
    for (int i = 0; i < 64 && RL_ISSTATE(RL_STATE_MACROINPUT); ++i)
        _rl_pop_executing_macro();
    rl_clear_pending_input();
    for (int i = 0; i < 4096 && _rl_pushed_input_available(); ++i)
        rl_read_key();
}

// Readline's callback for an accepted line (NULL at end of input). Taking the handler away
// here keeps Readline from showing the prompt again for a line nobody has asked for yet.
void ko_editor_take(char *line) {
    g_line = line;
    g_taken = true;
    rl_callback_handler_remove();
    ko_editor_drop_pending();
}

// Ctrl-C: whatever Readline was in the middle of (a search, a numeric argument, a key prefix,
// a quoted insert, vi command mode, half a character) is ended, the text is thrown away, "^C"
// and a newline are shown, and the terminal is given back. The next install starts afresh.
void ko_editor_abandon(void) {
    // Readline ends one mode per call (a search that was ending on a key prefix is in two),
    // and leaves the chain of a pending key prefix in place: a later prefix would build on it
    // and crash. The chain goes, and the keymap is the editing mode's own again.
    rl_callback_sigcleanup();
    rl_callback_sigcleanup();
    _rl_keyseq_chain_dispose();
    if (_rl_callback_data != NULL) {
        _rl_callback_data_dispose(_rl_callback_data);
        _rl_callback_data = NULL;
    }
    RL_UNSETSTATE(RL_STATE_MULTIKEY);
    rl_set_keymap(rl_get_keymap_by_name(rl_get_keymap_name_from_edit_mode()));
    // A mode that showed a message in the prompt's place (a search, a numeric argument) has
    // the prompt put aside: it is put back, or the next message would lose it.
    rl_clear_message();
    rl_free_line_state();
    // Nothing typed before Ctrl-C stays, in history lines either.
    _rl_revert_all_lines();
    _rl_free_saved_history_line();
    rl_echo_signal_char(SIGINT);
    rl_replace_line("", 1);
    rl_mark = 0;
    rl_callback_handler_remove();
    rl_cleanup_after_signal();
    using_history();
    g_ahead_pos = 0; // keys typed before Ctrl-C are gone, as the terminal's own are
    g_ahead_end = 0;
    ko_editor_drop_pending();
    ko_putchar_fd('\n', 1);
    g_interrupted = 0;
}

// Ctrl-\ wrote its bytes where the cursor stood: the line is drawn again from the start of
// the screen line, where it stands.
void ko_editor_redraw(void) {
    g_redraw = 0;
    ko_putchar_fd('\r', 1);
    rl_on_new_line();
    rl_redisplay();
}

// Waits until the terminal has a byte or a handler asked for something. The signals are held
// off from the look at the flags to the wait, so that none comes unseen in between.
bool ko_editor_wait(int fd) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    sigaddset(&block, SIGWINCH);
    sigprocmask(SIG_BLOCK, &block, &old);
    bool ready = g_ahead_pos < g_ahead_end;
    if (!ready && !ko_editor_cancelled() && !g_redraw && !g_resized) {
        struct pollfd look = {fd, POLLIN, 0};
        ready = ppoll(&look, 1, NULL, &old) > 0;
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
    return ready;
}

// One line through Readline's callback interface, driven by the shell's own loop so that a
// signal is acted on here, between keys, with Readline in a known state. NULL at end of input
// and when Ctrl-C abandoned a here-document line (*watch is then -1).
char *ko_editor_read(const char *prompt, bool command) {
    const int fd = fileno(rl_instream != NULL ? rl_instream : stdin);
    g_taken = false;
    g_line = NULL;
    rl_callback_handler_install(prompt, ko_editor_take);
    for (;;) {
        if (ko_editor_cancelled()) {
            free(g_line);
            g_line = NULL;
            g_taken = false;
            ko_editor_abandon();
            if (!command)
                return NULL;
            rl_callback_handler_install(prompt, ko_editor_take);
            continue;
        }
        if (g_taken)
            return g_line;
        if (g_resized) {
            g_resized = 0;
            rl_resize_terminal();
        }
        if (g_redraw)
            ko_editor_redraw();
        if (ko_editor_wait(fd))
            rl_callback_read_char();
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
    char *rest = strdup(nl + 1);
    if (rest == NULL) {
        ko_malloc_failed();
        return;
    }
    free(in->pasted);
    in->pasted = rest;
    in->pasted_at = 0;
}

} // namespace

void ko_editor_setup(void) {
    rl_getc_function = ko_editor_getc;
    // The shell's own handlers stay in place while a line is edited; the loop above does
    // what Readline's would have done, at a point where it is safe.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_completion_display_matches_hook = ko_editor_show_matches;
    // Driven through its callbacks, Readline 8.2 crashes when an incremental search is ended
    // by C-x, the start of a two-key command, and a second key follows (C-r C-x e). C-x
    // ends a search here as ESC does, without acting as a prefix.
    rl_variable_bind("isearch-terminators", "\"\\e\\C-j\\C-x\"");
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = ko_editor_resized;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, NULL);
}

void ko_input_interrupt(void) {
    g_interrupted = 1;
}

void ko_input_redraw(void) {
    g_redraw = 1;
}

int ko_input_editing(void) {
    return g_editing;
}

char *ko_editor_line(t_input *in, const char *prompt, t_line_use use,
                     const volatile sig_atomic_t *watch) {
    char *line = NULL;
    if (in->failed)
        return NULL;
    if (in->pasted != NULL) {
        line = ko_next_pasted(in);
        if (line == NULL)
            return ko_editor_line(in, prompt, use, watch);
        // Shown after its prompt, as if it had been typed.
        ko_input_show(prompt, line);
    } else {
        // Readline follows the window's size only while it reads; a resize while a program
        // ran is taken in here (once Readline has set itself up on the first prompt).
        if (rl_instream != NULL)
            rl_reset_screen_size();
        g_watch = watch;
        g_interrupted = 0;
        g_redraw = 0;
        g_editing = use == t_line_use::command;
        line = ko_editor_read(prompt, use == t_line_use::command);
        if (g_read_error != 0) {
            // What Readline made of the end it was given is not a line anyone typed.
            free(line);
            ko_eprintf("tindrevel: read: %s\n", strerror(g_read_error));
            in->failed = true;
            line = NULL;
        }
        g_editing = 0;
        g_watch = NULL;
        // A Ctrl-C that came once the line was taken has nothing left to abandon.
        g_interrupted = 0;
        g_redraw = 0;
        if (line == NULL)
            return NULL;
        ko_keep_pasted(in, line);
    }
    if (use == t_line_use::command)
        ko_input_remember(line);
    return line;
}
