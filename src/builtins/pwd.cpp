// pwd and get_pwd: the working directory, printed or as a new string.
#include <cstdlib>
#include <unistd.h>

#include "builtins/builtins.h"
#include "data/data.h"
#include "support/support.h"

namespace {

// getcwd's buffer; a working directory that needs more, with its NUL, cannot be read.
constexpr size_t kPathSize = 4096;

} // namespace

// The buffer is not cleared first: getcwd writes the whole path and its NUL, and the prompt
// is rebuilt for every line, so clearing 4 KiB a line would be a large part of its cost.
char *get_pwd(const t_sink *out) {
    char *buf = static_cast<char *>(malloc(kPathSize));
    if (buf == NULL) {
        ko_malloc_failed();
        return NULL;
    }
    if (getcwd(buf, kPathSize) == NULL) {
        free(buf);
        ko_sink_putendl(out, "Error getcwd");
        return NULL;
    }
    return buf;
}

char *get_pwd(int fd) {
    const t_sink out = ko_sink_fd(fd);
    return get_pwd(&out);
}

// The buffer is static: pwd needs no memory that could run out, and its frame stays small.
int pwd(const t_sink *out) {
    static char buf[kPathSize];
    if (getcwd(buf, sizeof buf) == NULL) {
        ko_sink_putendl(out, "Error getcwd");
        return 1;
    }
    ko_sink_putendl(out, buf);
    return 0;
}

int pwd(int fd) {
    const t_sink out = ko_sink_fd(fd);
    return pwd(&out);
}
