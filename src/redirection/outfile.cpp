// Output redirections of one segment: ko_outfile and its steps over the segment's list, the
// validity walk that opens the files (ko_outfile_is_valid) and the emptying of the ">" files
// (ko_get_outfile). ko_outfile_of carries them out for a segment the parser has split.
//
// A file is opened by name once, by its check, and from then on reached only through that
// descriptor: the ">" files are held open until every check of the segment has passed and are
// emptied through their descriptors, so a name swapped for a link in between (while a later
// check waits in the open of a FIFO, say) changes nothing the shell does.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "redirection/redirection.h"
#include "redirection/words.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "utils/utils.h"

namespace {

using redirection::ko_is;
using redirection::ko_operator_only;
using redirection::ko_target_name;
using redirection::t_target_of;

// One ">" target held from its check until the segment's checks are done.
struct s_kept {
    int fd;           // the check's descriptor
    bool known;       // fstat answered: dev and ino identify the file
    dev_t dev;        // the file's device
    ino_t ino;        // and inode
    const char *name; // the expanded name, for a message (one of the segment's words)
};
typedef struct s_kept t_kept;

// The ">" targets of one segment, one per distinct file, in the order of their first check.
// Closes and frees whatever it still holds when it goes.
struct s_kept_targets {
    t_kept *items = NULL; // malloc'd, size entries of which used are filled
    size_t used = 0;
    size_t size = 0;
    s_kept_targets() = default;
    s_kept_targets(const s_kept_targets &) = delete;
    s_kept_targets &operator=(const s_kept_targets &) = delete;
    ~s_kept_targets() {
        for (size_t i = 0; i < used; ++i)
            t_unique_fd(items[i].fd).reset();
        free(items);
    }
};
typedef struct s_kept_targets t_kept_targets;

constexpr size_t kNone = static_cast<size_t>(-1); // no kept target

// Keeps fd, the check's descriptor of a ">" target, unless the same file is kept already (a
// repeat is closed at once, so that any number of "> f" holds one descriptor). The index of
// the entry for the file, or kNone when memory ran out (fd is then closed).
size_t ko_keep(t_kept_targets *kept, t_unique_fd fd, const char *name) {
    struct stat st;
    const bool known = fstat(fd.get(), &st) == 0;
    for (size_t i = 0; known && i < kept->used; ++i) {
        if (kept->items[i].known && kept->items[i].dev == st.st_dev &&
            kept->items[i].ino == st.st_ino)
            return i;
    }
    if (kept->used == kept->size) {
        const size_t size = kept->size == 0 ? 8 : kept->size * 2;
        void *grown = realloc(kept->items, size * sizeof(t_kept));
        if (grown == NULL)
            return kNone;
        kept->items = static_cast<t_kept *>(grown);
        kept->size = size;
    }
    t_kept &item = kept->items[kept->used];
    item.fd = fd.release();
    item.known = known;
    item.dev = known ? st.st_dev : 0;
    item.ino = known ? st.st_ino : 0;
    item.name = name;
    return kept->used++;
}

// ko_outfile_is_valid's answers.
constexpr int kValid = 1;
constexpr int kInvalid = 0;

// What the checks leave for the rest of the segment's handling.
struct s_checked {
    t_kept_targets kept; // every ">" file, still open and not yet emptied
    t_unique_fd append;  // the last target's descriptor when it is ">>"
    size_t last = kNone; // the entry of the last target when it is ">"
};
typedef struct s_checked t_checked;

} // namespace

// kValid when every output redirection is well formed and its file can be written, else
// kInvalid. The writability test runs first and creates a missing file, even one the form
// test rejects.
//
// The check's descriptor is the one the command writes and the one a ">" file is emptied
// through: on success *checked holds every ">" file and the last target; on failure nothing
// has been emptied (the holder closes what was opened). Nothing is truncated here.
static int ko_outfile_is_valid(t_data *data, t_segment *seg, t_checked *checked) {
    for (size_t k = 0; k < seg->n_out; ++k) {
        if (seg->out[k].target == kNoTarget) {
            ko_eprintf("tindrevel: newline: must be followed by an outfile\n");
            return kInvalid;
        }
        const char *name = ko_target_name(data, &seg->words[seg->out[k].target]);
        if (name == NULL)
            return kInvalid;
        const bool append = ko_is(seg->words[seg->out[k].op], ">>");
        t_unique_fd fd(ko_open_writable(name, append));
        if (!fd.valid()) {
            ko_segment_failed(data, seg);
            return kInvalid;
        }
        if (ko_operator_only(name, t_target_of::output)) {
            ko_eprintf("tindrevel: %s: must be followed by an outfile\n", name);
            return kInvalid;
        }
        checked->append.reset();
        checked->last = kNone;
        if (append) {
            checked->append = std::move(fd);
            continue;
        }
        checked->last = ko_keep(&checked->kept, std::move(fd), name);
        if (checked->last == kNone) {
            ko_malloc_failed();
            return kInvalid;
        }
    }
    return kValid;
}

// Empties a regular file that ">" names; a FIFO, a terminal or a device has nothing to empty,
// as with O_TRUNC.
static bool ko_truncate(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    return ftruncate(fd, 0) == 0;
}

// Empties the ">" files in the order of their checks, now that every check has passed, each
// through the descriptor its check opened; then keeps only the last target's descriptor,
// which receives the command's output.
static int ko_get_outfile(t_data *data, t_segment *seg, t_checked *checked) {
    t_kept_targets &kept = checked->kept;
    bool failed = false; // a target could not be emptied: the segment fails in any case
    for (size_t i = 0; i < kept.used; ++i) {
        if (!ko_truncate(kept.items[i].fd)) {
            ko_open_failed(kept.items[i].name, errno, "Permission denied");
            ko_segment_failed(data, seg);
            failed = true;
        }
    }
    if (failed)
        return kSegmentLeftOut;
    if (checked->last == kNone)
        return checked->append.release();
    const int fd = kept.items[checked->last].fd;
    kept.items[checked->last].fd = -1;
    return fd;
}

int ko_outfile_of(t_data *data, t_segment *seg) {
    ko_walk_inputs_done(seg);
    t_checked checked;
    if (ko_outfile_is_valid(data, seg, &checked) == kInvalid)
        return kSegmentLeftOut;
    return ko_get_outfile(data, seg, &checked);
}

int ko_outfile(t_data *data, char *line) {
    t_segment seg;
    if (!ko_segment_split(&seg, line, t_pairing::output))
        return kSegmentLeftOut;
    const int fd = ko_outfile_of(data, &seg);
    if (fd != kSegmentLeftOut)
        ko_segment_cut(&seg, line, t_pairing::output);
    return fd;
}
