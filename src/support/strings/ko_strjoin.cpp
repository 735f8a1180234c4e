// ko_strjoin: new string holding s1 then s2; NULL when either is missing.
#include "support/strings/strings.h"

char *ko_strjoin(const char *s1, const char *s2) {
    if (s1 == NULL || s2 == NULL)
        return NULL;
    const size_t len1 = ko_strlen(s1);
    const size_t len2 = ko_strlen(s2);
    char *joined = static_cast<char *>(ko_calloc(len1 + len2 + 1, 1));
    if (joined == NULL)
        return NULL;
    for (size_t i = 0; i < len1; i++)
        joined[i] = s1[i];
    for (size_t i = 0; i < len2; i++)
        joined[len1 + i] = s2[i];
    return joined;
}
