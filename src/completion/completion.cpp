// Tab completion at the prompt: the first word of a command completes built-in names and
// the programs of PATH, every other word completes file names.
#include "completion/completion.h"

#include <cstdio>
#include <dirent.h>
#include <readline/readline.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "builtins/table.h"
#include "env/env.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

// Readline's callbacks carry no user pointer: the store they read is kept here.
t_data *g_data = nullptr;

// The names found for the word being completed, handed to Readline one per call.
std::vector<std::string> g_names;
size_t g_next = 0;

// Quote state before position n, as the line stages see it.
t_quote ko_quote_state(std::string_view line, size_t n) {
    t_quote state = t_quote::outside;
    for (size_t i = 0; i < n && i < line.size(); i++)
        state = ko_quote_after(state, line[i]);
    return state;
}

// True when the word starting at `start` is the first word of a command: only spaces stand
// between it and the start of the line or a pipe sign outside quotes.
bool ko_is_command_word(std::string_view line, size_t start) {
    size_t i = start;
    while (i > 0 && line[i - 1] == ' ')
        i--;
    if (i == 0)
        return true;
    return line[i - 1] == '|' && ko_quote_state(line, i - 1) == t_quote::outside;
}

// An executable file that is not a directory, as the program lookup would run it.
bool ko_is_program(const std::string &path) {
    struct stat st {};
    if (access(path.c_str(), X_OK) != 0 || stat(path.c_str(), &st) != 0)
        return false;
    return !S_ISDIR(st.st_mode);
}

// Adds the programs of one directory whose names begin with `prefix`. A directory that
// cannot be read is skipped without a word; opendir opens it close-on-exec.
void ko_scan_dir(const std::string &dir, std::string_view prefix, std::set<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const struct dirent *entry = readdir(d)) {
        std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || name == "." || name == "..")
            continue;
        if (ko_is_program(dir + "/" + std::string(name)))
            out.emplace(name);
    }
    closedir(d);
}

// Built-in names and programs of the store's PATH that begin with `prefix`, sorted and
// without duplicates. Empty PATH fields name no directory, as in the program lookup.
std::vector<std::string> ko_command_names(std::string_view prefix) {
    std::set<std::string> found;
    for (const t_builtin_name &builtin : kBuiltins)
        if (builtin.name.starts_with(prefix))
            found.emplace(builtin.name);
    char key[] = "PATH";
    const char *path = g_data != nullptr ? get_value_by_key(key, g_data->env) : nullptr;
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty())
            ko_scan_dir(std::string(dir), prefix, found);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {found.begin(), found.end()};
}

// Readline generator for command names: gathers them on the first call (state 0), then
// returns one new string per call and NULL once they are all given out.
char *ko_command_generator(const char *text, int state) {
    if (state == 0) {
        g_names = ko_command_names(text);
        g_next = 0;
    }
    if (g_next < g_names.size())
        return ko_strdup(g_names[g_next++].c_str());
    std::vector<std::string>().swap(g_names);
    return nullptr;
}

char **ko_attempted_completion(const char *text, int start, int end) {
    (void)end;
    // Never fall back to Readline's default when nothing matches.
    rl_attempted_completion_over = 1;
    std::string_view line(rl_line_buffer != nullptr ? rl_line_buffer : "");
    bool path_like = text[0] == '.' || text[0] == '/';
    if (!path_like && ko_is_command_word(line, static_cast<size_t>(start)))
        return rl_completion_matches(text, ko_command_generator);
    return rl_completion_matches(text, rl_filename_completion_function);
}

} // namespace

void ko_completion_init(t_data *data) {
    g_data = data;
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
