// Output redirections of one segment: ko_outfile and its three steps, the validity walk that
// opens the files (ko_outfile_is_valid), the emptying of the ">" files (ko_get_outfile) and
// the cutting of the redirection words out of the text (ko_remove_outfile).
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// ko_outfile_is_valid's answers.
constexpr int kValid = 1;
constexpr int kInvalid = 0;

} // namespace

// kValid when every output redirection is well formed and its file can be written, else
// kInvalid. The writability test runs first and creates a missing file, even one the form
// test rejects.
//
// The check's descriptor is the one the command writes: on success *file holds that of the
// last target (opened for appending when it is ">>"; earlier ones are closed at once), or
// nothing when there is none; on failure nothing stays open. Nothing is truncated here.
static int ko_outfile_is_valid(t_data *data, const char *line, UniqueFd *file) {
    file->reset();
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return kInvalid;
    }
    int result = kValid;
    for (size_t i = 0; words[i] != NULL && result == kValid; ++i) {
        if (words[i][0] != '>')
            continue;
        if (words[i + 1] == NULL) {
            ko_eprintf("tindrevel: newline: must be followed by an outfile\n");
            result = kInvalid;
            break;
        }
        Name name = ko_target_name(data, words[i + 1]);
        if (!name) {
            result = kInvalid;
            break;
        }
        file->reset(ko_open_writable(name.get(), ko_is(words[i], ">>")));
        if (!file->valid()) {
            data->exit_code = 1;
            result = kInvalid;
        } else if (ko_operator_only(name.get())) {
            ko_eprintf("tindrevel: %s: must be followed by an outfile\n", name.get());
            result = kInvalid;
        }
    }
    if (result != kValid)
        file->reset();
    return result;
}

// Empties a regular file that ">" names; a FIFO or a device has nothing to empty.
static bool ko_truncate(int fd, const char *name) {
    if (fd != -1) {
        struct stat st;
        if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
            return true;
        return ftruncate(fd, 0) == 0;
    }
    return truncate(name, 0) == 0 || errno == EINVAL;
}

// Empties the ">" files left to right, now that every check has passed; the last target's
// descriptor, opened by the check, receives the command's output. An earlier target is
// emptied through its name: it was opened once already, by its check.
static int ko_get_outfile(t_data *data, const char *line, UniqueFd file) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return kSegmentLeftOut;
    }
    size_t last = 0; // index of the last output operator
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL; ++i) {
        if (ko_is(words[i], ">>") || ko_is(words[i], ">"))
            last = i++;
    }
    bool failed = false; // a target could not be emptied: the segment fails in any case
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL; ++i) {
        const bool append = ko_is(words[i], ">>");
        if (!append && !ko_is(words[i], ">"))
            continue;
        Name name = ko_target_name(data, words[++i]);
        if (!name)
            return kSegmentLeftOut;
        if (!append && !ko_truncate(i - 1 == last ? file.get() : -1, name.get())) {
            ko_eprintf("tindrevel: %s: Permission denied\n", name.get());
            data->exit_code = 1;
            failed = true;
        }
    }
    return failed ? kSegmentLeftOut : file.release();
}

// Cuts the redirection words out in one pass; nothing is allocated, so this cannot fail.
static int ko_remove_outfile(char *line) {
    redirection::ko_cut_redirections(line, '>');
    return 0;
}

int ko_outfile(t_data *data, char *line) {
    UniqueFd file;
    if (ko_outfile_is_valid(data, line, &file) == kInvalid)
        return kSegmentLeftOut;
    const int fd = ko_get_outfile(data, line, std::move(file));
    if (fd == kSegmentLeftOut)
        return kSegmentLeftOut;
    ko_remove_outfile(line);
    return fd;
}
