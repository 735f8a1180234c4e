// ko_strfjoin: join that consumes both strings, but only once the result exists.
#include <cstdlib>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

char *ko_strfjoin(char *s1, char *s2) {
    const size_t len1 = ko_strlen(s1);
    const size_t len2 = ko_strlen(s2);
    char *joined = static_cast<char *>(ko_calloc(len1 + len2 + 1, 1));

    if (joined == NULL)
        return NULL;
    for (size_t i = 0; i < len1; i++)
        joined[i] = s1[i];
    for (size_t i = 0; i < len2; i++)
        joined[len1 + i] = s2[i];
    free(s1);
    free(s2);
    return joined;
}
