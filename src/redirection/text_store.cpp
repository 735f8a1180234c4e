// TextStore: a here-document's text, in a memory file or in memory handed over through a pipe.
#include "redirection/text_store.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/mman.h>
#include <unistd.h>

#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace redirection {

namespace {

// The memory file is filled in blocks of this size.
constexpr size_t kBlock = 65536;

// The one message of a store that failed: the call and its reason, or the allocation.
void ko_store_failed(const char *call, int err) {
    if (call == NULL)
        ko_eprintf("tindrevel: malloc failed\n");
    else
        ko_eprintf("tindrevel: %s: %s\n", call, strerror(err));
}

// Writes all of s; false when a write fails.
bool ko_put_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, s, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        s += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// The writer of a text larger than its pipe: a child that holds only the pipe's write end and
// ends when the text is written or when its reader has gone (SIGPIPE at its default); the main
// loop reaps it with the line's programs. False when it could not be started.
bool ko_start_writer(int pipe_w, const char *s, size_t n) {
    const pid_t pid = ko_fork_writer();
    if (pid == 0) {
        ko_default_signals();
        if (pipe_w > 0)
            close_range(0, static_cast<unsigned int>(pipe_w) - 1, 0);
        close_range(static_cast<unsigned int>(pipe_w) + 1, ~0U, 0);
        _exit(ko_put_all(pipe_w, s, n) ? 0 : 1);
    }
    if (pid == -1)
        ko_store_failed("fork", errno);
    return pid > 0;
}

} // namespace

TextStore::TextStore() {
    if (ko_fsize_unlimited())
        file_.reset(memfd_create("tindrevel-heredoc", MFD_CLOEXEC));
}

TextStore::~TextStore() {
    free(bytes_);
}

// Room for n more bytes in bytes_: a fixed block for the file, a doubled one in memory.
bool TextStore::grow(size_t n) {
    size_t size = size_ == 0 ? kBlock : size_;
    while (size - used_ < n)
        size *= 2;
    char *bytes = static_cast<char *>(realloc(bytes_, size));
    if (bytes == NULL)
        return false;
    bytes_ = bytes;
    size_ = size;
    return true;
}

void TextStore::fail(const char *call, int err) {
    if (!failed_)
        ko_store_failed(call, err);
    failed_ = true;
}

void TextStore::spill() {
    if (used_ > 0 && !ko_put_all(file_.get(), bytes_, used_))
        fail("write", errno);
    used_ = 0;
}

void TextStore::put(const char *s, size_t n) {
    // An empty line adds nothing, and before the first block there is nowhere to copy it to.
    if (failed_ || n == 0)
        return;
    if (file_.valid() && n > size_ - used_) {
        spill();
        if (n >= kBlock || (size_ == 0 && !grow(kBlock))) {
            if (!ko_put_all(file_.get(), s, n))
                fail("write", errno);
            return;
        }
    }
    if (n > size_ - used_ && !grow(n)) {
        fail(NULL, 0);
        return;
    }
    memcpy(bytes_ + used_, s, n);
    used_ += n;
}

// A text that fits the pipe (made larger where the system allows) is written at once; a
// larger one by a writer process, as its reader takes it.
int TextStore::hand_over() {
    t_pipe ends = ko_pipe();
    if (!ends.read.valid()) {
        ko_store_failed("pipe", errno);
        return -1;
    }
    const int pipe_w = ends.write.get();
    int room = fcntl(pipe_w, F_GETPIPE_SZ);
    if (room != -1 && used_ > static_cast<size_t>(room) && used_ <= (1U << 30)) {
        const int raised = fcntl(pipe_w, F_SETPIPE_SZ, static_cast<int>(used_));
        if (raised != -1)
            room = raised;
    }
    const bool fits = room != -1 && used_ <= static_cast<size_t>(room);
    const bool sent =
        fits ? ko_put_all(pipe_w, bytes_, used_) : ko_start_writer(pipe_w, bytes_, used_);
    if (fits && !sent)
        ko_store_failed("write", errno);
    return sent ? ends.read.release() : -1;
}

int TextStore::finish() {
    if (!file_.valid())
        return failed_ ? -1 : hand_over();
    spill();
    if (failed_)
        return -1;
    if (lseek(file_.get(), 0, SEEK_SET) == -1) {
        ko_store_failed("lseek", errno);
        return -1;
    }
    return file_.release();
}

} // namespace redirection
