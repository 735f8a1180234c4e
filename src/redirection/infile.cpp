// Input redirections of one segment: ko_infile and its steps over the segment's list, the
// validity walk that opens the files (ko_infile_is_valid) and the reading of here-documents
// (ko_get_infile). ko_infile_of carries them out for a segment the parser has split.
#include <cstdlib>
#include <fcntl.h>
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
using redirection::ko_operator_only;
using redirection::t_target_of;

// ko_infile_is_valid's answers.
constexpr int kValid = 1;
constexpr int kMalformed = 0;
constexpr int kUnreadable = -1;

} // namespace

// kValid when every input redirection is well formed and every "<" file readable, kMalformed
// when one is not well formed (or memory runs out), kUnreadable when a "<" file cannot be
// read. The walk stops at the first redirection that fails.
//
// Every word is looked at in turn, and one that begins with "<" is an operator whose target is
// the word after it. The expanded, unquoted name of a "<" target takes the target's place in
// the walk, so a name that begins with "<" (R="<": in "cat < $R x", x is the next target) is
// looked at as an operator in its turn. The names are the check's own: the carry-out reads
// the descriptors the check opened, and the words stay as written for the rest of the walk.
//
// The check's descriptor is the one the command reads: on success *file holds that of the
// last "<" file (earlier ones are replaced anyway and are closed at once), or nothing when
// there is none; on failure nothing stays open.
static int ko_infile_is_valid(t_data *data, t_segment *seg, UniqueFd *file) {
    file->reset();
    int result = kValid;
    const char *misplaced = NULL; // the target shown in the "must be followed" message
    char *name = NULL;            // the expanded name standing in place of word i, or NULL
    char *shown = NULL;           // a name kept for the message
    for (size_t i = 0; i < seg->count && result == kValid; ++i) {
        char *current = name;
        name = NULL;
        const char *word = current != NULL ? current : seg->words[i];
        if (word[0] != '<') {
            free(current);
            continue;
        }
        if (i + 1 >= seg->count) {
            free(current);
            result = kMalformed;
            misplaced = "newline";
            break;
        }
        const bool file_op = ko_is(word, "<");
        const bool heredoc_op = ko_is(word, "<<");
        free(current);
        const char *target = seg->words[i + 1];
        if (file_op) {
            name = ko_env_filler(data, target);
            if (name == NULL) {
                result = kMalformed;
                break;
            }
            ko_quote_remover(name);
            target = name;
            file->reset(ko_open_readable(name));
            if (!file->valid()) {
                ko_segment_failed(data, seg);
                result = kUnreadable;
            }
        }
        if ((file_op || heredoc_op) && ko_operator_only(target, t_target_of::input)) {
            result = kMalformed;
            misplaced = target;
            shown = name;
            name = NULL;
        }
    }
    if (misplaced != NULL)
        ko_eprintf("tindrevel: %s: must be followed by an infile\n", misplaced);
    free(name);
    free(shown);
    if (result != kValid)
        file->reset();
    return result;
}

// Carries out every input redirection left to right; each replaces the one before, so the
// last decides. The "<" files were opened by the check (file is the last one's descriptor);
// here-documents are read now. A failed here-document counts only when nothing after it
// replaces it.
static int ko_get_infile(t_data *data, t_segment *seg, UniqueFd file) {
    UniqueFd text;          // the latest here-document's text
    bool failed = false;    // the latest here-document could not be read or kept
    bool from_file = false; // the latest redirection so far is a "<" file
    for (size_t k = 0; k < seg->n_in && !ko_line_cancelled(); ++k) {
        const char *op = seg->words[seg->in[k].op];
        const bool is_file = ko_is(op, "<");
        if (!is_file && !ko_is(op, "<<"))
            continue;
        text.reset();
        failed = false;
        from_file = is_file;
        if (is_file)
            continue;
        const int fd = ko_heredoc(data, ko_quote_remover(seg->words[seg->in[k].target]));
        failed = fd == kSegmentLeftOut;
        // Short of Ctrl-C, a here-document fails only when its text could not be kept, and
        // ko_heredoc has then written the exit code 1.
        if (failed && !ko_line_cancelled())
            seg->code = 1;
        text.reset(failed ? -1 : fd);
    }
    if (ko_line_cancelled())
        return kSegmentLeftOut;
    if (from_file)
        return file.release();
    if (failed)
        return kSegmentLeftOut;
    return text.valid() ? text.release() : -1;
}

int ko_infile_of(t_data *data, t_segment *seg) {
    UniqueFd file;
    if (ko_infile_is_valid(data, seg, &file) != kValid) {
        if (!ko_line_cancelled())
            ko_skip_segment_heredocs(seg);
        return kSegmentLeftOut;
    }
    return ko_get_infile(data, seg, std::move(file));
}

int ko_infile(t_data *data, char *line) {
    t_segment seg;
    if (!ko_segment_split(&seg, line, t_pairing::input)) {
        ko_skip_heredocs(line);
        return kSegmentLeftOut;
    }
    const int fd = ko_infile_of(data, &seg);
    if (fd != kSegmentLeftOut)
        ko_segment_cut(&seg, line, t_pairing::input);
    return fd;
}
