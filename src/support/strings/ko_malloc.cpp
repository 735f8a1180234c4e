// ko_malloc: an allocation that is not zero-filled, for buffers whose pages should be touched
// only as bytes arrive. In its own file, as ko_calloc is, so that a test can put a failing one
// in its place.
#include <cstdlib>

#include "support/strings/strings.h"

void *ko_malloc(size_t size) {
    return malloc(size);
}
