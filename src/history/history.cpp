// The history file: where it lives, its load and cut at start, and the append of each line.
//
// Sessions running at the same time share the file. Every access takes an exclusive flock on
// it: an append opens the file with O_APPEND, writes the line and its newline with one write
// and closes it, so lines never tear and a crash loses none. A file grown past kCutAbove lines
// is cut at start to its latest kKeep through a temporary file renamed over it, under the
// lock; whoever then holds the old file notices, once it has the lock, that the name points
// elsewhere, and opens it anew, so no line goes into the replaced file.
#include "history/history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <readline/history.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

constexpr size_t kKeep = 1000;     // lines loaded, and kept by a cut
constexpr size_t kCutAbove = 2000; // a file with more lines is cut at start
constexpr int kReopenTries = 64;   // bound on reopening after cuts by other sessions

char *g_path = NULL; // the file in use, or NULL

char *ko_join(const char *a, const char *b) {
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    char *s = static_cast<char *>(malloc(la + lb + 1));
    if (s == NULL)
        return NULL;
    memcpy(s, a, la);
    memcpy(s + la, b, lb + 1);
    return s;
}

// XDG_STATE_HOME when it is an absolute path, else HOME's .local/state; NULL for neither.
// *err is ENOMEM when the text could not be made.
char *ko_history_path(int *err) {
    *err = 0;
    const char *state = getenv("XDG_STATE_HOME");
    const char *home = getenv("HOME");
    char *path = NULL;
    if (state != NULL && state[0] == '/')
        path = ko_join(state, "/tindrevel/history");
    else if (home != NULL && home[0] != '\0')
        path = ko_join(home, "/.local/state/tindrevel/history");
    else
        return NULL;
    if (path == NULL)
        *err = ENOMEM;
    return path;
}

// Makes every missing folder above the file; the file's own folder with mode 0700. On
// failure, 0 with errno set and *where cut to the folder that could not be made.
bool ko_make_folders(char *path, char **where) {
    char *last = strrchr(path, '/');
    for (char *p = path + 1; p != NULL && p <= last; p = strchr(p + 1, '/')) {
        if (*p != '/')
            continue;
        *p = '\0';
        const int made = mkdir(path, p == last ? 0700 : 0755);
        const int err = errno;
        if (made == -1 && err != EEXIST) {
            *where = path;
            errno = err;
            return false;
        }
        *p = '/';
    }
    return true;
}

// Opens the file, creating it with mode 0600, and takes the lock; reopens while the name
// points to another file than the one locked. -1 with errno set on failure.
int ko_open_locked(const char *path, int flags) {
    for (int tries = 0; tries < kReopenTries; ++tries) {
        // O_NONBLOCK: a FIFO put in the file's place must not hang the shell.
        const int fd = open(path, flags | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd == -1)
            return -1;
        int locked;
        do
            locked = flock(fd, LOCK_EX);
        while (locked == -1 && errno == EINTR);
        struct stat held;
        struct stat named;
        if (locked == -1 || fstat(fd, &held) == -1) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        if (!S_ISREG(held.st_mode)) {
            close(fd);
            errno = EINVAL;
            return -1;
        }
        if (stat(path, &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return fd;
        close(fd);
    }
    errno = EAGAIN;
    return -1;
}

bool ko_write_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, s, n);
        if (done == -1 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        s += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// The whole file; NULL with errno set on failure. *len is its size.
char *ko_read_all(int fd, size_t *len) {
    size_t cap = 65536;
    size_t used = 0;
    char *text = static_cast<char *>(malloc(cap));
    if (text == NULL)
        return NULL;
    for (;;) {
        if (used == cap) {
            char *grown = static_cast<char *>(realloc(text, cap * 2));
            if (grown == NULL) {
                free(text);
                errno = ENOMEM;
                return NULL;
            }
            text = grown;
            cap *= 2;
        }
        const ssize_t got = read(fd, text + used, cap - used);
        if (got == -1 && errno == EINTR)
            continue;
        if (got == -1) {
            const int err = errno;
            free(text);
            errno = err;
            return NULL;
        }
        if (got == 0)
            break;
        used += static_cast<size_t>(got);
    }
    *len = used;
    return text;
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

// Replaces the file with its tail through a temporary file in the same folder; the lock on
// the old file is still held by the caller.
int ko_cut(const char *path, const char *tail, size_t len) {
    char *temp = ko_join(path, ".XXXXXX");
    if (temp == NULL)
        return ENOMEM;
    const int fd = mkostemp(temp, O_CLOEXEC);
    if (fd == -1) {
        const int err = errno;
        free(temp);
        return err;
    }
    int err = 0;
    if (!ko_write_all(fd, tail, len) || fsync(fd) == -1)
        err = errno;
    if (close(fd) == -1 && err == 0)
        err = errno;
    if (err == 0 && rename(temp, path) == -1)
        err = errno;
    if (err != 0)
        unlink(temp);
    free(temp);
    return err;
}

// Hands each non-empty line of text[0 .. len) to Readline's history, in order.
void ko_add_lines(char *text, size_t len) {
    size_t from = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && text[i] != '\n')
            continue;
        if (i > from) {
            const char kept = i < len ? text[i] : '\0';
            text[i] = '\0';
            add_history(text + from);
            if (i < len)
                text[i] = kept;
        }
        from = i + 1;
    }
}

void ko_report(const char *what, int err) {
    const char *reason = err == EINVAL ? "not a regular file" : strerror(err);
    ko_eprintf("tindrevel: %s: %s\n", what, reason);
}

} // namespace

int ko_history_load(const char *path) {
    const int fd = ko_open_locked(path, O_RDWR);
    if (fd == -1)
        return errno;
    size_t len = 0;
    char *text = ko_read_all(fd, &len);
    if (text == NULL) {
        const int err = errno;
        close(fd);
        return err;
    }
    size_t lines = 0;
    size_t start = ko_tail_start(text, len, kKeep, &lines);
    // A cut that fails leaves the file whole and usable: it is reported and the load goes on.
    if (lines > kCutAbove) {
        const int err = ko_cut(path, text + start, len - start);
        if (err != 0)
            ko_report(path, err);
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
        return ENOMEM;
    memcpy(entry, line, len);
    entry[len] = '\n';
    const int fd = ko_open_locked(path, O_WRONLY | O_APPEND);
    int err = fd == -1 ? errno : 0;
    if (fd != -1) {
        const ssize_t done = write(fd, entry, len + 1);
        if (done == -1)
            err = errno;
        else if (static_cast<size_t>(done) != len + 1)
            err = ENOSPC;
        if (close(fd) == -1 && err == 0)
            err = errno;
    }
    free(entry);
    return err;
}

void ko_history_start(void) {
    int err = 0;
    g_path = ko_history_path(&err);
    if (g_path == NULL) {
        if (err != 0)
            ko_eprintf("tindrevel: malloc failed\n");
        return;
    }
    char *where = NULL;
    if (!ko_make_folders(g_path, &where)) {
        ko_report(where, errno);
        ko_history_end();
        return;
    }
    err = ko_history_load(g_path);
    if (err != 0) {
        ko_report(g_path, err);
        ko_history_end();
    }
}

void ko_history_add(const char *line) {
    add_history(line);
    if (g_path == NULL)
        return;
    const int err = ko_history_append(g_path, line);
    if (err != 0) {
        ko_report(g_path, err);
        ko_history_end();
    }
}

void ko_history_end(void) {
    free(g_path);
    g_path = NULL;
}
