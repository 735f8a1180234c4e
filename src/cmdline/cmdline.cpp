// The command line: options, the script file opened on a descriptor of its own, and the
// source of commands each mode reads.
#include "cmdline/cmdline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/printf/printf.h"
#include "utils/utils.h"

namespace {

constexpr char kUsage[] = "Usage: tindrevel [-i] [-l] [-s | -c TEXT | FILE] [WORD ...]\n"
                          "       tindrevel --help | --version\n";

constexpr char kHelp[] =
    "Without TEXT or FILE, runs the lines typed at the terminal, or the lines of standard\n"
    "input with each prompt and line written out.\n"
    "  -c TEXT    run the lines of TEXT, then end with the last exit status\n"
    "  FILE       run the lines of the script FILE, skipping lines that begin with '#'\n"
    "  -s         run the lines of standard input, as without TEXT or FILE\n"
    "  -, --      end the options; a FILE named - is given after --\n"
    "  -i, -l, --login\n"
    "             accepted, as terminals and login programs pass them; they change nothing\n"
    "             (the shell prompts and echoes whatever its input is)\n"
    "  -h, --help show this help\n"
    "  --version  show the version\n"
    "The words after TEXT, FILE or -s are ignored: the language has no positional parameters.\n"
    "With TEXT or FILE no prompt is shown and nothing enters the history; programs read the\n"
    "shell's standard input.\n";

// A word the shell does not take: one line saying which, then the usage; status 2.
int ko_refuse_word(const char *word, const char *why) {
    ko_eprintf("tindrevel: %s: %s\n%s", word, why, kUsage);
    return 2;
}

// Whether the file looks like a program of some binary format rather than commands: an ELF
// header, or a NUL byte before the end of its first line (looked for in its first 80 bytes, as
// other shells do). Its bytes are never run as command lines. A FIFO cannot be looked into
// ahead and is taken as commands.
bool ko_looks_binary(int fd) {
    char head[80];
    ssize_t got;
    while ((got = pread(fd, head, sizeof(head), 0)) == -1 && errno == EINTR) {
    }
    constexpr char kElf[] = {0x7f, 'E', 'L', 'F'};
    if (got >= static_cast<ssize_t>(sizeof(kElf)) && memcmp(head, kElf, sizeof(kElf)) == 0)
        return true;
    for (ssize_t i = 0; i < got && head[i] != '\n'; i++) {
        if (head[i] == '\0')
            return true;
    }
    return false;
}

// The script on a descriptor of its own, above the standard ones: one of them closed at
// start would otherwise be taken, and programs would get the script (or a closed descriptor)
// in its place. -1 with the status in *status after the message.
int ko_open_script(const char *path, int *status) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd != -1 && fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    int err = errno;
    struct stat st {};
    if (fd != -1 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        err = EISDIR;
    }
    if (fd != -1 && ko_looks_binary(fd)) {
        close(fd);
        *status = 126;
        ko_eprintf("tindrevel: %s: cannot execute binary file\n", path);
        return -1;
    }
    if (fd != -1)
        return fd;
    // A file that is there but may not be read, or is a directory, cannot be executed (126);
    // any other failure means there is no such script to run (127).
    *status = err == EACCES || err == EPERM || err == EISDIR ? 126 : 127;
    ko_eprintf("tindrevel: %s: %s\n", path, strerror(err));
    return -1;
}

// Prints the help or the version: the shell then ends with status 0.
int ko_help(void) {
    ko_printf("%s%s", kUsage, kHelp);
    return 0;
}

int ko_version(void) {
    ko_printf("tindrevel %s\n", TINDREVEL_VERSION);
    return 0;
}

// What the options ask for.
struct s_options {
    bool text = false;  // -c: TEXT is the first word after the options
    bool input = false; // -s: the commands come from standard input
};
typedef struct s_options t_options;

// The options, as sh takes them: letters may be grouped (-lc), "--" or "-" ends them, and -c is a
// flag whose TEXT is the first word after the options. The index of that word, or -1 with the
// status in *status once an option has printed or been refused.
int ko_options(int ac, char **av, t_options *options, int *status) {
    int i = 1;
    for (; i < ac && av[i][0] == '-'; ++i) {
        const char *word = av[i];
        // A lone "-" ends the options as "--" does, and is no FILE itself: without a FILE
        // after it the commands come from standard input.
        if (word[1] == '\0' || strcmp(word, "--") == 0)
            return i + 1;
        if (strcmp(word, "--help") == 0 || strcmp(word, "--version") == 0) {
            *status = word[2] == 'h' ? ko_help() : ko_version();
            return -1;
        }
        if (strcmp(word, "--login") == 0)
            continue;
        for (size_t j = 1; word[j] != '\0'; ++j) {
            const char letter = word[j];
            if (letter == 'h') {
                *status = ko_help();
                return -1;
            }
            if (letter == 'c')
                options->text = true;
            else if (letter == 's')
                options->input = true;
            else if (letter != 'i' && letter != 'l') {
                // A long option is named whole, a short one by its letter.
                const char named[] = {'-', letter, '\0'};
                *status = ko_refuse_word(word[1] == '-' ? word : named, "invalid option");
                return -1;
            }
        }
    }
    return i;
}

} // namespace

int ko_cmdline_read(int ac, char **av, t_cmdline *cmdline) {
    *cmdline = {t_cmdline_mode::standard_input, NULL, -1};
    ko_find_self(ac > 0 ? av[0] : NULL);
    t_options options;
    int status = 0;
    const int first = ko_options(ac, av, &options, &status);
    if (first == -1)
        return status;
    if (options.text && options.input)
        return ko_refuse_word("-s", "cannot be used with -c");
    if (options.text && first >= ac)
        return ko_refuse_word("-c", "option requires an argument");
    // The language has no positional parameters: the words after TEXT or FILE, or after the
    // options of -s, are what callers such as find -exec or a "#!" line pass, and are ignored.
    if (options.input)
        return kCmdlineRun;
    if (options.text) {
        cmdline->mode = t_cmdline_mode::text;
        cmdline->text = av[first];
    } else if (first < ac) {
        cmdline->fd = ko_open_script(av[first], &status);
        if (cmdline->fd == -1)
            return status;
        cmdline->mode = t_cmdline_mode::file;
    }
    return kCmdlineRun;
}

t_input *ko_cmdline_source(t_cmdline *cmdline) {
    if (cmdline->mode == t_cmdline_mode::standard_input)
        return ko_input_open(0, true);
    t_input *in = NULL;
    if (cmdline->mode == t_cmdline_mode::text) {
        in = ko_input_text(cmdline->text);
    } else {
        in = ko_input_script(cmdline->fd);
        cmdline->fd = -1;
    }
    if (in == NULL)
        ko_malloc_failed();
    return in;
}
