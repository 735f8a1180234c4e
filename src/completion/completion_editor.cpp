// Tab completion's Readline side, in the line editor module: Readline's completion hooks, which
// ask the shell (through its table) what the word completes with and for the matches.
#include "completion/completion_editor.h"

#include <cstdlib>
#include <readline/readline.h>
#include <unistd.h>

namespace {

const t_editor_shell *g_shell = nullptr;
// The plan of the word being completed, for the generator.
t_completion_kind g_kind = t_completion_kind::nothing;

// Memory ran out in the shell, which said so on a line of its own: the prompt and the line are
// drawn again below it.
void ko_after(bool failed) {
    if (failed)
        rl_on_new_line();
}

char *ko_generator(const char *text, int state) {
    bool failed = false;
    char *match = g_shell->completion_match(g_kind, text, state, &failed);
    ko_after(failed);
    return match;
}

char **ko_attempted_completion(const char *text, int start, int end) {
    // Never fall back to Readline's default when nothing matches.
    rl_attempted_completion_over = 1;
    char *spelled = nullptr;
    bool no_space = false;
    bool failed = false;
    g_kind =
        g_shell->completion_plan(rl_line_buffer, text, start, end, &spelled, &no_space, &failed);
    ko_after(failed);
    if (no_space)
        rl_completion_append_character = '\0';
    char **matches = nullptr;
    if (g_kind == t_completion_kind::variables || g_kind == t_completion_kind::commands)
        matches = rl_completion_matches(text, ko_generator);
    else if (g_kind == t_completion_kind::files)
        matches = rl_completion_matches(spelled != nullptr ? spelled : text,
                                        rl_filename_completion_function);
    free(spelled);
    return matches;
}

} // namespace

void ko_completion_editor_setup(const t_editor_shell *shell) {
    g_shell = shell;
    rl_readline_name = "tindrevel";
    // Piped input is not edited by hand: a tab there is an ordinary character of the line.
    if (!isatty(STDIN_FILENO)) {
        rl_bind_key('\t', rl_insert);
        return;
    }
    rl_attempted_completion_function = ko_attempted_completion;
    // Only the space separates words; the operators end a word as they do after spacing.
    rl_completer_word_break_characters = " <>|";
    // Quote characters stay in words here, so completion neither skips nor adds any.
    rl_completer_quote_characters = "";
    rl_filename_quote_characters = nullptr;
}
