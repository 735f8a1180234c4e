// The line reader: ko_fetch_line and its pieces ko_getstash, ko_getline, ko_getreturn and
// ko_getextra, and the byte reader ko_stash_getc. Both readers draw on one
// carried-over text (the stash) that belongs to the process, not to a descriptor.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/extra/extra.h"
#include "support/lines/lines.h"
#include "support/strings/strings.h"

namespace {

constexpr size_t kChunk = 42;    // bytes per read of the line reader
constexpr size_t kBlock = 65536; // bytes per read of the byte reader

// A growing byte buffer; the text is data[start .. start + len).
struct s_buffer {
    char *data;   // malloc block, NULL until first needed
    size_t start; // offset of the first byte not handed out yet
    size_t len;   // bytes of text
    size_t cap;   // size of the block
};
typedef struct s_buffer t_buffer;

// Room for `room` more bytes after the text, compacting when at least half the block is free
// and doubling otherwise, so that appending costs amortised linear time.
bool ko_reserve(t_buffer &buf, size_t room) {
    if (buf.start + buf.len + room <= buf.cap)
        return true;
    if (buf.len + room <= buf.cap / 2) {
        memmove(buf.data, buf.data + buf.start, buf.len);
        buf.start = 0;
        return true;
    }
    size_t cap = buf.cap < 64 ? 64 : buf.cap;
    while (cap < buf.len + room)
        cap *= 2;
    char *grown = static_cast<char *>(malloc(cap));
    if (grown == NULL)
        return false;
    if (buf.len != 0)
        memcpy(grown, buf.data + buf.start, buf.len);
    free(buf.data);
    buf = t_buffer{grown, 0, buf.len, cap};
    return true;
}

t_buffer g_stash = {};

// The stash becomes empty; a block grown for one very long line is given back.
void ko_stash_empty() {
    g_stash.start = 0;
    g_stash.len = 0;
    if (g_stash.cap > 2 * kBlock)
        ko_stash_reset();
}

constexpr size_t kNoNewline = static_cast<size_t>(-1);

struct s_gathered {
    bool read_some; // at least one read gave bytes
    bool failed;    // the buffer could not grow; what this call appended is dropped
    size_t newline; // index of the newline in the buffer's text, or kNoNewline
};
typedef struct s_gathered t_gathered;

// Appends chunks to buf until one holds a newline or a read gives nothing (the rule of
// ko_getline), looking for the newline only in each new chunk. Each chunk's text stops at its
// first NUL and is stored with that NUL after it, so a fresh buffer ends up a string.
t_gathered ko_gather(int fd, t_buffer &buf) {
    t_gathered result = {false, false, kNoNewline};
    const size_t old_len = buf.len;

    for (;;) {
        char *chunk = ko_getstash(fd);
        if (chunk == NULL)
            return result;
        result.read_some = true;
        const size_t kept = ko_strlen(chunk);
        if (!ko_reserve(buf, kept + 1)) {
            free(chunk);
            buf.len = old_len;
            result.failed = true;
            return result;
        }
        char *end = buf.data + buf.start + buf.len;
        memcpy(end, chunk, kept + 1);
        free(chunk);
        const void *found = memchr(end, '\n', kept);
        if (found != NULL)
            result.newline = buf.len + static_cast<size_t>(static_cast<const char *>(found) - end);
        buf.len += kept;
        if (found != NULL)
            return result;
    }
}

} // namespace

char *ko_getstash(int fd) {
    char *chunk = static_cast<char *>(ko_calloc(kChunk + 1, 1));

    if (chunk == NULL)
        return NULL;
    if (read(fd, chunk, kChunk) < 1) {
        free(chunk);
        return NULL;
    }
    return chunk;
}

char *ko_getline(int fd) {
    t_buffer text = {};
    const t_gathered gathered = ko_gather(fd, text);

    if (!gathered.read_some || gathered.failed) {
        free(text.data);
        return NULL;
    }
    return text.data; // a fresh buffer's text starts at its first byte
}

char *ko_getreturn(char *str) {
    if (str == NULL || str[0] == '\0')
        return NULL;
    const ssize_t newline = ko_strchri(str, '\n');
    return ko_strndup(str, newline == -1 ? ko_strlen(str) : static_cast<size_t>(newline) + 1);
}

char *ko_getextra(char *str) {
    const ssize_t newline = ko_strchri(str, '\n');

    if (newline == -1)
        return NULL;
    return ko_strndup(str + newline + 1, ko_strlen(str + newline + 1));
}

char *ko_fetch_line(int fd) {
    const void *newline = NULL;
    size_t line_len = g_stash.len;

    if (g_stash.len != 0)
        newline = memchr(g_stash.data + g_stash.start, '\n', g_stash.len);
    if (newline != NULL) {
        line_len = static_cast<size_t>(static_cast<const char *>(newline) -
                                       (g_stash.data + g_stash.start)) +
                   1;
    } else {
        // The stash holds no newline: what comes now is appended to it. When the buffer
        // cannot grow, the new text is lost and the line is made of the stash alone.
        const t_gathered gathered = ko_gather(fd, g_stash);
        line_len = gathered.newline == kNoNewline ? g_stash.len : gathered.newline + 1;
    }
    if (line_len == 0) {
        ko_stash_empty();
        return NULL;
    }
    // Bytes that ko_stash_getc read ahead are kept whole, NUL bytes included: such a line
    // holds all of its bytes even though a NUL ends it as a string.
    char *line = static_cast<char *>(malloc(line_len + 1));
    if (line == NULL) {
        ko_stash_empty();
        return NULL;
    }
    memcpy(line, g_stash.data + g_stash.start, line_len);
    line[line_len] = '\0';
    g_stash.start += line_len;
    g_stash.len -= line_len;
    if (g_stash.len == 0)
        ko_stash_empty();
    return line;
}

int ko_stash_fill(int fd) {
    if (g_stash.len != 0 && memchr(g_stash.data + g_stash.start, '\n', g_stash.len) != NULL)
        return 0;
    // A whole number of chunks, each kept only up to its first NUL byte as the chunked reads
    // keep it, so that the block yields the very text those reads would have gathered.
    constexpr size_t kFill = kBlock / kChunk * kChunk;
    if (!ko_reserve(g_stash, kFill))
        return 0;
    char *const block = g_stash.data + g_stash.start + g_stash.len;
    // One read, not retried: an interrupt that closed fd must end the wait.
    const ssize_t got = read(fd, block, kFill);
    if (got <= 0)
        return 0;
    const size_t n = static_cast<size_t>(got);
    size_t kept = 0;
    for (size_t at = 0; at < n; at += kChunk) {
        const size_t piece = n - at < kChunk ? n - at : kChunk;
        const char *nul = static_cast<const char *>(memchr(block + at, '\0', piece));
        const size_t text = nul != NULL ? static_cast<size_t>(nul - (block + at)) : piece;
        memmove(block + kept, block + at, text);
        kept += text;
    }
    g_stash.len += kept;
    return 1;
}

int ko_stash_getc(int fd) {
    if (g_stash.len == 0) {
        g_stash.start = 0;
        if (!ko_reserve(g_stash, kBlock))
            return -1;
        ssize_t got;
        do
            got = read(fd, g_stash.data, kBlock);
        while (got < 0 && (errno == EINTR || (errno == EAGAIN && ko_block_again(fd))));
        if (got <= 0)
            return -1;
        g_stash.len = static_cast<size_t>(got);
    }
    const unsigned char byte = static_cast<unsigned char>(g_stash.data[g_stash.start]);
    g_stash.start++;
    g_stash.len--;
    return byte;
}

int ko_stash_pending(void) {
    return g_stash.len != 0;
}

void ko_stash_reset(void) {
    free(g_stash.data);
    g_stash = t_buffer{};
}
