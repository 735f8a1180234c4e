// The history file: where it lives, its load and cut at start, and the append of each line.
//
// Sessions running at the same time share the file. Every access takes an exclusive flock on
// it: an append opens the file with O_APPEND, writes the line and its newline with one write
// and closes it, so lines never tear and a crash loses none. A file grown past kCutAbove lines
// is cut at start to its latest kKeep through a temporary file renamed over it, under the
// lock; whoever then holds the old file notices, once it has the lock, that the name points
// elsewhere, and opens it anew, so no line goes into the replaced file.
//
// The lines typed are the user's alone, so the file is used only where nobody else can read
// it into another place or plant lines in it: the file and its folder tindrevel/ must belong
// to the user (the effective uid) and be writable by nobody else, which every access checks
// on the descriptors it opened. The folder is opened through its parent's descriptor without
// following a link, and the file through the folder's: a symbolic link in place of either is
// followed only when it is the user's, as the kernel's protected_symlinks rule has it for a
// sticky folder (there only the link's owner may replace it), and its target is no link and
// passes the same checks; a cut then replaces the target, so the link stays. The folders above
// tindrevel/ are the place the user chose and are taken as they are: whoever controls them
// can only lead the shell to a tindrevel/ folder that passes the checks, one of the user's.
// A missing folder is made only inside a folder of the user's or a sticky one (another user's
// home gets nothing). The cut makes, writes and renames its temporary file in the checked
// folder's descriptor, so a name changed meanwhile cannot send it elsewhere.
#include "history/history.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "input/line_editor.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

constexpr size_t kKeep = 1000;     // lines loaded, and kept by a cut
constexpr size_t kCutAbove = 2000; // a file with more lines is cut at start
constexpr int kReopenTries = 64;   // bound on reopening after cuts by other sessions

char *g_path = NULL; // the file in use, or NULL

// XDG_STATE_HOME when it is an absolute path, else HOME's .local/state; NULL for neither.
// *err is ENOMEM when the text could not be made.
char *ko_history_path(int *err) {
    *err = 0;
    const char *state = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    char *path = NULL;
    if (state != NULL && state[0] == '/')
        path = ko_strjoin(state, "/tindrevel/history");
    else if (home != NULL && home[0] != '\0')
        path = ko_strjoin(home, "/.local/state/tindrevel/history");
    else
        return NULL;
    if (path == NULL)
        *err = ENOMEM;
    return path;
}

// Why the history cannot be used, for its one message: the path concerned and the reason.
// Static, as a path may be long and no frame is to hold one.
struct s_refusal {
    char where[PATH_MAX];
    char why[96];
};
typedef struct s_refusal t_refusal;
t_refusal g_refusal;

// Records a refusal; the answer of the step that failed (an errno, EACCES for a rule).
int ko_refuse_because(const char *where, const char *why, int err) {
    snprintf(g_refusal.where, sizeof g_refusal.where, "%s", where);
    snprintf(g_refusal.why, sizeof g_refusal.why, "%s", why);
    return err;
}

int ko_refuse_errno(const char *where, int err) {
    return ko_refuse_because(
        where, err == ELOOP ? "a symbolic link that is not followed" : strerror(err), err);
}

int ko_refuse_owner(const char *where, uid_t owner, const char *what) {
    char why[96];
    snprintf(why, sizeof why, "%s uid %lu", what, static_cast<unsigned long>(owner));
    return ko_refuse_because(where, why, EACCES);
}

// Whether what the descriptor holds is the user's alone to change: it belongs to the
// effective uid and has no group or world write. 0, or the refusal's answer.
int ko_check_owned(const struct stat &st, const char *where) {
    if (st.st_uid != geteuid())
        return ko_refuse_owner(where, st.st_uid, "owned by");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ko_refuse_because(where, "writable by others", EACCES);
    return 0;
}

// Whether a missing folder may be made in the folder described by parent: one of the user's,
// or a sticky one such as /tmp (another user's folder gets nothing). 0, or the refusal's answer
// for `where`, the folder that would be made.
int ko_may_make_in(const struct stat &parent, const char *where) {
    if (parent.st_uid != geteuid() && (parent.st_mode & S_ISVTX) == 0)
        return ko_refuse_owner(where, parent.st_uid, "not made inside a folder of");
    return 0;
}

// Makes every missing folder above the file's own folder (which ko_open_folder makes through
// its parent's descriptor), each only where ko_may_make_in allows. These folders are the
// place the user chose (XDG_STATE_HOME or the home's .local/state): those that exist are
// taken as they are, links among them followed. 0, or the refusal's answer.
int ko_make_folders(char *path) {
    char *last = strrchr(path, '/');
    *last = '\0';
    char *folder = strrchr(path, '/');
    *last = '/';
    for (char *p = strchr(path + 1, '/'); p != NULL && p <= folder; p = strchr(p + 1, '/')) {
        *p = '\0';
        struct stat st;
        int err = 0;
        if (stat(path, &st) == -1) {
            err = errno;
            if (err == ENOENT) {
                char *up = strrchr(path, '/');
                struct stat parent;
                *up = '\0';
                const int seen = stat(up == path ? "/" : path, &parent);
                *up = '/';
                if (seen == -1)
                    err = ko_refuse_errno(path, errno);
                else if ((err = ko_may_make_in(parent, path)) != 0)
                    ;
                else if (mkdir(path, 0755) == -1 && errno != EEXIST)
                    err = ko_refuse_errno(path, errno);
            } else {
                err = ko_refuse_errno(path, err);
            }
        }
        *p = '/';
        if (err != 0)
            return err;
    }
    return 0;
}

// Where the lines go once the checks have passed: the folder, open, and the file's name in
// it; path is the file's own path as shown in messages (the history path, or a link's target).
struct s_place {
    t_unique_fd folder; // the checked folder
    char *path = NULL;  // malloc'd
    size_t base = 0;    // where the file's name starts in path
    s_place() = default;
    s_place(const s_place &) = delete;
    s_place &operator=(const s_place &) = delete;
    ~s_place() {
        free(path);
    }
};
typedef struct s_place t_place;

char g_link[PATH_MAX]; // a link's target as read

// A link's target as a path to show: as it stands when absolute, else after `folder`, the
// path of the folder holding the link. NULL when memory runs out.
char *ko_target_path(const char *folder, const char *target) {
    if (target[0] == '/')
        return ko_strdup(target);
    return ko_strmerger(3, folder, "/", target);
}

// Reads the link `name` in the folder `at` into g_link, after checking that it belongs to the
// user: only its owner (or the folder's) can then change it, even in a sticky folder that
// everyone may write. 0, or the refusal's answer for `shown`, the link's path.
int ko_read_own_link(int at, const char *name, const struct stat &link, const char *shown) {
    if (link.st_uid != geteuid())
        return ko_refuse_owner(shown, link.st_uid, "a link owned by");
    const ssize_t got = readlinkat(at, name, g_link, sizeof g_link - 1);
    if (got <= 0)
        return ko_refuse_errno(shown, got == 0 ? ENOENT : errno);
    g_link[got] = '\0';
    return 0;
}

// Opens the folder `name` in the folder `at` when it is no link (a link in its last place
// fails with ELOOP). -1 with errno set otherwise.
int ko_open_folder_at(int at, const char *name) {
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd != -1 || errno != ENOTDIR)
        return fd;
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        errno = ENOTDIR;
    return -1;
}

// Opens the file's folder (the tindrevel folder) through its parent's descriptor, making it
// with mode 0700 when it is missing and `make` is set (at start: a folder removed later stays
// removed), and checks it on the descriptor: a link in its place is
// followed only when it is the user's and leads to a folder that is no link, and whatever
// folder is reached must pass ko_check_owned. On success place holds the folder and the file's
// path to show. -1 with the refusal recorded (its answer in *err), else 0.
int ko_open_folder(const char *path, bool make, t_place *place, int *err) {
    *err = 0;
    char *folder = ko_substr(path, 0, static_cast<size_t>(strrchr(path, '/') - path));
    if (folder == NULL) {
        *err = ko_refuse_errno(path, ENOMEM);
        return -1;
    }
    char *name = strrchr(folder, '/');
    if (name == NULL) {
        free(folder);
        *err = ko_refuse_because(path, "not in a folder", EINVAL);
        return -1;
    }
    char *shown = NULL; // the folder reached, as a path
    *name = '\0';
    t_unique_fd parent(open(name == folder ? "/" : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        *err = ko_refuse_errno(name == folder ? "/" : folder, errno);
    *name = '/';
    t_unique_fd fd;
    struct stat st;
    if (*err == 0) {
        fd.reset(ko_open_folder_at(parent.get(), name + 1));
        if (!fd.valid() && errno == ENOENT && make && fstat(parent.get(), &st) == 0 &&
            (*err = ko_may_make_in(st, folder)) == 0) {
            if (mkdirat(parent.get(), name + 1, 0700) == -1 && errno != EEXIST)
                *err = ko_refuse_errno(folder, errno);
            else
                fd.reset(ko_open_folder_at(parent.get(), name + 1));
        }
    }
    if (*err == 0 && !fd.valid() && errno == ELOOP &&
        fstatat(parent.get(), name + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (*err = ko_read_own_link(parent.get(), name + 1, st, folder)) == 0) {
        *name = '\0';
        shown = ko_target_path(name == folder ? "" : folder, g_link);
        *name = '/';
        if (shown == NULL)
            *err = ko_refuse_errno(folder, ENOMEM);
        else
            fd.reset(ko_open_folder_at(parent.get(), g_link));
    }
    const char *at = shown != NULL ? shown : folder;
    if (*err == 0 && (!fd.valid() || fstat(fd.get(), &st) == -1))
        *err = ko_refuse_errno(at, errno);
    if (*err == 0)
        *err = ko_check_owned(st, at);
    if (*err == 0) {
        free(place->path);
        place->path = ko_strmerger(2, at, strrchr(path, '/'));
        if (place->path == NULL)
            *err = ko_refuse_errno(path, ENOMEM);
        else
            place->base = strlen(at) + 1;
    }
    place->folder = std::move(fd);
    free(shown);
    free(folder);
    return *err == 0 ? 0 : -1;
}

// Opens the file named in the checked folder of place, creating it with mode 0600: never
// through a link unless link_ok, and then only through one that belongs to the user, to a
// file whose folder passes the same checks (place then holds that folder and the target).
// -1 with the refusal recorded (its answer in *err).
int ko_open_checked(int flags, bool link_ok, t_place *place, int *err) {
    const char *base = place->path + place->base;
    struct stat st;
    if (fstatat(place->folder.get(), base, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
        link_ok) {
        if ((*err = ko_read_own_link(place->folder.get(), base, st, place->path)) != 0)
            return -1;
        place->path[place->base - 1] = '\0';
        char *target = ko_target_path(place->path, g_link);
        place->path[place->base - 1] = '/';
        if (target == NULL) {
            *err = ko_refuse_errno(place->path, ENOMEM);
            return -1;
        }
        free(place->path);
        place->path = target;
        char *slash = strrchr(target, '/');
        place->base = static_cast<size_t>(slash - target) + 1;
        // The target's folder, reached from the link's folder; links on its way are followed
        // and the folder itself is checked on its descriptor.
        char *in_link = strrchr(g_link, '/');
        const char *up = "."; // the target's folder as the link names it
        if (in_link == g_link) {
            up = "/";
        } else if (in_link != NULL) {
            *in_link = '\0';
            up = g_link;
        }
        t_unique_fd folder(openat(place->folder.get(), up, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        *slash = '\0';
        if (!folder.valid() || fstat(folder.get(), &st) == -1)
            *err = ko_refuse_errno(target == slash ? "/" : target, errno);
        else
            *err = ko_check_owned(st, target == slash ? "/" : target);
        *slash = '/';
        if (*err != 0)
            return -1;
        place->folder = std::move(folder);
        return ko_open_checked(flags, false, place, err);
    }
    // O_NONBLOCK: a FIFO put in the file's place must not hang the shell.
    t_unique_fd fd(openat(place->folder.get(), base,
                          flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid() || fstat(fd.get(), &st) == -1) {
        *err = ko_refuse_errno(place->path, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = ko_refuse_because(place->path, "not a regular file", EINVAL);
        return -1;
    }
    *err = ko_check_owned(st, place->path);
    return *err == 0 ? fd.release() : -1;
}

// Opens the file through its checks (its folder made when missing if `make`) and takes the
// lock; reopens while the name points to another file than the one locked. -1 with the
// refusal recorded (its answer in *err).
int ko_open_locked(const char *path, int flags, bool make, t_place *place, int *err) {
    for (int tries = 0; tries < kReopenTries; ++tries) {
        if (ko_open_folder(path, make, place, err) == -1)
            return -1;
        const int fd = ko_open_checked(flags, true, place, err);
        if (fd == -1)
            return -1;
        int locked;
        do
            locked = flock(fd, LOCK_EX);
        while (locked == -1 && errno == EINTR);
        struct stat held;
        struct stat named;
        if (locked == -1 || fstat(fd, &held) == -1) {
            *err = ko_refuse_errno(place->path, errno);
            close(fd);
            return -1;
        }
        if (fstatat(place->folder.get(), place->path + place->base, &named, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return fd;
        close(fd);
    }
    *err = ko_refuse_errno(path, EAGAIN);
    return -1;
}

// The whole file, read into a growing buffer; NULL with errno set on failure. *len is its size.
char *ko_read_all(int fd, size_t *len) {
    t_buf text = {NULL, 0, 0};
    for (;;) {
        if (!ko_buf_room(&text, 65536)) {
            ko_buf_free(&text);
            errno = ENOMEM;
            return NULL;
        }
        const ssize_t got = read(fd, text.data + text.len, text.cap - text.len - 1);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1) {
            const int err = errno;
            ko_buf_free(&text);
            errno = err;
            return NULL;
        }
        if (got == 0)
            break;
        text.len += static_cast<size_t>(got);
    }
    *len = text.len;
    return ko_buf_take(&text);
}

// Where the latest `keep` lines of text[0 .. len) start; *lines is how many it holds in all
// (a last line without its newline counts).
size_t ko_tail_start(const char *text, size_t len, size_t keep, size_t *lines) {
    size_t end = len;
    if (end > 0 && text[end - 1] == '\n')
        --end;          // the last line's own newline
    size_t between = 0; // newlines that end a line and start another
    size_t start = 0;
    for (size_t i = end; i > 0; --i) {
        if (text[i - 1] == '\n' && ++between == keep)
            start = i;
    }
    *lines = len == 0 ? 0 : between + 1;
    return start;
}

// Replaces the file with its tail through a temporary file made, written and renamed in the
// checked folder's descriptor (a link's target's, so that the link stays), never by a path
// that could lead elsewhere by now; the lock on the old file is still held by the caller.
int ko_cut(const t_place &place, const char *tail, size_t len) {
    const char *base = place.path + place.base;
    char temp[NAME_MAX + 1];
    int fd = -1;
    for (unsigned tries = 0; fd == -1 && tries < 100; ++tries) {
        if (snprintf(temp, sizeof temp, ".%.200s.%ld.%u", base, static_cast<long>(getpid()),
                     tries) >= static_cast<int>(sizeof temp))
            return ENAMETOOLONG;
        fd = openat(place.folder.get(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd == -1 && errno != EEXIST)
            return errno;
    }
    if (fd == -1)
        return EEXIST;
    int err = ko_write_all(fd, tail, len);
    if (err == 0 && fsync(fd) == -1)
        err = errno;
    if (close(fd) == -1 && err == 0)
        err = errno;
    if (err == 0 && renameat(place.folder.get(), temp, place.folder.get(), base) == -1)
        err = errno;
    if (err != 0)
        unlinkat(place.folder.get(), temp, 0);
    return err;
}

// Hands each non-empty line of text[0 .. len) to the line editor's history, in order.
void ko_add_lines(char *text, size_t len) {
    size_t from = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && text[i] != '\n')
            continue;
        if (i > from) {
            const char kept = i < len ? text[i] : '\0';
            text[i] = '\0';
            ko_line_editor_remember(text + from);
            if (i < len)
                text[i] = kept;
        }
        from = i + 1;
    }
}

// The one message for a history that cannot be used.
void ko_report_refusal(void) {
    ko_eprintf("tindrevel: history: %s: %s\n", g_refusal.where, g_refusal.why);
}

} // namespace

int ko_history_load(const char *path) {
    t_place place;
    int err = 0;
    const int fd = ko_open_locked(path, O_RDWR, true, &place, &err);
    if (fd == -1)
        return err;
    size_t len = 0;
    char *text = ko_read_all(fd, &len);
    if (text == NULL) {
        err = ko_refuse_errno(place.path, errno);
        close(fd);
        return err;
    }
    size_t lines = 0;
    size_t start = ko_tail_start(text, len, kKeep, &lines);
    // A cut that fails leaves the file whole and usable: it is reported and the load goes on.
    if (lines > kCutAbove) {
        err = ko_cut(place, text + start, len - start);
        if (err != 0) {
            ko_refuse_errno(place.path, err);
            ko_report_refusal();
        }
    }
    // Up to the latest kKeep lines, cut or not; the in-memory history holds as many.
    ko_add_lines(text + start, len - start);
    free(text);
    close(fd);
    return 0;
}

int ko_history_append(const char *path, const char *line) {
    const size_t len = strlen(line);
    char *entry = static_cast<char *>(malloc(len + 1));
    if (entry == NULL)
        return ko_refuse_errno(path, ENOMEM);
    memcpy(entry, line, len);
    entry[len] = '\n';
    t_place place;
    int err = 0;
    const int fd = ko_open_locked(path, O_WRONLY | O_APPEND, false, &place, &err);
    if (fd != -1) {
        const ssize_t done = write(fd, entry, len + 1);
        if (done == -1)
            err = errno;
        else if (static_cast<size_t>(done) != len + 1)
            err = ENOSPC;
        if (close(fd) == -1 && err == 0)
            err = errno;
        if (err != 0)
            ko_refuse_errno(place.path, err);
    }
    free(entry);
    return err;
}

void ko_history_start(void) {
    int err = 0;
    g_path = ko_history_path(&err);
    if (g_path == NULL) {
        if (err != 0)
            ko_malloc_failed();
        return;
    }
    if (ko_make_folders(g_path) != 0 || ko_history_load(g_path) != 0) {
        ko_report_refusal();
        ko_history_end();
    }
}

void ko_history_add(const char *line) {
    ko_line_editor_remember(line);
    if (g_path == NULL)
        return;
    if (ko_history_append(g_path, line) != 0) {
        ko_report_refusal();
        ko_history_end();
    }
}

void ko_history_end(void) {
    free(g_path);
    g_path = NULL;
}
