// Here-documents: the descriptor slot shared with the SIGINT handler (ko_get_heredoc) and the
// reader of one here-document (ko_heredoc). The text is kept whole (TextStore) before the
// command starts, and nothing touches the disk.
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "env/env.h"
#include "input/input.h"
#include "redirection/redirection.h"
#include "redirection/text_store.h"
#include "redirection/words.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

// Set once Ctrl-C interrupted the preparation of the current line.
bool g_cancelled = false;

// -1 while no here-document is read; otherwise the duplicate of standard input being read,
// which the SIGINT handler closes to abandon the here-document.
volatile sig_atomic_t g_heredoc_fd = -1;

// Takes the duplicate out of the slot and closes it, unless the handler got there first;
// SIGINT is held off meanwhile so that the descriptor is closed exactly once.
void ko_release_slot() {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);
    const int fd = g_heredoc_fd;
    g_heredoc_fd = -1;
    sigprocmask(SIG_SETMASK, &old, NULL);
    if (fd != -1)
        close(fd);
}

} // namespace

volatile sig_atomic_t *ko_get_heredoc(void) {
    return &g_heredoc_fd;
}

void ko_cancel_line(void) {
    g_cancelled = true;
}

bool ko_line_cancelled(void) {
    return g_cancelled;
}

void ko_line_start(void) {
    g_cancelled = false;
}

namespace {

// Reads one body up to the line equal to stop (compared as typed) or the end of input. Each
// line goes into sink, expanded, when there is one, and is dropped otherwise: a body is read
// off the input whatever becomes of it, so that it never runs as commands. False when Ctrl-C
// abandoned it, which drops the whole line.
bool ko_read_body(t_data *data, const char *stop, redirection::TextStore *sink) {
    // The handler closes this duplicate and empties the slot to abandon the text; the line
    // source watches the slot, and the shell's own standard input stays open. Without a
    // duplicate (a script, or no descriptor left), the body is still read, from the input
    // itself, and Ctrl-C cannot abandon it.
    t_input *in = ko_input_current();
    const int dup = ko_input_dup(in);
    g_heredoc_fd = dup;
    const volatile sig_atomic_t *watch = dup == -1 ? NULL : &g_heredoc_fd;
    bool interrupted = false;
    for (;;) {
        char *line = ko_input_line(in, "> ", t_line_use::heredoc, watch);
        if (dup != -1 && g_heredoc_fd == -1) {
            free(line);
            interrupted = true;
            break;
        }
        if (line == NULL)
            break;
        if (ko_strcmp(line, const_cast<char *>(stop)) == 0) {
            free(line);
            break;
        }
        char *text = sink != NULL ? ko_env_filler(data, line) : NULL;
        free(line);
        // A line that cannot be expanded has had its message and is left out.
        if (text != NULL) {
            sink->put(text, ko_strlen(text));
            sink->put("\n", 1);
            free(text);
        }
    }
    ko_release_slot();
    if (interrupted)
        ko_cancel_line();
    return !interrupted;
}

// A word made only of pipe signs, spaces and angle brackets is an operator, not a delimiter.
bool ko_operator_only(const char *word) {
    return std::string_view(word).find_first_not_of("| <>") == std::string_view::npos;
}

} // namespace

// The descriptor to read the text from, or kSegmentLeftOut when Ctrl-C abandoned it or when it
// could not be kept whole (that has been reported, and the exit code is 1).
int ko_heredoc(t_data *data, char *stop) {
    redirection::TextStore sink;
    if (!ko_read_body(data, stop, &sink))
        return kSegmentLeftOut;
    const int text = sink.finish();
    if (text != -1)
        return text;
    data->exit_code = 1;
    return kSegmentLeftOut;
}

void ko_skip_heredocs(const char *line) {
    redirection::Words words = redirection::ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return;
    }
    // The walk of the input redirections: each operator takes the word after it as target.
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL && !ko_line_cancelled(); ++i) {
        const bool heredoc = redirection::ko_is(words[i], "<<");
        if (!heredoc && !redirection::ko_is(words[i], "<"))
            continue;
        char *target = words[++i];
        if (heredoc && !ko_operator_only(target))
            ko_read_body(NULL, ko_quote_remover(target), NULL);
    }
}
