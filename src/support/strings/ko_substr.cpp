// ko_substr: new copy of at most len bytes from s + start, never reading past s's end.
#include "support/strings/strings.h"

char *ko_substr(const char *s, unsigned int start, size_t len) {
    if (s == NULL)
        return NULL;
    const size_t slen = ko_strlen(s);
    size_t count = 0;
    if (start < slen)
        count = slen - start < len ? slen - start : len;
    char *sub = static_cast<char *>(ko_calloc(count + 1, 1));
    if (sub == NULL)
        return NULL;
    for (size_t i = 0; i < count; i++)
        sub[i] = s[start + i];
    return sub;
}
