// Input redirections of one segment: ko_infile and its three steps, the validity walk
// (ko_infile_is_valid), the opening of files and reading of here-documents (ko_get_infile)
// and the cutting of the redirection words out of the text (ko_remove_infile).
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "env/env.h"
#include "redirection/redirection.h"
#include "redirection/words.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "utils/utils.h"

namespace {

using redirection::ko_is;
using redirection::ko_words;
using redirection::Name;
using redirection::Words;

// A target made only of pipe signs, spaces and angle brackets (the empty text included)
// names no file: it is an operator standing where a name should be.
bool ko_operator_only(const char *target) {
    return std::string_view(target).find_first_not_of("| <>") == std::string_view::npos;
}

} // namespace

// 1 when every input redirection is well formed and every "<" file readable, 0 when one is
// not well formed (or memory runs out), -1 when a "<" file cannot be read. The expanded,
// unquoted name of a "<" target takes the target's place in the walk.
static int ko_infile_is_valid(t_data *data, const char *line) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return 0;
    }
    int result = 1;
    const char *misplaced = NULL; // the target shown in the "must be followed" message
    for (size_t i = 0; words[i] != NULL && result == 1; ++i) {
        if (words[i][0] != '<')
            continue;
        if (words[i + 1] == NULL) {
            result = 0;
            misplaced = "newline";
            break;
        }
        if (ko_is(words[i], "<")) {
            char *name = ko_env_filler(data, words[i + 1]);
            if (name == NULL)
                return 0;
            ko_quote_remover(name);
            free(words[i + 1]);
            words[i + 1] = name;
            if (!ko_file_is_readable(name)) {
                data->exit_code = 1;
                result = -1;
            }
        }
        if ((ko_is(words[i], "<") || ko_is(words[i], "<<")) && ko_operator_only(words[i + 1])) {
            result = 0;
            misplaced = words[i + 1];
        }
    }
    if (misplaced != NULL)
        ko_eprintf("tindrevel: %s: must be followed by an infile\n", misplaced);
    return result;
}

// Carries out every input redirection left to right; each replaces the one before, so the
// last decides. A failed here-document counts only when nothing after it replaces it.
static int ko_get_infile(t_data *data, const char *line) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return -2;
    }
    int fd = -1;
    bool gone = false; // a checked file could not be opened: the segment fails in any case
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL; ++i) {
        const bool file = ko_is(words[i], "<");
        if (!file && !ko_is(words[i], "<<"))
            continue;
        if (fd > 0)
            close(fd);
        fd = -1;
        char *target = words[++i];
        if (file) {
            Name name(ko_env_filler(data, target));
            if (!name)
                return -2;
            ko_quote_remover(name.get());
            fd = open(name.get(), O_RDONLY | O_CLOEXEC);
            // The file was readable a moment ago; if it went away since, say so and leave the
            // segment out, even when a later redirection would replace it. The walk goes on
            // so that the segment's later here-documents are still read off the input.
            if (fd == -1) {
                ko_eprintf("tindrevel: %s: No such file or directory\n", name.get());
                data->exit_code = 1;
                fd = -2;
                gone = true;
            }
        } else {
            fd = ko_heredoc(data, ko_quote_remover(target));
        }
    }
    if (gone && fd > 0)
        close(fd);
    return gone ? -2 : fd;
}

// Cuts the redirection words out in one pass; nothing is allocated, so this cannot fail.
static int ko_remove_infile(char *line) {
    redirection::ko_cut_redirections(line, '<');
    return 0;
}

int ko_infile(t_data *data, char *line) {
    if (ko_infile_is_valid(data, line) != 1)
        return -2;
    const int fd = ko_get_infile(data, line);
    if (fd == -2)
        return -2;
    ko_remove_infile(line);
    return fd;
}
