// Tab completion at the prompt: the first word of a command completes built-in names and
// the programs of PATH, a word ending in `$` and a partial name completes the names of the
// environment store, every other word completes file names.
//
// A completion only ever gives a word the language reads as the file it names. The language
// has no `~` and reads `$HOME/comp` as the one name `HOME/comp`, so a word that starts with
// `~`, `~NAME` or `$NAME` before its first `/` is completed with that folder spelled out
// (`/home/ann/comp/`), and any other word in which a `$` would be expanded completes nothing.
//
// The line editor calls everything here from Readline's C frames, so nothing in this file may
// throw: the names are gathered in plain malloc'd arrays, and memory that runs out ends the
// completion with one message and the typed text left as it stands.
#include "completion/completion.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "builtins/table.h"
#include "env/env.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

// Readline's callbacks carry no user pointer: the store they read is kept here.
t_data *g_data = nullptr;

// The matches found for the word being completed: each is the word's fixed head followed by
// a name. Sorted and without duplicates once gathered, then handed to Readline one per call.
struct s_names {
    char **tab;       // malloc'd matches; a slot handed to Readline is NULL
    size_t len;       // matches stored
    size_t cap;       // slots allocated
    size_t next;      // the next match to hand out
    bool failed;      // memory ran out while gathering
    const char *head; // text every match starts with (the word up to its `$`), not owned
    size_t head_len;  // its length
};
typedef struct s_names t_names;

t_names g_names = {};

// Whether name begins with prefix. string_view's starts_with goes through substr, whose
// position check calls into the C++ run-time library when it is not optimised away.
bool ko_begins_with(std::string_view name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           (prefix.empty() || memcmp(name.data(), prefix.data(), prefix.size()) == 0);
}

void ko_names_clear(t_names *names) {
    for (size_t i = 0; i < names->len; i++)
        free(names->tab[i]);
    free(names->tab);
    *names = {};
}

// Stores head + name; false (and failed set) when memory runs out.
bool ko_names_add(t_names *names, std::string_view name) {
    if (names->len == names->cap) {
        size_t cap = names->cap == 0 ? 64 : names->cap * 2;
        char **grown = static_cast<char **>(realloc(names->tab, cap * sizeof(char *)));
        if (grown == nullptr) {
            names->failed = true;
            return false;
        }
        names->tab = grown;
        names->cap = cap;
    }
    char *match = static_cast<char *>(malloc(names->head_len + name.size() + 1));
    if (match == nullptr) {
        names->failed = true;
        return false;
    }
    memcpy(match, names->head, names->head_len);
    memcpy(match + names->head_len, name.data(), name.size());
    match[names->head_len + name.size()] = '\0';
    names->tab[names->len++] = match;
    return true;
}

int ko_compare_names(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void ko_names_sort_unique(t_names *names) {
    if (names->len == 0)
        return;
    qsort(names->tab, names->len, sizeof(char *), ko_compare_names);
    size_t kept = 1;
    for (size_t i = 1; i < names->len; i++) {
        if (strcmp(names->tab[i], names->tab[kept - 1]) == 0)
            free(names->tab[i]);
        else
            names->tab[kept++] = names->tab[i];
    }
    names->len = kept;
}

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
bool ko_is_program(const char *path) {
    struct stat st {};
    if (access(path, X_OK) != 0 || stat(path, &st) != 0)
        return false;
    return !S_ISDIR(st.st_mode);
}

// Adds the programs of one directory whose names begin with `prefix`; false when memory ran
// out. A directory that cannot be read is skipped without a word; opendir opens it
// close-on-exec.
bool ko_scan_dir(std::string_view dir, std::string_view prefix, t_names *names) {
    char *dir_z = ko_substr(dir.data(), 0, dir.size());
    if (dir_z == nullptr) {
        names->failed = true;
        return false;
    }
    DIR *d = opendir(dir_z);
    bool ok = true;
    while (ok && d != nullptr) {
        const struct dirent *entry = readdir(d);
        if (entry == nullptr)
            break;
        std::string_view name(entry->d_name);
        if (!ko_begins_with(name, prefix) || name == "." || name == "..")
            continue;
        char *path = ko_strmerger(3, dir_z, "/", entry->d_name);
        if (path == nullptr) {
            names->failed = true;
            ok = false;
        } else if (ko_is_program(path)) {
            ok = ko_names_add(names, name);
        }
        free(path);
    }
    if (d != nullptr)
        closedir(d);
    free(dir_z);
    return ok;
}

// Built-in names and programs of the store's PATH that begin with `prefix`. Empty PATH fields
// name no directory, as in the program lookup.
void ko_command_names(std::string_view prefix, t_names *names) {
    for (const t_builtin_name &builtin : kBuiltins)
        if (ko_begins_with(builtin.name, prefix) && !ko_names_add(names, builtin.name))
            return;
    char key[] = "PATH";
    const char *path = g_data != nullptr ? get_value_by_key(key, g_data->env) : nullptr;
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        // Cut by length, for the same reason as in ko_begins_with.
        const size_t found = rest.find(':');
        const size_t len = found == std::string_view::npos ? rest.size() : found;
        const std::string_view dir(rest.data(), len);
        if (!dir.empty() && !ko_scan_dir(dir, prefix, names))
            return;
        rest.remove_prefix(len == rest.size() ? len : len + 1);
    }
}

// The names of the environment store (every name `export` lists) that begin with `prefix`.
void ko_variable_names(std::string_view prefix, t_names *names) {
    if (g_data == nullptr || g_data->env == nullptr)
        return;
    for (const t_list *node = *g_data->env; node != nullptr; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (var == nullptr || var->key == nullptr || var->key[0] == '\0')
            continue;
        std::string_view key(var->key);
        if (ko_begins_with(key, prefix) && !ko_names_add(names, key))
            return;
    }
}

// Hands out the gathered matches one per call, as a Readline generator does: each string
// now belongs to Readline; NULL once they are all given out.
char *ko_next_match() {
    if (g_names.next < g_names.len) {
        char *match = g_names.tab[g_names.next];
        g_names.tab[g_names.next++] = nullptr;
        return match;
    }
    ko_names_clear(&g_names);
    return nullptr;
}

// Memory ran out: the message goes on a line of its own, and the line editor draws the prompt
// and the line again below (told through g_failed).
bool g_failed = false;

void ko_no_memory(void) {
    ko_putchar_fd('\n', 2);
    ko_malloc_failed();
    g_failed = true;
}

// Gathers the matches for a new word (state 0). When memory ran out, nothing is offered.
void ko_gather(void (*gather)(std::string_view, t_names *), const char *head, size_t head_len,
               const char *prefix) {
    ko_names_clear(&g_names);
    g_names.head = head;
    g_names.head_len = head_len;
    gather(prefix, &g_names);
    if (g_names.failed) {
        ko_names_clear(&g_names);
        ko_no_memory();
        return;
    }
    ko_names_sort_unique(&g_names);
}

char *ko_command_generator(const char *text, int state) {
    if (state == 0)
        ko_gather(ko_command_names, "", 0, text);
    return ko_next_match();
}

// The text being completed ends in `$` and a partial name: the word keeps everything up to
// that `$`, and the name after it is completed.
char *ko_variable_generator(const char *text, int state) {
    if (state == 0) {
        const char *dollar = strrchr(text, '$');
        size_t head_len = static_cast<size_t>(dollar - text) + 1;
        ko_gather(ko_variable_names, text, head_len, dollar + 1);
    }
    return ko_next_match();
}

// A name follows the word's last `$` while nothing after it ends a name (`"`, or the `$` of a
// next name) or turns the text into a path (`/`), and the `$` stands outside single quotes,
// where it is not expanded.
bool ko_is_variable_word(std::string_view line, const char *text, size_t start) {
    const char *dollar = strrchr(text, '$');
    if (dollar == nullptr || strpbrk(dollar + 1, "/\"'") != nullptr)
        return false;
    size_t at = start + static_cast<size_t>(dollar - text);
    return ko_quote_state(line, at) != t_quote::in_single;
}

// The value that stands for the head of a word before its first `/`: the store's HOME for
// `~`, the home folder of the user NAME for `~NAME`, the store's NAME for `$NAME`; NULL when
// there is none, or when the word's head is none of these. Not owned.
const char *ko_head_value(const char *text, size_t head_len) {
    std::string_view name(text + 1, head_len - 1);
    char key[256];
    if (name.size() >= sizeof key)
        return nullptr;
    memcpy(key, name.data(), name.size());
    key[name.size()] = '\0';
    if (text[0] == '~' && name.empty()) {
        char home[] = "HOME";
        return g_data != nullptr ? get_value_by_key(home, g_data->env) : nullptr;
    }
    if (text[0] == '~') {
        const struct passwd *user = getpwnam(key);
        return user != nullptr ? user->pw_dir : nullptr;
    }
    if (name.empty() || g_data == nullptr)
        return nullptr;
    for (char c : name)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return nullptr;
    return get_value_by_key(key, g_data->env);
}

// The text whose file names complete the word as the language reads it: the word itself when
// no `$` in it would be expanded, or, for a word that starts with `~` or `$NAME`, the word
// with that head spelled out (see the top of this file). *usable is false when no such text
// exists: the word then completes nothing. A new string, or NULL (with *usable still true when
// the word is to be taken as it stands, false otherwise, a lack of memory included).
char *ko_file_text(std::string_view line, const char *text, size_t start, bool *usable) {
    *usable = true;
    const bool expands =
        text[0] == '~' || (text[0] == '$' && ko_quote_state(line, start) != t_quote::in_single);
    if (!expands) {
        for (size_t i = 0; text[i] != '\0'; i++)
            if (text[i] == '$' && ko_quote_state(line, start + i) != t_quote::in_single)
                *usable = false;
        return nullptr;
    }
    *usable = false;
    const size_t head_len = strcspn(text, "/");
    const char *rest = text + head_len;
    const char *value = ko_head_value(text, head_len);
    // The spelled-out word must read the same once completed: no blank, quote, operator or
    // `$` from the value, no `$` after it, and no `~` that Readline would take for a home.
    if (value == nullptr || value[0] == '\0' || value[0] == '~' ||
        strpbrk(value, " \"'$|<>") != nullptr || strchr(rest, '$') != nullptr)
        return nullptr;
    char *spelled = ko_strjoin(value, rest);
    if (spelled == nullptr)
        ko_no_memory();
    *usable = spelled != nullptr;
    return spelled;
}

} // namespace

t_completion_kind ko_completion_plan(const char *line_text, const char *text, int start, int end,
                                     char **spelled, bool *no_space, bool *failed) {
    g_failed = false;
    *spelled = nullptr;
    *no_space = false;
    std::string_view line(line_text != nullptr ? line_text : "");
    t_completion_kind kind = t_completion_kind::files;
    if (ko_is_variable_word(line, text, static_cast<size_t>(start))) {
        // Inside double quotes the word goes on after the name: no space is added there.
        *no_space = ko_quote_state(line, static_cast<size_t>(end)) == t_quote::in_double;
        kind = t_completion_kind::variables;
    } else if (!(text[0] == '.' || text[0] == '/' || text[0] == '~' || text[0] == '$') &&
               ko_is_command_word(line, static_cast<size_t>(start))) {
        kind = t_completion_kind::commands;
    } else {
        bool usable = true;
        // The matches replace the whole word, so a spelled-out head stays spelled out.
        *spelled = ko_file_text(line, text, static_cast<size_t>(start), &usable);
        if (!usable)
            kind = t_completion_kind::nothing;
    }
    *failed = g_failed;
    return kind;
}

char *ko_completion_match(t_completion_kind kind, const char *text, int state, bool *failed) {
    g_failed = false;
    char *match = kind == t_completion_kind::variables ? ko_variable_generator(text, state)
                                                       : ko_command_generator(text, state);
    *failed = g_failed;
    return match;
}

void ko_completion_init(t_data *data) {
    g_data = data;
}
