// Output redirections of one segment: ko_outfile and its three steps, the validity walk that
// opens the files (ko_outfile_is_valid), the emptying of the ">" files (ko_get_outfile) and
// the cutting of the redirection words out of the text (ko_remove_outfile).
//
// A file is opened by name once, by its check, and from then on reached only through that
// descriptor: the ">" files are held open until every check of the segment has passed and are
// emptied through their descriptors, so a name swapped for a link in between (while a later
// check waits in the open of a FIFO, say) changes nothing the shell does.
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

// One ">" target held from its check until the segment's checks are done.
struct t_kept {
    int fd;     // the check's descriptor
    bool known; // fstat answered: dev and ino identify the file
    dev_t dev;  // the file's device
    ino_t ino;  // and inode
    char *name; // the expanded name, for a message
};

// The ">" targets of one segment, one per distinct file, in the order of their first check.
// Closes and frees whatever it still holds when it goes.
struct KeptTargets {
    t_kept *items = NULL; // malloc'd, size entries of which used are filled
    size_t used = 0;
    size_t size = 0;
    KeptTargets() = default;
    KeptTargets(const KeptTargets &) = delete;
    KeptTargets &operator=(const KeptTargets &) = delete;
    ~KeptTargets() {
        for (size_t i = 0; i < used; ++i) {
            UniqueFd(items[i].fd).reset();
            free(items[i].name);
        }
        free(items);
    }
};

constexpr size_t kNone = static_cast<size_t>(-1); // no kept target

// Keeps fd, the check's descriptor of a ">" target, unless the same file is kept already (a
// repeat is closed at once, so that any number of "> f" holds one descriptor). The index of
// the entry for the file, or kNone when memory ran out (fd is then closed).
size_t ko_keep(KeptTargets *kept, UniqueFd fd, Name name) {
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
    item.name = name.release();
    return kept->used++;
}

// ko_outfile_is_valid's answers.
constexpr int kValid = 1;
constexpr int kInvalid = 0;

// What the checks leave for the rest of the segment's handling.
struct t_checked {
    KeptTargets kept;    // every ">" file, still open and not yet emptied
    UniqueFd append;     // the last target's descriptor when it is ">>"
    size_t last = kNone; // the entry of the last target when it is ">"
};

} // namespace

// kValid when every output redirection is well formed and its file can be written, else
// kInvalid. The writability test runs first and creates a missing file, even one the form
// test rejects.
//
// The check's descriptor is the one the command writes and the one a ">" file is emptied
// through: on success *checked holds every ">" file and the last target; on failure nothing
// has been emptied (the holder closes what was opened). Nothing is truncated here.
static int ko_outfile_is_valid(t_data *data, const char *line, t_checked *checked) {
    Words words = ko_words(line);
    if (!words) {
        ko_eprintf("tindrevel: malloc failed\n");
        return kInvalid;
    }
    for (size_t i = 0; words[i] != NULL; ++i) {
        if (words[i][0] != '>')
            continue;
        if (words[i + 1] == NULL) {
            ko_eprintf("tindrevel: newline: must be followed by an outfile\n");
            return kInvalid;
        }
        Name name = ko_target_name(data, words[i + 1]);
        if (!name)
            return kInvalid;
        const bool append = ko_is(words[i], ">>");
        UniqueFd fd(ko_open_writable(name.get(), append));
        if (!fd.valid()) {
            data->exit_code = 1;
            return kInvalid;
        }
        if (ko_operator_only(name.get())) {
            ko_eprintf("tindrevel: %s: must be followed by an outfile\n", name.get());
            return kInvalid;
        }
        checked->append.reset();
        checked->last = kNone;
        if (append) {
            checked->append = std::move(fd);
            continue;
        }
        checked->last = ko_keep(&checked->kept, std::move(fd), std::move(name));
        if (checked->last == kNone) {
            ko_eprintf("tindrevel: malloc failed\n");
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
static int ko_get_outfile(t_data *data, t_checked *checked) {
    KeptTargets &kept = checked->kept;
    bool failed = false; // a target could not be emptied: the segment fails in any case
    for (size_t i = 0; i < kept.used; ++i) {
        if (!ko_truncate(kept.items[i].fd)) {
            ko_eprintf("tindrevel: %s: Permission denied\n", kept.items[i].name);
            data->exit_code = 1;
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

// Cuts the redirection words out in one pass; nothing is allocated, so this cannot fail.
static int ko_remove_outfile(char *line) {
    redirection::ko_cut_redirections(line, '>');
    return 0;
}

int ko_outfile(t_data *data, char *line) {
    t_checked checked;
    if (ko_outfile_is_valid(data, line, &checked) == kInvalid)
        return kSegmentLeftOut;
    const int fd = ko_get_outfile(data, &checked);
    if (fd == kSegmentLeftOut)
        return kSegmentLeftOut;
    ko_remove_outfile(line);
    return fd;
}
