// Where one here-document's text waits for its command.
#pragma once

#include <cstddef>

#include "support/strings/strings.h"
#include "utils/utils.h"

namespace redirection {

// Normally an anonymous memory file, filled in large blocks, so that the command gets a file
// it can seek in. A memory file counts against the user's file-size limit, so under a limit
// (or when none can be made, or it cannot take the whole text) the text is kept in the shell's
// memory and handed over through a pipe (ko_hand_over). Either way the command reads the whole
// text. Start from {}; ko_store_open picks the memory file where it can.
struct s_text_store {
    t_unique_fd file;    // the memory file; empty when the text stays in memory
    t_buf bytes;         // text not in the file yet: a block for the file, or all of it
    bool failed = false; // part of the text was lost (and that has been reported)
};
typedef struct s_text_store t_text_store;

void ko_store_open(t_text_store *store);
void ko_store_put(t_text_store *store, const char *s, size_t n);
// The descriptor to read the whole text from, or -1 when it could not be kept whole. Called
// once, after the last put; the store is emptied either way.
int ko_store_finish(t_text_store *store);
void ko_store_drop(t_text_store *store); // the text is not wanted: the store is emptied

} // namespace redirection
