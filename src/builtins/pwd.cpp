// pwd and get_pwd: the working directory, printed or as a new string.
#include <cstdlib>
#include <unistd.h>

#include "builtins/builtins.h"
#include "data/data.h"
#include "support/support.h"

// The one reading of the working directory, for get_pwd, pwd and the prompt.
bool ko_pwd_into(char *buf, const t_sink *out) {
    if (getcwd(buf, kPathSize) != NULL)
        return true;
    ko_sink_putendl(out, "Error getcwd");
    return false;
}

bool ko_pwd_into(char *buf, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return ko_pwd_into(buf, &out);
}

// The buffer is not cleared first: getcwd writes the whole path and its NUL.
char *get_pwd(const t_sink *out) {
    char *buf = static_cast<char *>(malloc(kPathSize));
    if (buf == NULL) {
        ko_malloc_failed();
        return NULL;
    }
    if (!ko_pwd_into(buf, out)) {
        free(buf);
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
    if (!ko_pwd_into(buf, out))
        return 1;
    ko_sink_putendl(out, buf);
    return 0;
}

int pwd(int fd) {
    const t_sink out = ko_sink_fd(fd);
    return pwd(&out);
}
