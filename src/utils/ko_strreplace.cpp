// ko_strreplace: a new string with one stretch of another replaced by a fill text.
#include <cstdlib>

#include "support/strings/strings.h"
#include "utils/utils.h"

char *ko_strreplace(const char *str, const char *fill, size_t start, size_t stop) {
    const size_t len = ko_strlen(str);
    const size_t fill_len = ko_strlen(fill);
    char *out = static_cast<char *>(malloc(len + fill_len - (stop - start) + 1));
    if (out == NULL)
        return NULL;
    size_t at = ko_strncpy(out, str, start);
    at += ko_strncpy(out + at, fill, fill_len);
    at += ko_strncpy(out + at, str + stop, len - stop);
    out[at] = '\0';
    return out;
}
