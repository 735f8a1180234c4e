// Input redirections of one segment: ko_infile and its three steps, the validity walk that
// opens the files (ko_infile_is_valid), the reading of here-documents (ko_get_infile) and
// the cutting of the redirection words out of the text (ko_remove_infile).
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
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
using redirection::Words;

// A target made only of pipe signs, spaces and angle brackets (the empty text included)
// names no file: it is an operator standing where a name should be.
bool ko_operator_only(const char *target) {
    return std::string_view(target).find_first_not_of("| <>") == std::string_view::npos;
}

// ko_infile_is_valid's answers.
constexpr int kValid = 1;
constexpr int kMalformed = 0;
constexpr int kUnreadable = -1;

} // namespace

// kValid when every input redirection is well formed and every "<" file readable, kMalformed
// when one is not well formed (or memory runs out), kUnreadable when a "<" file cannot be
// read. The expanded, unquoted name of a "<" target takes the target's place in the walk.
//
// The check's descriptor is the one the command reads: on success *file holds that of the
// last "<" file (earlier ones are replaced anyway and are closed at once), or nothing when
// there is none; on failure nothing stays open.
static int ko_infile_is_valid(t_data *data, const char *line, UniqueFd *file) {
    file->reset();
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return kMalformed;
    }
    int result = kValid;
    const char *misplaced = NULL; // the target shown in the "must be followed" message
    for (size_t i = 0; words[i] != NULL && result == kValid; ++i) {
        if (words[i][0] != '<')
            continue;
        if (words[i + 1] == NULL) {
            result = kMalformed;
            misplaced = "newline";
            break;
        }
        if (ko_is(words[i], "<")) {
            char *name = ko_env_filler(data, words[i + 1]);
            if (name == NULL) {
                result = kMalformed;
                break;
            }
            ko_quote_remover(name);
            free(words[i + 1]);
            words[i + 1] = name;
            file->reset(ko_open_readable(name));
            if (!file->valid()) {
                data->exit_code = 1;
                result = kUnreadable;
            }
        }
        if ((ko_is(words[i], "<") || ko_is(words[i], "<<")) && ko_operator_only(words[i + 1])) {
            result = kMalformed;
            misplaced = words[i + 1];
        }
    }
    if (misplaced != NULL)
        ko_eprintf("tindrevel: %s: must be followed by an infile\n", misplaced);
    if (result != kValid)
        file->reset();
    return result;
}

// Carries out every input redirection left to right; each replaces the one before, so the
// last decides. The "<" files were opened by the check (file is the last one's descriptor);
// here-documents are read now. A failed here-document counts only when nothing after it
// replaces it.
static int ko_get_infile(t_data *data, const char *line, UniqueFd file) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return kSegmentLeftOut;
    }
    UniqueFd text;          // the latest here-document's text
    bool failed = false;    // the latest here-document could not be read or kept
    bool from_file = false; // the latest redirection so far is a "<" file
    for (size_t i = 0; words[i] != NULL && words[i + 1] != NULL && !ko_line_cancelled(); ++i) {
        const bool is_file = ko_is(words[i], "<");
        if (!is_file && !ko_is(words[i], "<<"))
            continue;
        text.reset();
        failed = false;
        from_file = is_file;
        char *target = words[++i];
        if (!is_file) {
            const int fd = ko_heredoc(data, ko_quote_remover(target));
            failed = fd == kSegmentLeftOut;
            text.reset(failed ? -1 : fd);
        }
    }
    if (ko_line_cancelled())
        return kSegmentLeftOut;
    if (from_file)
        return file.release();
    if (failed)
        return kSegmentLeftOut;
    return text.valid() ? text.release() : -1;
}

// Cuts the redirection words out in one pass; nothing is allocated, so this cannot fail.
static int ko_remove_infile(char *line) {
    redirection::ko_cut_redirections(line, '<');
    return 0;
}

int ko_infile(t_data *data, char *line) {
    UniqueFd file;
    if (ko_infile_is_valid(data, line, &file) != kValid) {
        if (!ko_line_cancelled())
            ko_skip_heredocs(line);
        return kSegmentLeftOut;
    }
    const int fd = ko_get_infile(data, line, std::move(file));
    if (fd == kSegmentLeftOut)
        return kSegmentLeftOut;
    ko_remove_infile(line);
    return fd;
}
