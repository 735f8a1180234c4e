// ko_strlen: length of a string; NULL counts as empty, which the joins and the line reader use.
#include <cstring>

#include "support/strings/strings.h"

size_t ko_strlen(const char *s) {
    return s == NULL ? 0 : strlen(s);
}
