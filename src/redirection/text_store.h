// Where one here-document's text waits for its command.
#pragma once

#include <cstddef>

#include "utils/utils.h"

namespace redirection {

// Normally an anonymous memory file, filled in large blocks. A memory file counts against the
// user's file-size limit, so under a limit (or when none can be made) the text is kept in the
// shell's memory and handed over through a pipe: written at once when it fits the pipe, by a
// writer process otherwise. Either way the command reads the whole text.
class TextStore {
public:
    TextStore();
    ~TextStore();
    TextStore(const TextStore &) = delete;
    TextStore &operator=(const TextStore &) = delete;

    void put(const char *s, size_t n);
    // The descriptor to read the whole text from, or -1 when it could not be kept whole (the
    // text is then dropped, and what failed has been reported once). Called once, after the
    // last put.
    int finish();

private:
    bool grow(size_t n);
    void fail(const char *call, int err); // reports the first failure only
    void spill();
    int hand_over();

    UniqueFd file_;       // the memory file; empty when the text stays in memory
    char *bytes_ = NULL;  // gathered text: a block for the file, or all of it
    size_t used_ = 0;     // bytes in bytes_
    size_t size_ = 0;     // room in bytes_
    bool failed_ = false; // part of the text was lost
};

} // namespace redirection
