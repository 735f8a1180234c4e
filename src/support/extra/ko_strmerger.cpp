// ko_strmerger: concatenation of arg_len strings; NULL when any of them is missing.
#include <cstdarg>
#include <cstdlib>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

// Joins left to right, each step building a new string and freeing the previous one, so the caller
// is left owning just the final result.
char *ko_strmerger(size_t arg_len, ...) {
    va_list args;

    if (arg_len < 2)
        return NULL;
    va_start(args, arg_len);
    const char *first = va_arg(args, const char *);
    const char *second = va_arg(args, const char *);
    char *merged = ko_strjoin(first, second);
    // A failed join ends the loop with later arguments unread.
    for (size_t i = 2; i < arg_len && merged != NULL; i++) {
        char *longer = ko_strjoin(merged, va_arg(args, const char *));
        free(merged);
        merged = longer;
    }
    va_end(args);
    return merged;
}
