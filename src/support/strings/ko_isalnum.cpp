// ko_isalnum: ASCII letters and digits, no locale.
#include "support/strings/strings.h"

int ko_isalnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
