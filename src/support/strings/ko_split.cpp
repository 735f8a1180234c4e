// ko_split: string array of the non-empty fields of s; ko_cancel releases a partly filled array.
#include <cstdlib>

#include "support/strings/strings.h"

// Counts the fields, allocates an array with one extra slot for the closing NULL, then cuts each
// field out with ko_substr. Both passes must skip separators alike, or the count would not match
// the fields cut.
void *ko_cancel(void **tab, size_t len) {
    if (tab == NULL)
        return NULL;
    for (size_t i = 0; i < len; i++)
        free(tab[i]);
    free(tab);
    return NULL;
}

static size_t ko_seglen(const char *s, char c) {
    size_t count = 0;

    while (*s != '\0') {
        // The NUL test matters when c is itself '\0': without it the skip would run past the end.
        while (*s == c && *s != '\0')
            s++;
        if (*s == '\0')
            break;
        count++;
        while (*s != c && *s != '\0')
            s++;
    }
    return count;
}

static char **ko_segsplitter(char **tab, size_t len, const char *s, char c) {
    size_t pos = 0;

    if (tab == NULL || s == NULL)
        return NULL;
    for (size_t i = 0; i < len; i++) {
        while (s[pos] == c && s[pos] != '\0')
            pos++;
        const size_t start = pos;
        while (s[pos] != c && s[pos] != '\0')
            pos++;
        tab[i] = ko_substr(s, static_cast<unsigned int>(start), pos - start);
        // Entries from i on hold no copy to free, so only the i earlier ones are released, then
        // the array.
        if (tab[i] == NULL)
            return static_cast<char **>(ko_cancel(reinterpret_cast<void **>(tab), i));
    }
    return tab;
}

char **ko_split(const char *s, char c) {
    if (s == NULL)
        return NULL;
    const size_t count = ko_seglen(s, c);
    char **tab = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (tab == NULL)
        return NULL;
    tab[count] = NULL;
    return ko_segsplitter(tab, count, s, c);
}
