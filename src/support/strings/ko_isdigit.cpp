// ko_isdigit: decimal digit class, no locale.
#include "support/strings/strings.h"

int ko_isdigit(int c) {
    return c >= '0' && c <= '9';
}
