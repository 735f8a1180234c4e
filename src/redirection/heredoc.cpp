// Here-documents: the slot shared with the SIGINT handler (ko_get_heredoc), the reader of one
// here-document (ko_heredoc), and the reading off of the bodies of those that will not run,
// found by their segment's walk (ko_skip_segment_heredocs). The text is kept whole
// (t_text_store) before the command starts, and nothing touches the disk.
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "env/env.h"
#include "input/input.h"
#include "output/output.h"
#include "redirection/redirection.h"
#include "redirection/words.h"
#include "signals/signals.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

// Set once Ctrl-C interrupted the preparation of the current line.
bool g_cancelled = false;

// The slot holds kTypedHeredoc while a typed here-document is read; the SIGINT handler
// stores -1 to abandon it, and the terminal's byte reader, which looks at the slot between
// bytes, then gives up the line.
constexpr sig_atomic_t kTypedHeredoc = 1;

} // namespace

// The slot is the signals room's, as every flag a handler sets.
volatile sig_atomic_t *ko_get_heredoc(void) {
    return ko_signals_heredoc_slot();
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

// A here-document's delimiter: a name without its quote pairs, or the delimiter word as it
// stands in a line, whose quote pairs are then passed over as it is compared.
struct s_stop {
    std::string_view text; // the name or the word
    bool quoted;           // text is the word as typed: compare it without its quote pairs
};
typedef struct s_stop t_stop;

// Whether line is the delimiter. A word is compared without allocating, as ko_quote_remover
// would leave it: each quote that opens a stretch closed later in the word, and that closing
// quote, are passed over (they are the characters that change the quote state); a quote left
// open stands as typed, with everything after it.
bool ko_is_stop(const char *line, t_stop stop) {
    const std::string_view w = stop.text;
    if (!stop.quoted)
        return std::string_view(line) == w;
    // The word is a view into a line: the scans stop at its size, not at a NUL.
    t_quote_scan q = ko_scan_start(w.data());
    size_t opened = 0; // where the last quoted stretch opened
    while (q.pos < w.size()) {
        if (!ko_scan_quoted(&q))
            opened = q.pos;
        ko_scan_step(&q);
    }
    const size_t unclosed = ko_scan_quoted(&q) ? opened : w.size();
    q = ko_scan_start(w.data());
    size_t j = 0;
    while (q.pos < w.size()) {
        const t_quote before = q.state;
        const char c = ko_scan_at(&q);
        ko_scan_step(&q);
        if (q.pos <= unclosed && q.state != before)
            continue;
        if (line[j] != c)
            return false;
        ++j;
    }
    return line[j] == '\0';
}

// Reads one body up to the line equal to stop or the end of input. Each line goes into sink,
// expanded, when there is one, and is dropped otherwise: a body is read off the input
// whatever becomes of it, so that it never runs as commands. False when Ctrl-C abandoned it,
// which drops the whole line.
bool ko_read_body(t_data *data, t_stop stop, t_text_store *sink) {
    // Only typed text can be abandoned: the rest of a script's here-document would otherwise
    // run as commands, so a script's body is read to its end whatever signal comes.
    t_input *in = ko_input_current();
    const bool typed = ko_input_interruptible(in);
    volatile sig_atomic_t *slot = ko_get_heredoc();
    *slot = typed ? kTypedHeredoc : -1;
    const volatile sig_atomic_t *watch = typed ? slot : NULL;
    bool interrupted = false;
    for (;;) {
        char *line = ko_input_line(in, "> ", t_line_use::heredoc, watch);
        if (typed && *slot == -1) {
            free(line);
            interrupted = true;
            break;
        }
        if (line == NULL)
            break;
        if (ko_is_stop(line, stop)) {
            free(line);
            break;
        }
        char *text = sink != NULL ? ko_env_filler(data, line) : NULL;
        free(line);
        // A line that cannot be expanded has had its message; the text then fails (ko_heredoc).
        if (text != NULL) {
            ko_store_put(sink, text, ko_strlen(text));
            ko_store_put(sink, "\n", 1);
            free(text);
        }
    }
    *slot = -1;
    if (interrupted)
        ko_cancel_line();
    return !interrupted;
}

} // namespace

// The descriptor to read the text from, or kSegmentLeftOut when Ctrl-C abandoned it or when it
// could not be kept whole (that has been reported, and the exit code is 1).
int ko_heredoc(t_data *data, char *stop) {
    t_text_store sink{};
    ko_store_open(&sink);
    // A line of the text that could not be held or expanded for lack of memory has been said
    // and is missing: a text with a hole in it is not handed to the command.
    const unsigned long failures = ko_malloc_failures();
    if (!ko_read_body(data, {stop, false}, &sink)) {
        ko_store_drop(&sink);
        return kSegmentLeftOut;
    }
    const int text = ko_malloc_failures() == failures ? ko_store_finish(&sink) : -1;
    if (text == -1)
        ko_store_drop(&sink);
    if (text != -1)
        return text;
    data->exit_code = 1;
    return kSegmentLeftOut;
}

namespace {

// The rule by which a segment's walk, once its check is done with, finds the bodies to read
// off: every input operator takes the word after it as its target, and that target is looked
// at as an operator in its turn. A "<<" whose target is a word that names something (not
// operator-only) names a here-document, unless it is itself the target of a "<" or "<<" before
// it (before: that operator, else empty); after any other word that begins with "<" (an
// expanded file name looked at again, or a run such as "<<<" in a rejected line) it is an
// operator, as the check takes it when it passes, and its body is read off the input as it
// would have been then.
bool ko_names_body(std::string_view before, std::string_view op, std::string_view target) {
    if (op != "<<" || before == "<" || before == "<<")
        return false;
    return !redirection::ko_operator_only(target, redirection::t_target_of::input);
}

} // namespace

// The walk is ended first, so that the redirections after a failed check are listed too.
void ko_skip_segment_heredocs(t_segment *seg) {
    ko_walk_inputs_done(seg);
    for (size_t k = 0; k < seg->n_in && !ko_line_cancelled(); ++k) {
        const t_redir &r = seg->in[k];
        if (r.target == kNoTarget)
            continue;
        const bool targeted = k > 0 && seg->in[k - 1].target == r.op;
        const std::string_view before = targeted ? seg->words[seg->in[k - 1].op] : "";
        const std::string_view word(seg->words[r.target]);
        if (ko_names_body(before, seg->words[r.op], word))
            ko_read_body(NULL, {word, true}, NULL);
    }
}

// The same walk over the line's words found in place, segment by segment (a run of pipe signs
// ends one), with no "<" target expanded: each word that begins with "<" is an operator whose
// target is the next word of its segment. Nothing is allocated, so a text for which no memory
// was left is still walked.
void ko_skip_heredocs_in(const char *text) {
    std::string_view op;     // the operator whose target the next word is, or empty
    std::string_view before; // the operator whose target op itself is, or empty
    size_t pos = 0;
    size_t start = 0;
    while (!ko_line_cancelled() && ko_next_word(text, &pos, &start)) {
        const std::string_view word(text + start, pos - start);
        if (word[0] == '|') {
            op = before = {};
            continue;
        }
        if (!op.empty() && ko_names_body(before, op, word))
            ko_read_body(NULL, {word, true}, NULL);
        before = word[0] == '<' ? op : std::string_view();
        op = word[0] == '<' ? word : std::string_view();
    }
}
