// ko_strfjoin: join that consumes both strings, but only once the result exists.
#include <cstdlib>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

char *ko_strfjoin(char *s1, char *s2) {
    char *joined = ko_strjoin(s1 != NULL ? s1 : "", s2 != NULL ? s2 : "");

    if (joined == NULL)
        return NULL;
    free(s1);
    free(s2);
    return joined;
}
