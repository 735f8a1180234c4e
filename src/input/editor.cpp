// Lines from a terminal through Readline's own readline(), with Readline's own signal care on:
// while it reads, it puts the terminal back before a signal's handler runs and sets it up
// again afterwards (SIGINT, SIGTERM, SIGHUP, SIGTSTP and the rest), and it follows resizes,
// its completion question and pager included. The shell's part is the byte reader below: it
// waits for a key, acts once a handler asked for something, and once the line is abandoned
// (Ctrl-C) or the terminal cannot be read, answers its reads with failed reads, which end
// whatever Readline was doing by its own ways (a numeric argument, a key prefix, a search, a vi
// motion) and never run a binding of the user's; a bracketed paste, the completion question and
// a vi count get answers that no keymap sees either (ko_editor_ending_key). Once readline()
// has returned, nothing of the abandoned line stays for the next: no key held back, no rest of
// a macro, no message or saved prompt.
#include "input/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <poll.h>
#include <readline/readline.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input/terminal.h"
#include "output/output.h"
#include "signals/signals.h"
#include "support/strings/strings.h"

namespace {

// How many of the Ctrl-C the signals room counted were acted on.
unsigned long g_interrupts_seen = 0;

// While a here-document line is read: the flag that Ctrl-C sets to -1 to abandon it.
const volatile sig_atomic_t *g_watch = NULL;

// Readline writes through a stream of the shell's own onto standard output, so that the last
// byte it wrote is known: whether an abandoned line left the cursor at the start of a row.
FILE *g_out = NULL;
char g_last_out = '\n';
// The last byte Readline wrote before it was told to return an abandoned line.
char g_row_end = '\n';
// A resize came while a completion was shown: Readline drew the prompt and the line again on
// the row it was on (the pager's, which its answer then clears).
bool g_redrawn_in_completion = false;

ssize_t ko_editor_out(void *cookie, const char *bytes, size_t size) {
    (void)cookie;
    if (size == 0)
        return 0;
    g_last_out = bytes[size - 1];
    return ko_write_all(1, bytes, size) == 0 ? static_cast<ssize_t>(size) : -1;
}

// The terminal opened once more, as the shell's own open file of it, with reads that never
// wait: the byte reader reads what is queued, one read per byte, and only when nothing is
// waits in ppoll, where a signal ends the wait, and reads again. A blocking read could wait
// after all: a Ctrl-C between the wait and the read empties the terminal's input, and its
// signal has then come and gone before the read began. -1 when the terminal
// could not be opened again (as another user than its owner): the reader then reads the
// descriptor Readline was given.
int g_keys = -1;

int g_error = 0; // the errno of a read of the terminal that failed for good
// A byte read as a Ctrl-C came, kept for the line after the one the Ctrl-C abandons.
constexpr int kNoCarried = -1;
int g_carried = kNoCarried;
bool g_ended = false; // the terminal gave end of input
// Readline is back from a signal it acted on (set as it sets the terminal up again).
bool g_resumed = false;
// The shell's SIGQUIT handler is back in Readline's place since Readline last set its own:
// Ctrl-\ is the shell's (five bytes, then the line drawn again), not a signal for Readline
// to echo and pass on.
bool g_quit_ours = false;

// Whether a bracketed paste was begun and not ended in the bytes handed to Readline: how much
// of each marker the latest bytes make.
constexpr char kPasteStart[] = "\x1b[200~";
constexpr char kPasteEnd[] = "\x1b[201~";
constexpr size_t kMarkerLength = sizeof kPasteEnd - 1;
size_t g_start_seen = 0;
size_t g_end_seen = 0;
bool g_paste_open = false;

// While the line is abandoned, Readline draws nothing, rings no bell, and puts back every
// history line that was edited; what it had is restored once readline() has returned.
bool g_hushed = false;
rl_voidfunc_t *g_drawer = NULL;
char g_bell[16];
char g_revert[8];
// Bytes handed out for this line (a paste's end marker, the answer to the completion question,
// a vi count made too large); past the bound, Readline gets read errors only.
unsigned g_fed = 0;
constexpr unsigned kMostEndingKeys = 32;
// The value of rl_editing_mode in vi mode.
constexpr int kViMode = 0;

size_t ko_marker_step(const char *marker, size_t seen, unsigned char byte) {
    if (byte == static_cast<unsigned char>(marker[seen]))
        return seen + 1;
    return byte == static_cast<unsigned char>(marker[0]) ? 1 : 0;
}

void ko_editor_track(unsigned char byte) {
    g_start_seen = ko_marker_step(kPasteStart, g_start_seen, byte);
    g_end_seen = ko_marker_step(kPasteEnd, g_end_seen, byte);
    if (g_start_seen == kMarkerLength) {
        g_paste_open = true;
        g_start_seen = 0;
    }
    if (g_end_seen == kMarkerLength) {
        g_paste_open = false;
        g_end_seen = 0;
    }
}

bool ko_editor_cancelled(void) {
    return ko_signals_interrupts() != g_interrupts_seen || (g_watch != NULL && *g_watch == -1);
}

// Whether Readline must be led out of what it is doing: Ctrl-C, a read error, end of input.
bool ko_editor_ending(void) {
    return ko_editor_cancelled() || g_error != 0 || g_ended;
}

void ko_editor_draw_nothing(void) {}

// Sets one of Readline's variables, keeping its value in saved ("" when it is not kept).
void ko_editor_swap(const char *name, const char *value, char *saved, size_t size) {
    const char *was = rl_variable_value(name);
    saved[0] = '\0';
    if (was == NULL || strlen(was) >= size)
        return;
    memcpy(saved, was, strlen(was) + 1);
    rl_variable_bind(name, value);
}

void ko_editor_hush(void) {
    g_hushed = true;
    g_drawer = rl_redisplay_function;
    rl_redisplay_function = ko_editor_draw_nothing;
    ko_editor_swap("bell-style", "none", g_bell, sizeof g_bell);
    ko_editor_swap("revert-all-at-newline", "on", g_revert, sizeof g_revert);
}

void ko_editor_unhush(void) {
    if (!g_hushed)
        return;
    g_hushed = false;
    rl_redisplay_function = g_drawer;
    if (g_bell[0] != '\0')
        rl_variable_bind("bell-style", g_bell);
    if (g_revert[0] != '\0')
        rl_variable_bind("revert-all-at-newline", g_revert);
}

// What the reader answers once the line is abandoned or the terminal is done: a failed read
// (READERR), which ends any mode of Readline's by its own way and is never looked up in a
// keymap, so no binding of the user's runs. Three places take something else that no keymap
// sees either (below): a bracketed paste, whose reader leaves its text unterminated on a
// failed read, gets the rest of its end marker; the completion question "n"; a vi count
// nines. At the top of a command, the terminal's end of input (not a Ctrl-C, not a failure)
// is given as Readline's own reader gives it.
int ko_editor_ending_key(void) {
    if (RL_ISSTATE(RL_STATE_READCMD)) {
        if (g_out != NULL)
            fflush(g_out);
        g_row_end = g_last_out;
    }
    if (!g_hushed && !g_ended) {
        // A Ctrl-C that came while Readline's handler was not in place yet has not been
        // echoed by Readline.
        if (ko_editor_cancelled() && !ko_signals_echoed())
            rl_echo_signal_char(SIGINT);
        ko_editor_hush();
    }
    if (RL_ISSTATE(RL_STATE_READCMD))
        return g_ended && g_error == 0 && !ko_editor_cancelled() ? EOF : READERR;
    if (g_fed >= kMostEndingKeys)
        return READERR;
    ++g_fed;
    // Inside a paste, whatever command it came in, the paste is read to its end first.
    if (g_paste_open && RL_ISSTATE(RL_STATE_MOREINPUT)) {
        const int key = static_cast<unsigned char>(kPasteEnd[g_end_seen]);
        ko_editor_track(static_cast<unsigned char>(key));
        return key;
    }
    // At the completion question and its pager, a failed read aborts out of Readline 8.2's
    // completion, which leaves its copy of the line unreleased; the answer "n" ends them with
    // nothing kept. That answer is read as an answer only, never looked up in a keymap.
    if (RL_ISSTATE(RL_STATE_COMPLETING))
        return 'n';
    // A count inside a vi motion (d2) keeps a failed read as the byte 0xFE and then runs it as
    // the motion, which where Meta is converted may delete a character into the kill ring.
    // Nines make the count too large instead, which ends the count alone, and the motion then
    // ends on the failed read. A digit there is taken as a digit, never looked up as a key's
    // binding; a count of vi mode's that is no motion's ends the same way.
    if (rl_editing_mode == kViMode && RL_ISSTATE(RL_STATE_NUMERICARG))
        return '9';
    return READERR;
}

// Display columns of a text as Readline shows it (a control character as ^X, a byte that is
// no character as \ooo).
size_t ko_columns(const char *text) {
    size_t cols = 0;
    mbstate_t state{};
    const char *end = text + strlen(text);
    for (const char *at = text; at < end;) {
        wchar_t wc = 0;
        const size_t n = mbrtowc(&wc, at, static_cast<size_t>(end - at), &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            state = mbstate_t{};
            cols += 4;
            ++at;
            continue;
        }
        const int width = wcwidth(wc);
        cols += width < 0 ? 2 : static_cast<size_t>(width);
        at += n;
    }
    return cols;
}

// Ctrl-\ wrote its bytes where the cursor stood. A line on one screen row is drawn again from
// the start of that row; a longer one is cleared row by row from its first, where Readline
// knows it stands, and drawn again there.
void ko_editor_show_again(void) {
    ko_signals_redraw_done();
    int rows = 0;
    int cols = 0;
    rl_get_screen_size(&rows, &cols);
    const char *prompt = rl_display_prompt != NULL ? rl_display_prompt : "";
    if (cols > 0 && ko_columns(prompt) + ko_columns(rl_line_buffer) >= static_cast<size_t>(cols)) {
        rl_clear_visible_line();
        rl_forced_update_display();
        return;
    }
    ko_putchar_fd('\r', 1);
    rl_on_new_line();
    rl_redisplay();
}

// Readline sets the terminal up at the start of each line, and again when it is back from a
// signal it acted on, whoever asked it to act: that is where the byte reader learns of it.
void ko_editor_prep(int meta) {
    ko_signals_readline_passes(false);
    rl_prep_terminal(meta);
    if (RL_ISSTATE(RL_STATE_SIGHANDLER))
        g_resumed = true;
}

// Back from a signal Readline acted on, its handlers are set again, the SIGQUIT one among them;
// back from a stop (the only such signal after which the line goes on, but for Ctrl-\, which
// draws the line again itself), the prompt and the line are drawn again on a fresh line.
void ko_editor_resume(void) {
    g_resumed = false;
    g_quit_ours = false;
    if (!ko_signals_redraw_asked()) {
        rl_crlf();
        rl_forced_update_display();
    }
}

void ko_editor_keep_quit(void) {
    if (g_quit_ours)
        return;
    g_quit_ours = true;
    ko_signals_take_quit();
}

// The signals Readline or the shell act on while a line is read.
constexpr int kSignals[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGALRM,
                            SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH};

// Whether a handler asked for something to be done before a key is read: a signal Readline
// caught, the line's end, Ctrl-\'s bytes to draw over.
bool ko_editor_signalled(void) {
    return rl_pending_signal() != 0 || ko_editor_ending() || ko_signals_redraw_asked();
}

// Waits until fd has a byte or a signal came, with the signals held off from the look at
// what the handlers asked for to the wait, so that none comes unseen between the two (ppoll
// lets them through while it waits, and a signal that came before then ends the wait at
// once). The shell's own mask, as it was given, keeps holding off what it held off.
void ko_editor_wait(int fd) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (const int sig : kSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    if (!ko_editor_signalled()) {
        struct pollfd look = {fd, POLLIN, 0};
        ppoll(&look, 1, NULL, &old);
    }
    const int err = errno;
    sigprocmask(SIG_SETMASK, &old, NULL);
    errno = err;
}

// One byte of the terminal into *byte: the read's result, or -2 when the reader must look
// again first. The terminal's own open file never waits, so a byte already queued costs one
// read, and only when none is queued does the reader wait (ko_editor_wait); without that file
// (another user's terminal) the reader waits first, and reads the descriptor Readline was
// given once it has a byte.
ssize_t ko_editor_read_byte(int fd, unsigned char *byte) {
    if (fd == g_keys) {
        const ssize_t got = read(fd, byte, 1);
        if (got != -1 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return got;
        ko_editor_wait(fd);
        return -2;
    }
    ko_editor_wait(fd);
    if (ko_editor_signalled())
        return -2;
    return read(fd, byte, 1);
}

// The terminal that fd is, opened once more without waits (see g_keys), or -1.
int ko_editor_open_keys(int fd) {
    char path[256];
    if (ttyname_r(fd, path, sizeof path) != 0)
        return -1;
    const int keys = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (keys == -1)
        return -1;
    struct stat opened {};
    struct stat given {};
    if (fstat(keys, &opened) != 0 || fstat(fd, &given) != 0 || opened.st_rdev != given.st_rdev) {
        close(keys);
        return -1;
    }
    return keys;
}

// Readline's byte reader.
int ko_editor_getc(FILE *stream) {
    // At the top of a command no completion and no count is under way: a mode that Readline
    // left by a jump (its abort) without clearing its state flag has ended, and the answers
    // above must not take it for a mode still running.
    if (RL_ISSTATE(RL_STATE_READCMD))
        RL_UNSETSTATE(RL_STATE_COMPLETING | RL_STATE_NUMERICARG);
    const int fd = g_keys != -1 ? g_keys : fileno(stream);
    for (;;) {
        if (rl_pending_signal() == SIGWINCH && RL_ISSTATE(RL_STATE_COMPLETING))
            g_redrawn_in_completion = true;
        // Readline acts on a signal it caught (its care of the terminal, then the shell's
        // handler); it also acts on one by itself between keys (after a key, after a drawing).
        rl_check_signals();
        if (ko_editor_ending())
            return ko_editor_ending_key();
        if (g_resumed)
            ko_editor_resume();
        if (ko_signals_redraw_asked())
            ko_editor_show_again();
        ko_editor_keep_quit();
        if (g_carried != kNoCarried) {
            const int key = g_carried;
            g_carried = kNoCarried;
            ko_editor_track(static_cast<unsigned char>(key));
            return key;
        }
        unsigned char byte;
        const ssize_t got = ko_editor_read_byte(fd, &byte);
        if (got == -2)
            continue;
        // The terminal sends the signal of a Ctrl-C and drops the keys typed before it in one
        // step that no read overlaps, so a byte read while no Ctrl-C has been seen was typed
        // before any. One seen as soon as the read returned came during the read: its byte
        // was then in all likelihood typed after the Ctrl-C (a read that took it before the
        // drop ends before the signal is sent), and begins the next line.
        if (got == 1 && (rl_pending_signal() == SIGINT || ko_editor_cancelled())) {
            g_carried = byte;
            continue;
        }
        if (got == 1) {
            ko_editor_track(byte);
            return byte;
        }
        if (got == 0) {
            g_ended = true;
            continue;
        }
        if (errno == EINTR || (fd == g_keys && (errno == EAGAIN || errno == EWOULDBLOCK)))
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && ko_block_again(fd))
            continue;
        // A program left the terminal's foreground elsewhere: taken back, and read again.
        if (errno == EIO && ko_terminal_reclaim(fd))
            continue;
        g_error = errno;
    }
}

// What Readline still holds once a line was taken or abandoned is dropped: keys pushed back,
// a key waiting to be read again, the rest of a keyboard macro. They are read and thrown away
// until Readline asks the reader for a key, which then answers kNothingHeld (no key has that
// value). Then the state of the line that was left (a macro being defined, a numeric argument,
// a message, and a prompt that a mode saved and did not restore, as a search or an argument
// ended by a failed read leaves it) goes too.
bool g_dropping = false;
constexpr int kNothingHeld = -100;
constexpr int kMostHeld = 1 << 20;

void ko_editor_drop_held(void) {
    const bool hushed = g_hushed;
    if (!hushed)
        ko_editor_hush();
    g_dropping = true;
    for (int i = 0; i < kMostHeld && rl_read_key() != kNothingHeld; ++i) {
    }
    rl_clear_pending_input();
    g_dropping = false;
    rl_free_line_state();
    rl_restore_prompt();
    if (!hushed)
        ko_editor_unhush();
}

int ko_editor_byte(FILE *stream) {
    return g_dropping ? kNothingHeld : ko_editor_getc(stream);
}

// The cursor goes to a fresh row below the abandoned line's "^C", unless Readline took it
// there itself (a completion question answered). A row Readline cleared (the completion
// pager's) shows the "^C" again, after the prompt and the line when Readline had drawn them
// there after a resize: the row then stays as it was drawn.
void ko_editor_leave_row(const char *prompt) {
    if (g_out != NULL)
        fflush(g_out);
    if (g_out != NULL && g_row_end == '\n')
        return;
    if (g_out != NULL && g_row_end == '\r') {
        // The prompt as readline() was given it: the drop of what the line left may have
        // restored a saved one over it.
        if (g_redrawn_in_completion && rl_set_prompt(prompt) == 0)
            rl_forced_update_display();
        rl_echo_signal_char(SIGINT);
        fflush(g_out);
    }
    ko_putchar_fd('\n', 1);
}

// Readline ends a line given up at end of input with a newline of its own when bracketed
// paste is on; an abandoned line gets the shell's own instead (ko_editor_leave_row), the same
// for every terminal.
//
// Readline also puts the terminal back here when it takes care of a signal, before it passes
// the signal on to the shell's handler: the signals room learns from it that a SIGINT then
// was echoed by Readline.
void ko_editor_deprep(void) {
    ko_signals_readline_passes(RL_ISSTATE(RL_STATE_SIGHANDLER) != 0);
    if (ko_editor_cancelled())
        rl_eof_found = 0;
    rl_deprep_terminal();
}

void ko_editor_reset(void) {
    ko_signals_redraw_done();
    g_error = 0;
    g_ended = false;
    ko_signals_echo_reset();
    g_resumed = false;
    g_row_end = '\n';
    g_redrawn_in_completion = false;
    g_fed = 0;
    g_quit_ours = false;
    g_start_seen = 0;
    g_end_seen = 0;
    g_paste_open = false;
}

} // namespace

void ko_editor_setup(void) {
    if (g_out == NULL) {
        const cookie_io_functions_t out = {NULL, ko_editor_out, NULL, NULL};
        g_out = fopencookie(NULL, "w", out);
        if (g_out != NULL)
            rl_outstream = g_out;
    }
    if (g_keys == -1)
        g_keys = ko_editor_open_keys(0);
    rl_getc_function = ko_editor_byte;
    rl_prep_term_function = ko_editor_prep;
    rl_deprep_term_function = ko_editor_deprep;
    rl_catch_signals = 1;
    rl_catch_sigwinch = 1;
}

bool ko_editor_interrupted(void) {
    return ko_signals_interrupts() != g_interrupts_seen;
}

char *ko_editor_read(const char *prompt, bool command, const volatile sig_atomic_t *watch,
                     t_editor_end *end) {
    // A Ctrl-C that came while a program ran or between lines gave up only the write it met:
    // what Readline writes for this line is written whole.
    ko_clear_write_error();
    // The programs of the last line get the terminal's open file back as it should be for
    // the next ones.
    ko_terminal_mend_file();
    // A Ctrl-C since the last line ends what Readline kept for the lines after it.
    if (ko_signals_interrupts() != g_interrupts_seen) {
        ko_editor_drop_held();
        g_interrupts_seen = ko_signals_interrupts();
    }
    // Readline follows the window's size only while it reads; a resize while a program ran
    // is taken in here (once Readline has set itself up on the first prompt).
    if (rl_instream != NULL)
        rl_reset_screen_size();
    g_watch = watch;
    ko_signals_editing(command);
    char *line = NULL;
    for (;;) {
        ko_editor_reset();
        line = readline(prompt);
        if (ko_editor_cancelled())
            ko_editor_drop_held();
        ko_editor_unhush();
        if (g_error != 0) {
            free(line);
            line = NULL;
            errno = g_error;
            *end = t_editor_end::failed;
            break;
        }
        if (ko_editor_cancelled()) {
            free(line);
            line = NULL;
            ko_editor_leave_row(prompt);
            // Each Ctrl-C abandons one line: one that came while this one was being left
            // (Readline's handler was not in place again yet) abandons the next.
            if (ko_signals_interrupts() != g_interrupts_seen)
                g_interrupts_seen = g_interrupts_seen + 1;
            if (command)
                continue;
            *end = t_editor_end::cancelled;
            break;
        }
        *end = line != NULL ? t_editor_end::line : t_editor_end::end;
        break;
    }
    ko_signals_editing(false);
    g_watch = NULL;
    ko_signals_redraw_done();
    return line;
}
