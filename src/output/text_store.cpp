// t_text_store: a here-document's text, in a memory file or in memory handed over through a pipe.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "output/output.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

// The memory file is filled in blocks of this size.
constexpr size_t kBlock = 65536;

// The one message of a store that failed: the call and its reason, or the allocation.
void ko_store_fail(t_text_store *store, const char *call, int err) {
    if (!store->failed) {
        if (call == NULL)
            ko_malloc_failed();
        else
            ko_eprintf("tindrevel: %s: %s\n", call, strerror(err));
    }
    store->failed = true;
    ko_buf_free(&store->bytes);
    store->file.reset();
}

// The memory file took only part of the text: what it holds is read back into memory, ahead
// of what it did not take (rest), and the text goes on in memory.
void ko_store_unspill(t_text_store *store, const char *rest, size_t n) {
    const off_t held = lseek(store->file.get(), 0, SEEK_CUR);
    t_buf all = {NULL, 0, 0};
    if (held < 0 || !ko_buf_room(&all, static_cast<size_t>(held) + n)) {
        ko_store_fail(store, NULL, 0);
        return;
    }
    while (all.len < static_cast<size_t>(held)) {
        const ssize_t got = pread(store->file.get(), all.data + all.len,
                                  static_cast<size_t>(held) - all.len, static_cast<off_t>(all.len));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ko_buf_free(&all);
            ko_store_fail(store, "read", got == 0 ? EIO : errno);
            return;
        }
        all.len += static_cast<size_t>(got);
    }
    ko_buf_put(&all, rest, n);
    store->file.reset();
    ko_buf_free(&store->bytes);
    store->bytes = all;
}

// Writes s into the memory file; when the file cannot take it all, the text moves to memory.
void ko_store_spill(t_text_store *store, const char *s, size_t n) {
    const off_t before = lseek(store->file.get(), 0, SEEK_CUR);
    if (before < 0 || ko_write_all(store->file.get(), s, n) == 0)
        return;
    const off_t after = lseek(store->file.get(), 0, SEEK_CUR);
    const size_t took = after > before ? static_cast<size_t>(after - before) : 0;
    ko_store_unspill(store, s + took, n - took);
}

// Moves the gathered block into the memory file; its room is kept for the next block.
void ko_store_spill_block(t_text_store *store) {
    if (store->bytes.len == 0)
        return;
    ko_store_spill(store, store->bytes.data, store->bytes.len);
    if (store->file.valid()) {
        store->bytes.len = 0;
        store->bytes.data[0] = '\0';
    }
}

} // namespace

void ko_store_open(t_text_store *store) {
    if (ko_fsize_unlimited())
        store->file.reset(memfd_create("tindrevel-heredoc", MFD_CLOEXEC));
}

void ko_store_put(t_text_store *store, const char *s, size_t n) {
    // An empty line of text adds nothing.
    if (store->failed || n == 0)
        return;
    if (store->file.valid() && store->bytes.len + n > kBlock) {
        ko_store_spill_block(store);
        if (n >= kBlock && store->file.valid()) {
            ko_store_spill(store, s, n);
            return;
        }
        if (store->failed)
            return;
    }
    if (!ko_buf_put(&store->bytes, s, n))
        ko_store_fail(store, NULL, 0);
}

int ko_store_finish(t_text_store *store) {
    if (store->file.valid())
        ko_store_spill_block(store);
    if (store->failed)
        return -1;
    if (store->file.valid()) {
        ko_buf_free(&store->bytes);
        if (lseek(store->file.get(), 0, SEEK_SET) == -1) {
            ko_store_fail(store, "lseek", errno);
            return -1;
        }
        return store->file.release();
    }
    t_pipe ends = ko_pipe();
    if (!ends.read.valid()) {
        ko_store_fail(store, "pipe", errno);
        return -1;
    }
    const bool sent = ko_hand_over(ends.write.get(), store->bytes.data, store->bytes.len);
    ko_buf_free(&store->bytes);
    return sent ? ends.read.release() : -1;
}

void ko_store_drop(t_text_store *store) {
    ko_buf_free(&store->bytes);
    store->file.reset();
}
