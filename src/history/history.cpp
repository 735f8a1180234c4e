// The history file: where it lives, its load and cut at start, and the append of each line.
//
// Sessions running at the same time share the file, and the file holds whole lines only.
// Every access takes an exclusive flock on it, by tries that never wait and sleep between
// them for a bounded time in all (Ctrl-C ends the wait at once): a lock that another process
// keeps longer never holds the user up, and the line then stays in memory only. An append
// writes the line and its newline in one write, under the lock; a write that fails or falls
// short is undone (the file cut back to its length before it), and a fragment that something
// else left at the end (a crash, another program) is cut off before the next line, so no line
// is ever joined to another. At start the file is read from its end, in blocks, only as far
// as its latest kKeep lines within bounds on a line and on all of them; a file that holds more
// (past kCutAbove lines, a longer line, a fragment at its end) is cut to them through a
// temporary file renamed over it, under the lock, so the cut writes only what is kept.
// Whoever holds the old file notices, once it has the lock, that the name points elsewhere,
// and opens it anew, so no line goes into the replaced file.
//
// The lines typed are the user's alone, so the file is used only where nobody else can read
// it into another place or plant lines in it: the file and its folder tindrevel/ must belong
// to the user (the effective uid) and be writable by nobody else, which is checked on the
// descriptors opened. The folder is opened through its parent's descriptor without
// following a link, and the file through the folder's: a symbolic link in place of either is
// followed only when it is the user's, as the kernel's protected_symlinks rule has it for a
// sticky folder (there only the link's owner may replace it), and its target is no link and
// passes the same checks; a cut then replaces the target, so the link stays. The folders above
// tindrevel/ are the place the user chose and are taken as they are: whoever controls them
// can only lead the shell to a tindrevel/ folder that passes the checks, one of the user's.
// A missing folder is made only inside a folder of the user's or a sticky one (another user's
// home gets nothing). The cut makes, writes and renames its temporary file in the checked
// folder's descriptor, so a name changed meanwhile cannot send it elsewhere.
//
// The checked folder and the file stay open for the session (close-on-exec): a line costs the
// lock, a look at the file (its owner, mode and length) and one at the history path (that it
// still leads to that file), the write and the unlock. When the path no longer leads there
// (another session's cut, the folder renamed or removed, the file removed), it is followed
// anew through every check, no folder made again: a folder renamed or removed leaves the
// history in memory with one message, unless a folder that passes the checks is found there.
#include "history/history.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "input/line_editor.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

constexpr size_t kKeep = 1000;        // lines loaded, and kept by a cut
constexpr size_t kCutAbove = 2000;    // a file with more lines is cut at start
constexpr size_t kLineMost = 1 << 20; // a longer line is not loaded, and goes at the cut
constexpr size_t kKeptMost = 4 << 20; // the bytes loaded in all
constexpr size_t kBlock = 65536;      // what one read of the file takes
constexpr long kLockWaitMs = 250;     // the longest wait for the lock, in all
constexpr int kReopenTries = 64;      // bound on reopening after cuts by other sessions

// The effective uid, asked once: the shell never changes it.
bool g_euid_known = false;
uid_t g_euid = 0;
uid_t ko_euid(void) {
    if (!g_euid_known) {
        g_euid = geteuid();
        g_euid_known = true;
    }
    return g_euid;
}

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
    if (st.st_uid != ko_euid())
        return ko_refuse_owner(where, st.st_uid, "owned by");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return ko_refuse_because(where, "writable by others", EACCES);
    return 0;
}

// Whether a missing folder may be made in the folder described by parent: one of the user's,
// or a sticky one such as /tmp (another user's folder gets nothing). 0, or the refusal's answer
// for `where`, the folder that would be made.
int ko_may_make_in(const struct stat &parent, const char *where) {
    if (parent.st_uid != ko_euid() && (parent.st_mode & S_ISVTX) == 0)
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
    if (link.st_uid != ko_euid())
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

// ---- The lock ----

// Whether a Ctrl-C ended a wait for the lock: the line it was for is dropped.
constexpr int kCancelled = EINTR;
// The lock was not had within its bound: the line stays in memory only.
constexpr int kLocked = EWOULDBLOCK;

long ko_ms_since(const struct timespec &from) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1000 + (now.tv_nsec - from.tv_nsec) / 1000000;
}

// Sleeps ms milliseconds unless a Ctrl-C comes first or came already: SIGINT is held off from
// the look at the editor's count of Ctrl-C to the sleep, which lets it through and ends on it.
// Whether a Ctrl-C came.
bool ko_sleep_unless_interrupted(long ms) {
    sigset_t only;
    sigset_t old;
    sigemptyset(&only);
    sigaddset(&only, SIGINT);
    sigprocmask(SIG_BLOCK, &only, &old);
    if (!ko_line_editor_interrupted()) {
        const struct timespec step = {ms / 1000, (ms % 1000) * 1000000};
        ppoll(NULL, 0, &step, &old);
    }
    const bool interrupted = ko_line_editor_interrupted();
    sigprocmask(SIG_SETMASK, &old, NULL);
    return interrupted;
}

// Takes the lock on fd by tries that never wait, sleeping between them, until kLockWaitMs
// have passed since `since` (no sleep at all unless `wait`). 0, kLocked when the time ran out,
// kCancelled on Ctrl-C, or the errno of a failed try.
int ko_lock(int fd, const struct timespec &since, bool wait) {
    long step = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const long left = kLockWaitMs - ko_ms_since(since);
        if (!wait || left <= 0)
            return kLocked;
        if (ko_sleep_unless_interrupted(step < left ? step : left))
            return kCancelled;
        step = step < 32 ? step * 2 : step;
    }
}

// ---- The session's file ----

// What the session keeps of the file: the checked folder and the file itself, open from start
// to end (close-on-exec, so no program sees them), and where the file ended after this
// session's last write. Each line then costs a few calls: the lock, a look at the file and at
// its name, the write, the unlock.
struct s_session {
    char *path = NULL; // the history path, as found in the environment (malloc'd)
    t_place place;     // the checked folder, the file's path to show
    t_unique_fd file;  // open for reading and appending
    dev_t dev = 0;     // which file that is
    ino_t ino = 0;
    off_t end = -1;            // where this session left the file's end; -1 when not known
    bool waited = false;       // the lock was not had in time once: later lines try it only once
    bool said_locked = false;  // "locked by another process" was said
    bool said_failure = false; // a failed write was said, and none succeeded since
    bool cut_due = false;      // the load found more than it keeps: the first line cuts
};
typedef struct s_session t_session;
t_session g_session;

// Whether the history path still leads into the kept folder: to the file that the name in the
// kept folder holds now (another session's cut replaced it), or, with no file there (it was
// removed), to the kept folder itself. A folder renamed, removed or swapped for another, or a
// link that now leads elsewhere, is not followed: the session stays with the folder it checked.
bool ko_still_in_folder(void) {
    const t_place &place = g_session.place;
    struct stat named;
    struct stat there;
    const bool named_ok = stat(g_session.path, &named) == 0;
    const bool named_missing = !named_ok && errno == ENOENT;
    const bool there_ok =
        fstatat(place.folder.get(), place.path + place.base, &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (named_ok && there_ok)
        return named.st_dev == there.st_dev && named.st_ino == there.st_ino;
    if (!named_missing || there_ok || errno != ENOENT)
        return false;
    struct stat folder;
    struct stat kept;
    place.path[place.base - 1] = '\0';
    const bool folder_ok = stat(place.path[0] == '\0' ? "/" : place.path, &folder) == 0;
    place.path[place.base - 1] = '/';
    return folder_ok && fstat(place.folder.get(), &kept) == 0 && folder.st_dev == kept.st_dev &&
           folder.st_ino == kept.st_ino;
}

// Opens the file anew in the kept folder (created when missing), through its checks.
int ko_session_reopen(void) {
    int err = 0;
    g_session.file.reset(ko_open_checked(O_RDWR | O_APPEND, true, &g_session.place, &err));
    if (!g_session.file.valid())
        return err;
    struct stat st;
    if (fstat(g_session.file.get(), &st) == -1)
        return ko_refuse_errno(g_session.place.path, errno);
    g_session.dev = st.st_dev;
    g_session.ino = st.st_ino;
    g_session.end = -1;
    return 0;
}

// Opens the file through every check anew (its folder made when missing if `make`) into the
// session. 0, or the refusal's answer.
int ko_session_open(bool make) {
    int err = 0;
    if (ko_open_folder(g_session.path, make, &g_session.place, &err) == -1)
        return err;
    return ko_session_reopen();
}

// Locks the session's file, the wait bounded from `since`, and makes sure the history path
// still leads to it; when another file took its name in the kept folder (another session's
// cut), that one is opened and locked in turn. On success *held is the file's state.
// 0, kLocked, kCancelled, or a refusal's answer.
int ko_session_lock(const struct timespec &since, bool wait, struct stat *held) {
    for (int tries = 0; tries < kReopenTries; ++tries) {
        const int fd = g_session.file.get();
        const int got = ko_lock(fd, since, wait);
        if (got == kLocked || got == kCancelled)
            return got;
        if (got != 0)
            return ko_refuse_errno(g_session.place.path, got);
        if (fstat(fd, held) == -1)
            return ko_refuse_errno(g_session.place.path, errno);
        struct stat named;
        if (stat(g_session.path, &named) == 0 && named.st_dev == g_session.dev &&
            named.st_ino == g_session.ino) {
            const int err = ko_check_owned(*held, g_session.place.path);
            if (err != 0)
                flock(fd, LOCK_UN);
            return err;
        }
        const bool here = ko_still_in_folder();
        flock(fd, LOCK_UN);
        if (!here)
            return ko_refuse_because(g_session.path, "moved or removed during the session", ENOENT);
        const int err = ko_session_reopen();
        if (err != 0)
            return err;
    }
    return ko_refuse_errno(g_session.path, EAGAIN);
}

// ---- Reading the file from its end ----

// The latest lines of the file, read from its end in blocks, only as far as they are kept:
// kKeep lines, none longer than kLineMost, kKeptMost bytes in all. Whatever else the file
// holds is left unread but for a count of the lines before the kept ones, up to the point
// where the file is due for a cut (more than kCutAbove lines).
struct s_tail {
    char *data = NULL; // the kept lines are data[front .. cap), oldest first, each with '\n'
    size_t cap = 0;
    size_t front = 0;
    size_t lines = 0;       // how many lines that is
    off_t from = 0;         // where they start in the file
    bool cut = false;       // the file holds more than what is kept: the cut leaves only that
    bool no_memory = false; // memory ran out: what could be kept is, and the file is not cut
    s_tail() = default;
    s_tail(const s_tail &) = delete;
    s_tail &operator=(const s_tail &) = delete;
    ~s_tail() {
        free(data);
    }
};
typedef struct s_tail t_tail;

char g_block[kBlock]; // a block read and looked through, never kept

// Reads n bytes of fd at offset at into to; false (errno set) on failure or a file that
// became shorter meanwhile (EIO then: the file is not what it was).
bool ko_read_at(int fd, char *to, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, at);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        to += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// Where the file's last whole line ends, looking back from size at most kLineMost bytes: the
// offset after its newline, 0 when the file holds none (the whole of it is a fragment), or -1
// when the fragment at the end is longer than a line may be (-2 on a read error, errno set).
off_t ko_whole_end(int fd, off_t size) {
    off_t at = size;
    // A small look first: a file that ends with a whole line shows it in its last byte.
    size_t step = 4096;
    while (at > 0 && size - at <= static_cast<off_t>(kLineMost)) {
        const size_t n = static_cast<size_t>(at < static_cast<off_t>(step) ? at : step);
        step = kBlock;
        if (!ko_read_at(fd, g_block, n, at - static_cast<off_t>(n)))
            return -2;
        at -= static_cast<off_t>(n);
        const void *nl = memrchr(g_block, '\n', n);
        if (nl != NULL)
            return at + (static_cast<const char *>(nl) - g_block) + 1;
    }
    return at == 0 ? 0 : -1;
}

// Room for n more bytes before tail->front: the kept bytes move to the end of a larger block.
bool ko_tail_room(t_tail *tail, size_t n) {
    if (tail->front >= n)
        return true;
    const size_t used = tail->cap - tail->front;
    // The first block stays below malloc's threshold for a mapping of its own.
    size_t cap = tail->cap < kBlock ? kBlock + kBlock / 2 : tail->cap;
    while (cap - used < n)
        cap *= 2;
    char *data = static_cast<char *>(malloc(cap));
    if (data == NULL)
        return false;
    if (used > 0)
        memcpy(data + cap - used, tail->data + tail->front, used);
    free(tail->data);
    tail->data = data;
    tail->front = cap - used;
    tail->cap = cap;
    return true;
}

// Counts the lines of the file before `before` (which follows a newline), going back until
// more than `most` are found; whether there are more than that, or more bytes than may be
// looked through. A read error counts as more: the cut is then tried and says it.
bool ko_more_lines_than(int fd, off_t before, size_t most) {
    size_t seen = 0;
    off_t at = before;
    while (at > 0) {
        if (before - at >= static_cast<off_t>(kKeptMost))
            return true;
        const size_t n = static_cast<size_t>(at < static_cast<off_t>(kBlock) ? at : kBlock);
        if (!ko_read_at(fd, g_block, n, at - static_cast<off_t>(n)))
            return true;
        at -= static_cast<off_t>(n);
        const char *stop = g_block + n;
        for (const char *p = g_block;
             (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(stop - p)))) !=
             NULL;
             ++p)
            if (++seen > most)
                return true;
    }
    return false;
}

// Reads the kept lines of fd, whose size is size, into tail; with `count`, the lines before
// them are counted as far as the cut needs. 0, or the errno of a failed read.
int ko_read_tail(int fd, off_t size, bool count, t_tail *tail) {
    const off_t end = ko_whole_end(fd, size);
    if (end == -2)
        return errno;
    tail->cut = end != size; // a fragment at the end, or nothing whole within reach
    if (end <= 0)
        return 0;
    constexpr off_t kLine = static_cast<off_t>(kLineMost);
    constexpr off_t kAll = static_cast<off_t>(kKeptMost);
    // [at, end) is read; the kept lines are [line, end); the bytes between are the end of the
    // line before them, whose start is not seen yet (its newline is at line - 1).
    off_t at = end;
    off_t line = end;
    bool stopped = false; // a bound was met: what lies before line is dropped at the cut
    while (tail->lines < kKeep && !stopped) {
        if (at == 0) {
            // The file's first line.
            if (line - 1 > kLine || end > kAll)
                stopped = true;
            else
                ++tail->lines;
            if (!stopped)
                line = 0;
            break;
        }
        if (line - 1 - at > kLine) {
            stopped = true;
            break;
        }
        const size_t n = static_cast<size_t>(at < static_cast<off_t>(kBlock) ? at : kBlock);
        if (!ko_tail_room(tail, n)) {
            tail->no_memory = true;
            break;
        }
        if (!ko_read_at(fd, tail->data + tail->front - n, n, at - static_cast<off_t>(n)))
            return errno;
        tail->front -= n;
        at -= static_cast<off_t>(n);
        const char *base = tail->data + tail->front;
        while (tail->lines < kKeep && line - 1 > at) {
            const char *nl =
                static_cast<const char *>(memrchr(base, '\n', static_cast<size_t>(line - 1 - at)));
            if (nl == NULL)
                break;
            const off_t next = at + (nl - base) + 1;
            if (line - 1 - next > kLine || end - next > kAll) {
                stopped = true;
                break;
            }
            ++tail->lines;
            line = next;
        }
    }
    // Only the kept lines stay; the bytes read before them go.
    tail->front += static_cast<size_t>(line - at);
    tail->from = line;
    if (stopped)
        tail->cut = true;
    else if (count && !tail->cut && !tail->no_memory && line > 0)
        tail->cut = ko_more_lines_than(fd, line, kCutAbove - tail->lines);
    return 0;
}

// ---- The cut ----

// Replaces the file with the kept lines through a temporary file made, written and renamed in
// the checked folder's descriptor (a link's target's, so that the link stays), never by a path
// that could lead elsewhere by now; the lock on the old file is still held by the caller. The
// new file becomes the session's. 0, or the errno of the step that failed (the file is then
// left as it was).
int ko_cut(const char *kept, size_t len) {
    const t_place &place = g_session.place;
    const char *base = place.path + place.base;
    char temp[NAME_MAX + 1];
    t_unique_fd fd;
    for (unsigned tries = 0; !fd.valid() && tries < 100; ++tries) {
        if (snprintf(temp, sizeof temp, ".%.200s.%ld.%u", base, static_cast<long>(getpid()),
                     tries) >= static_cast<int>(sizeof temp))
            return ENAMETOOLONG;
        fd.reset(openat(place.folder.get(), temp,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return errno;
    }
    if (!fd.valid())
        return EEXIST;
    int err = ko_write_all(fd.get(), kept, len);
    if (err == 0 && fsync(fd.get()) == -1)
        err = errno;
    struct stat st;
    if (err == 0 && fstat(fd.get(), &st) == -1)
        err = errno;
    if (err == 0 && fcntl(fd.get(), F_SETFL, O_APPEND) == -1)
        err = errno;
    if (err == 0 && renameat(place.folder.get(), temp, place.folder.get(), base) == -1)
        err = errno;
    if (err != 0) {
        unlinkat(place.folder.get(), temp, 0);
        return err;
    }
    g_session.file = std::move(fd);
    g_session.dev = st.st_dev;
    g_session.ino = st.st_ino;
    g_session.end = static_cast<off_t>(len);
    return 0;
}

// The one message for a history that cannot be used, or for a line that could not be written.
void ko_report_refusal(void) {
    ko_eprintf("tindrevel: history: %s: %s\n", g_refusal.where, g_refusal.why);
}

// Said once per session: the lines go on in memory while another process holds the file.
void ko_say_locked(void) {
    if (g_session.said_locked)
        return;
    g_session.said_locked = true;
    ko_eprintf("tindrevel: history: %s: locked by another process\n", g_session.place.path);
}

// ---- One line ----

// A fragment at the end of the file (a line cut short by a crash or by another program): no
// line is ever joined to it. It is cut off back to the end of the last whole line; one longer
// than a line may be is ended with a newline instead, as a line that the next start drops.
// The file is locked and size is its length. The length the next line goes after, or -1 with
// errno set.
off_t ko_drop_fragment(int fd, off_t size, bool *end_it) {
    *end_it = false;
    const off_t end = ko_whole_end(fd, size);
    if (end == -2)
        return -1;
    if (end == -1) {
        *end_it = true;
        return size;
    }
    while (ftruncate(fd, end) == -1)
        if (errno != EINTR)
            return -1;
    return end;
}

// The cut the load left to the first line, made under that line's lock on the file, whose
// length is size: the kept lines are read again (other sessions may have added some) and
// written to the new file. Whether the file was replaced; a cut that fails is said and leaves
// the file as it was, in use.
bool ko_cut_under_lock(off_t size) {
    t_tail tail;
    int err = ko_read_tail(g_session.file.get(), size, true, &tail);
    if (err == 0 && (!tail.cut || tail.no_memory))
        return false;
    if (err == 0)
        err = ko_cut(tail.data == NULL ? "" : tail.data + tail.front, tail.cap - tail.front);
    if (err == 0)
        return true;
    ko_refuse_errno(g_session.place.path, err);
    ko_report_refusal();
    return false;
}

// How an append ended.
enum class t_append { written, memory_only, cancelled, failed, refused };

// Appends line and its newline to the session's file in one write, under the lock: a write
// that fails or falls short is undone (the file cut back to its length before it), so the file
// holds only whole lines. The refusal or the failure is recorded for its message.
t_append ko_append(const char *line, int *failure) {
    struct timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    struct stat held;
    const int got = ko_session_lock(since, !g_session.waited, &held);
    *failure = got;
    if (got == kCancelled)
        return t_append::cancelled;
    if (got == kLocked) {
        g_session.waited = true;
        return t_append::memory_only;
    }
    if (got != 0)
        return t_append::refused;
    g_session.waited = false;
    if (g_session.cut_due) {
        g_session.cut_due = false;
        // The new file takes the old one's place (whose lock goes with it) and is locked in turn.
        if (ko_cut_under_lock(held.st_size)) {
            const int again = ko_session_lock(since, true, &held);
            *failure = again;
            if (again == kCancelled)
                return t_append::cancelled;
            if (again == kLocked)
                return t_append::memory_only;
            if (again != 0)
                return t_append::refused;
        }
    }
    const int fd = g_session.file.get();
    off_t size = held.st_size;
    bool end_it = false;
    int err = 0;
    // The end is known unless something else wrote since this session's last line: the byte
    // before it must then be a newline.
    if (size != g_session.end && size > 0) {
        char last = '\n';
        if (!ko_read_at(fd, &last, 1, size - 1))
            err = errno;
        else if (last != '\n' && (size = ko_drop_fragment(fd, size, &end_it)) == -1)
            err = errno;
    }
    struct iovec parts[3] = {{const_cast<char *>("\n"), end_it ? 1u : 0u},
                             {const_cast<char *>(line), strlen(line)},
                             {const_cast<char *>("\n"), 1}};
    const off_t after = size + static_cast<off_t>(parts[0].iov_len + parts[1].iov_len + 1);
    if (err == 0 && (err = ko_writev_all(fd, parts, 3)) != 0) {
        // Undone under the lock; should that fail too, the next line looks at the end.
        if (ftruncate(fd, size) == 0)
            g_session.end = size;
        else
            g_session.end = -1;
    }
    flock(fd, LOCK_UN);
    *failure = err;
    if (err != 0) {
        ko_refuse_errno(g_session.place.path, err);
        return t_append::failed;
    }
    g_session.end = after;
    return t_append::written;
}

// Ends the session: the file is no longer used.
void ko_session_close(void) {
    free(g_session.path);
    g_session.path = NULL;
    g_session.file.reset();
    g_session.place.folder.reset();
    free(g_session.place.path);
    g_session.place.path = NULL;
    g_session.end = -1;
    g_session.waited = false;
    g_session.said_locked = false;
    g_session.said_failure = false;
    g_session.cut_due = false;
}

// Starts a session on path (copied): 0, or the refusal's answer (the session is then closed).
int ko_session_start(const char *path, bool make) {
    ko_session_close();
    g_session.path = ko_strdup(path);
    if (g_session.path == NULL)
        return ko_refuse_errno(path, ENOMEM);
    const int err = ko_session_open(make);
    if (err != 0)
        ko_session_close();
    return err;
}

} // namespace

int ko_history_load(const char *path) {
    int err = ko_session_start(path, true);
    if (err != 0)
        return err;
    struct timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    struct stat held;
    err = ko_session_lock(since, true, &held);
    const bool locked = err == 0;
    if (err == kLocked || err == kCancelled) {
        // The session starts with what it can read; its lines go on being tried, each once.
        g_session.waited = true;
        ko_say_locked();
        if (fstat(g_session.file.get(), &held) == -1)
            err = ko_refuse_errno(g_session.place.path, errno);
        else
            err = 0;
    }
    if (err != 0) {
        ko_session_close();
        return err;
    }
    const int fd = g_session.file.get();
    t_tail tail;
    err = ko_read_tail(fd, held.st_size, false, &tail);
    if (err != 0) {
        if (locked)
            flock(fd, LOCK_UN);
        err = ko_refuse_errno(g_session.place.path, err);
        ko_session_close();
        return err;
    }
    if (tail.no_memory)
        ko_malloc_failed();
    char *kept = tail.data == NULL ? NULL : tail.data + tail.front;
    const size_t len = tail.cap - tail.front;
    if (!tail.cut)
        g_session.end = held.st_size;
    // The cut writes, and waits for the disk: it is left to the first line, so that the prompt
    // comes as soon as the lines are read. Whether the lines before the kept ones are more than
    // the cut leaves is looked at then too.
    g_session.cut_due = (tail.cut || tail.from > 0) && !tail.no_memory;
    if (locked)
        flock(fd, LOCK_UN);
    if (kept != NULL)
        ko_line_editor_remember_all(kept, len, kKeep);
    return 0;
}

int ko_history_append(const char *path, const char *line) {
    if (g_session.path == NULL || strcmp(g_session.path, path) != 0) {
        const int err = ko_session_start(path, false);
        if (err != 0)
            return err;
    }
    int err = 0;
    ko_append(line, &err);
    return err;
}

void ko_history_start(void) {
    int err = 0;
    char *path = ko_history_path(&err);
    if (path == NULL) {
        if (err != 0)
            ko_malloc_failed();
        return;
    }
    if (ko_make_folders(path) != 0 || ko_history_load(path) != 0)
        ko_report_refusal();
    free(path);
}

bool ko_history_add(const char *line) {
    if (g_session.path != NULL) {
        int err = 0;
        switch (ko_append(line, &err)) {
        case t_append::cancelled:
            return false;
        case t_append::memory_only:
            ko_say_locked();
            break;
        case t_append::written:
            g_session.said_failure = false;
            break;
        case t_append::failed:
            // The file stays in use: the next line is tried again, and this is said again
            // only once a line was written in between.
            if (!g_session.said_failure)
                ko_report_refusal();
            g_session.said_failure = true;
            break;
        case t_append::refused:
            ko_report_refusal();
            ko_session_close();
            break;
        }
    }
    ko_line_editor_remember(line);
    return true;
}

void ko_history_end(void) {
    ko_session_close();
}
