// The least a line of a script on standard input costs the shell: for every line, the prompt
// rebuilt from getcwd, one write of the prompt, the line and its newline, and, for a line
// "echo WORDS", one more write of WORDS and a newline (what echo prints). Nothing is parsed,
// allocated or run. Run as floor_line --serve < script; with no argument it exits at once, so
// that the benchmark runner, which starts every bench program bare, gets nothing from it.
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 65536; // the shell reads a script in blocks of this size

// One line of the script, without its newline.
bool serve_line(const char *line, size_t len) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    iovec parts[3] = {{cwd, strlen(cwd)},
                      {const_cast<char *>("$ "), 2},
                      {const_cast<char *>(line), len + 1}}; // the newline follows the line
    if (writev(1, parts, 3) < 0)
        return false;
    static const char kEcho[] = "echo ";
    if (len < sizeof kEcho - 1 || memcmp(line, kEcho, sizeof kEcho - 1) != 0)
        return true;
    // echo's words and the newline after them, in one write as echo makes it
    return write(1, line + sizeof kEcho - 1, len + 1 - (sizeof kEcho - 1)) >= 0;
}

} // namespace

int main(int ac, char **) {
    if (ac < 2)
        return 0;
    static char block[kBlock + 1];
    size_t held = 0;
    for (;;) {
        const ssize_t got = read(0, block + held, kBlock - held);
        if (got <= 0)
            break;
        held += static_cast<size_t>(got);
        size_t pos = 0;
        while (const void *nl = memchr(block + pos, '\n', held - pos)) {
            const size_t len = static_cast<size_t>(static_cast<const char *>(nl) - block) - pos;
            if (!serve_line(block + pos, len))
                return 1;
            pos += len + 1;
        }
        // the start of a line that the next read completes
        memmove(block, block + pos, held - pos);
        held -= pos;
        if (held == kBlock)
            return 1; // a line longer than the block: not a workload of this floor
    }
    // the prompt at the end of the input, as the shell shows it
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return 1;
    iovec parts[2] = {{cwd, strlen(cwd)}, {const_cast<char *>("$ "), 2}};
    return writev(1, parts, 2) < 0;
}
