// Output redirections of one segment: ko_outfile and its three steps, the validity walk
// (ko_outfile_is_valid), the opening of the files (ko_get_outfile) and the cutting of the
// redirection words out of the text (ko_remove_outfile).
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

// A name made only of pipe signs, spaces and ">" (the empty text included) is an operator
// standing where a file should be; "<" is an ordinary file name here.
bool ko_operator_only(const char *name) {
    return std::string_view(name).find_first_not_of("| >") == std::string_view::npos;
}

// The target expanded and without its quote pairs: the file name; NULL after the
// expansion's own message.
Name ko_target_name(t_data *data, const char *target) {
    Name name(ko_env_filler(data, target));
    if (name)
        ko_quote_remover(name.get());
    return name;
}

} // namespace

// 1 when every output redirection is well formed and its file can be written. The
// writability test runs first and creates a missing file, even one the form test rejects.
static int ko_outfile_is_valid(t_data *data, const char *line) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return 0;
    }
    for (size_t i = 0; words[i] != NULL; ++i) {
        if (words[i][0] != '>')
            continue;
        if (words[i + 1] == NULL) {
            ko_eprintf("tindrevel: newline: must be followed by an outfile\n");
            return 0;
        }
        Name name = ko_target_name(data, words[i + 1]);
        if (!name)
            return 0;
        if (!ko_file_is_writable(name.get())) {
            data->exit_code = 1;
            return 0;
        }
        if (ko_operator_only(name.get())) {
            ko_eprintf("tindrevel: %s: must be followed by an outfile\n", name.get());
            return 0;
        }
    }
    return 1;
}

// Creates every output file left to right (">" truncates, ">>" appends); the last one
// receives the command's output.
static int ko_get_outfile(t_data *data, const char *line) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return -2;
    }
    int fd = -1;
    bool failed = false; // a checked file could not be opened: the segment fails in any case
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL; ++i) {
        const bool append = ko_is(words[i], ">>");
        if (!append && !ko_is(words[i], ">"))
            continue;
        if (fd > 0)
            close(fd);
        fd = -1;
        Name name = ko_target_name(data, words[++i]);
        if (!name)
            return -2;
        const int mode = append ? O_APPEND : O_TRUNC;
        fd = open(name.get(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
        // It could be written a moment ago; if that changed, leave the segment out rather
        // than let the command write to the shell's own output or to a later file.
        if (fd == -1) {
            ko_eprintf("tindrevel: %s: Permission denied\n", name.get());
            data->exit_code = 1;
            fd = -2;
            failed = true;
        }
    }
    if (failed && fd > 0)
        close(fd);
    return failed ? -2 : fd;
}

// Cuts the redirection words out in one pass; nothing is allocated, so this cannot fail.
static int ko_remove_outfile(char *line) {
    redirection::ko_cut_redirections(line, '>');
    return 0;
}

int ko_outfile(t_data *data, char *line) {
    if (ko_outfile_is_valid(data, line) == 0)
        return -2;
    const int fd = ko_get_outfile(data, line);
    if (fd == -2)
        return -2;
    ko_remove_outfile(line);
    return fd;
}
