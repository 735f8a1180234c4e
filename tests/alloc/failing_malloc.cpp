// A malloc that fails once, at the k-th call made by the shell's own code.
// Linked with -Wl,--wrap=malloc, so only the calls of the objects linked into the binary are
// counted (Readline and the C++ runtime keep their own allocator). Settings:
//   TINDREVEL_FAIL_ALLOC=k     the k-th call returns NULL (0 or unset: never)
//   TINDREVEL_FAIL_REPORT=path at exit, "hit" or "miss" is written there
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);

namespace {

unsigned long g_fail_at = 0;
unsigned long g_calls = 0;
bool g_hit = false;
bool g_ready = false;

void report() {
    const char *path = getenv("TINDREVEL_FAIL_REPORT");
    if (path == NULL)
        return;
    FILE *out = fopen(path, "w");
    if (out == NULL)
        return;
    fputs(g_hit ? "hit\n" : "miss\n", out);
    fclose(out);
}

void setup() {
    g_ready = true;
    const char *k = getenv("TINDREVEL_FAIL_ALLOC");
    if (k != NULL)
        g_fail_at = strtoul(k, NULL, 10);
    atexit(report);
}

} // namespace

extern "C" void *__wrap_malloc(size_t size) {
    if (!g_ready)
        setup();
    if (g_fail_at != 0 && ++g_calls == g_fail_at) {
        g_hit = true;
        return NULL;
    }
    return __real_malloc(size);
}
