// Here-documents: the descriptor slot shared with the SIGINT handler (ko_get_heredoc) and the
// reader of one here-document (ko_heredoc). The text is kept whole (TextStore) before the
// command starts, and nothing touches the disk.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "env/env.h"
#include "input/input.h"
#include "redirection/redirection.h"
#include "redirection/text_store.h"
#include "support/extra/extra.h"
#include "support/strings/strings.h"

namespace {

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

// Reads lines from the shell's input after the prompt "> " up to the line equal to stop
// (compared as typed) or the end of input; each line is stored expanded. Returns the descriptor
// to read the text from, or -2 when it cannot be kept whole or when Ctrl-C (which empties the
// slot) abandons the text.
int ko_heredoc(t_data *data, char *stop) {
    // The handler closes this duplicate and empties the slot to abandon the text; the line
    // source watches the slot, and the shell's own standard input stays open.
    g_heredoc_fd = ko_input_dup(ko_input_current());
    if (g_heredoc_fd == -1)
        return -2;
    redirection::TextStore sink;
    bool interrupted = false;
    for (;;) {
        char *line = ko_input_line(ko_input_current(), "> ", t_line_use::heredoc, &g_heredoc_fd);
        if (g_heredoc_fd == -1) {
            free(line);
            interrupted = true;
            break;
        }
        if (line == NULL)
            break;
        if (ko_strcmp(line, stop) == 0) {
            free(line);
            break;
        }
        char *text = ko_env_filler(data, line);
        free(line);
        // A line that cannot be expanded has had its message and is left out.
        if (text != NULL) {
            sink.put(text, ko_strlen(text));
            sink.put("\n", 1);
            free(text);
        }
    }
    ko_release_slot();
    if (interrupted)
        return -2;
    const int text = sink.finish();
    return text == -1 ? -2 : text;
}
