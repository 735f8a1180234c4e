// The history's Readline side, in the line editor module: the lines the shell's history file
// kept, entered into Readline's history at start.
#include "history/history_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/history.h>

#include "support/printf/printf.h"

// The history's entries for the lines loaded at start, made here and handed to Readline as its
// history state in one step: what add_history would have built line by line (a line and its
// entry each), without the time stamp it would make and format for every line. Readline frees
// them as it frees its own (a missing time stamp is allowed for). When memory runs out, that is
// said once and the lines made so far are kept.
void ko_history_editor_load(char *text, size_t len, size_t keep) {
    char *end = text + len;
    // A history that holds lines already (only in a test) takes them one by one.
    if (history_length != 0) {
        for (char *from = text; from < end;) {
            char *nl = static_cast<char *>(memchr(from, '\n', static_cast<size_t>(end - from)));
            if (nl == NULL)
                break;
            if (nl > from) {
                *nl = '\0';
                add_history(from);
                *nl = '\n';
            }
            from = nl + 1;
        }
        return;
    }
    const size_t room = keep + 2;
    HIST_ENTRY **entries = static_cast<HIST_ENTRY **>(malloc(room * sizeof *entries));
    if (entries == NULL) {
        ko_malloc_failed();
        return;
    }
    int made = 0;
    for (char *from = text; from < end && static_cast<size_t>(made) < keep;) {
        char *nl = static_cast<char *>(memchr(from, '\n', static_cast<size_t>(end - from)));
        if (nl == NULL)
            break;
        const size_t n = static_cast<size_t>(nl - from);
        if (n > 0) {
            HIST_ENTRY *entry = static_cast<HIST_ENTRY *>(malloc(sizeof *entry));
            char *copy = entry == NULL ? NULL : static_cast<char *>(malloc(n + 1));
            if (copy == NULL) {
                free(entry);
                ko_malloc_failed();
                break;
            }
            memcpy(copy, from, n);
            copy[n] = '\0';
            *entry = HIST_ENTRY{copy, NULL, NULL};
            entries[made++] = entry;
        }
        from = nl + 1;
    }
    entries[made] = NULL;
    // The empty history's own list goes (Readline holds it only as its state).
    free(history_list());
    HISTORY_STATE state = {entries, where_history(), made, static_cast<int>(room),
                           history_is_stifled() ? HS_STIFLED : 0};
    history_set_history_state(&state);
}
