// Input redirections of one segment: ko_infile and its steps over the segment's list, the
// check that walks the redirections and opens the files (ko_infile_is_valid) and the reading
// of here-documents (ko_get_infile). ko_infile_of carries them out for a segment the parser
// has split.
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
// read. The check drives the segment's input walk and stops at the first redirection that
// fails; what it listed up to there is what the here-documents and the cut read.
//
// The check's descriptor is the one the command reads: on success *file holds that of the
// last "<" file (earlier ones are replaced anyway and are closed at once), or nothing when
// there is none; on failure nothing stays open.
static int ko_infile_is_valid(t_data *data, t_segment *seg, t_unique_fd *file) {
    file->reset();
    for (;;) {
        const int step = ko_walk_input(data, seg);
        if (step == kWalkDone)
            return kValid;
        const t_redir r = seg->in[seg->n_in - 1];
        if (r.target == kNoTarget) {
            ko_eprintf("tindrevel: newline: must be followed by an infile\n");
            break;
        }
        if (step == kWalkNoName)
            break;
        const char *op = seg->words[r.op];
        const char *target = seg->words[r.target];
        const bool file_op = ko_is(op, "<");
        int result = kValid;
        if (file_op) {
            file->reset(ko_open_readable(target));
            if (!file->valid()) {
                ko_segment_failed(data, seg);
                result = kUnreadable;
            }
        }
        if ((file_op || ko_is(op, "<<")) && ko_operator_only(target, t_target_of::input)) {
            ko_eprintf("tindrevel: %s: must be followed by an infile\n", target);
            result = kMalformed;
        }
        if (result != kValid) {
            file->reset();
            return result;
        }
    }
    file->reset();
    return kMalformed;
}

// Carries out every input redirection left to right; each replaces the one before, so the
// last decides. The "<" files were opened by the check (file is the last one's descriptor);
// here-documents are read now. A failed here-document counts only when nothing after it
// replaces it.
static int ko_get_infile(t_data *data, t_segment *seg, t_unique_fd file) {
    t_unique_fd text;       // the latest here-document's text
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
    t_unique_fd file;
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
        ko_skip_heredocs_in(line);
        return kSegmentLeftOut;
    }
    const int fd = ko_infile_of(data, &seg);
    if (fd != kSegmentLeftOut)
        ko_segment_cut(&seg, line, t_pairing::input);
    return fd;
}
