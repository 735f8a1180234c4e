// ko_freer_ultimate, ko_freer_tab, ko_freer_tab_ultimate: release blocks and string arrays.
#include <cstdarg>
#include <cstdlib>

#include "support/extra/extra.h"

// Frees a counted run of plain blocks or of NULL-terminated string arrays; len must match the
// pointers passed, because va_arg cannot tell where the arguments end.
void ko_freer_ultimate(size_t len, ...) {
    va_list args;

    va_start(args, len);
    for (size_t i = 0; i < len; i++)
        free(va_arg(args, void *));
    va_end(args);
}

void ko_freer_tab(char **tab) {
    if (tab == NULL)
        return;
    // The strings go first, since tab itself holds their addresses.
    for (size_t i = 0; tab[i] != NULL; i++)
        free(tab[i]);
    free(tab);
}

void ko_freer_tab_ultimate(size_t len, ...) {
    va_list args;

    va_start(args, len);
    for (size_t i = 0; i < len; i++)
        ko_freer_tab(va_arg(args, char **));
    va_end(args);
}
