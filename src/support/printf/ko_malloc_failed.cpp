// ko_malloc_failed: the one report of memory that ran out, and the count of such reports that
// tells the main loop (and a here-document's reader) that what it handled lost something.
#include "support/printf/printf.h"

namespace {

unsigned long g_failures = 0;

} // namespace

void ko_malloc_failed(void) {
    ko_eprintf("tindrevel: malloc failed\n");
    ++g_failures;
}

unsigned long ko_malloc_failures(void) {
    return g_failures;
}
