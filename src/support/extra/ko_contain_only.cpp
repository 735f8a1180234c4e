// ko_contain_only, ko_contain_only_str: whether a string is made only of given bytes.
#include <cassert>

#include "support/extra/extra.h"

int ko_contain_only(char *str, char c) {
    assert(str != NULL);
    for (; *str != '\0'; str++)
        if (*str != c)
            return 0;
    return 1;
}

int ko_contain_only_str(char *str, char *to_find) {
    assert(str != NULL && to_find != NULL);
    for (; *str != '\0'; str++)
        if (!ko_is_in(to_find, *str))
            return 0;
    return 1;
}
