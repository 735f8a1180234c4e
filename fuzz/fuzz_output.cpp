// Fuzzes the formatted-output engine and the line reader.
// Input layout: the first byte picks the engine or the reader; the rest is the format or the
// text that the reader receives through a pipe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "support/support.h"

namespace {

int g_null = -1;

void run_format(const uint8_t *data, size_t size) {
    std::string format(reinterpret_cast<const char *>(data), size);
    // Every conversion takes at most one argument; give each a valid one of its kind by
    // allowing only conversions whose argument type is fixed: %c %d %i %u %x %X %% and
    // literal text. %s %p %S need pointers, so they are turned into %d.
    for (size_t i = 0; i < format.size(); ++i)
        if (format[i] == 's' || format[i] == 'p' || format[i] == 'S')
            format[i] = 'd';
    // At most one argument per byte of the format.
    ko_dprintf(g_null, format.c_str(), 1, -2, 3, 'x', 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
               18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
}

void run_reader(const uint8_t *data, size_t size) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    if (size > 60000)
        size = 60000; // stays within the pipe's capacity, so one thread suffices
    if (size > 0 && write(fds[1], data, size) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    while (char *line = ko_fetch_line(fds[0]))
        free(line);
    close(fds[0]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_null == -1)
        g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (size == 0)
        return 0;
    size_t args = 0;
    for (size_t i = 1; i < size; ++i)
        args += data[i] == '%';
    if (data[0] & 1) {
        if (args <= 32)
            run_format(data + 1, size - 1);
    } else {
        run_reader(data + 1, size - 1);
    }
    return 0;
}
