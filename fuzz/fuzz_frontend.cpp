// Fuzzes one input line through the whole front end and the parser: syntax check, formatter,
// expansion against a fixed store, the parser's splits and the redirection walks.
// Input layout: the command line up to the first newline; the rest is what standard input
// holds for the line's here-documents. No program is started. Every file is made inside a
// private temporary directory: '/' in the input is replaced, and no stored value holds one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "parse/parse.h"
#include "support/support.h"
#include "syntax/syntax.h"

namespace {

t_data g_data{};
int g_null = -1;
unsigned g_runs = 0;

void empty_directory() {
    DIR *dir = opendir(".");
    if (dir == NULL)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            unlink(entry->d_name);
    }
    closedir(dir);
}

void setup() {
    char dir[] = "/tmp/tindrevel-fuzz-XXXXXX";
    if (mkdtemp(dir) == NULL || chdir(dir) != 0)
        abort();
    static char entries[][24] = {
        "HOME=home", "USER=ann", "PATH=nowhere:bin", "A='", "Q=\"", "D=$x", "E=", "S=a b", "R=<"};
    static char *env[std::size(entries) + 1];
    for (size_t i = 0; i < std::size(entries); ++i)
        env[i] = entries[i];
    g_data.env = init_env(env);
    g_data.cmds = static_cast<t_list **>(calloc(1, sizeof(t_list *)));
    g_data.exit_code = 0;
    g_data.exit_code_str = ko_itoa(0);
    g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_data.env == NULL || g_data.cmds == NULL || g_null < 0)
        abort();
}

// Puts `text` on standard input and silences standard output and error for one run.
struct Stdio {
    int saved[3];
    explicit Stdio(const std::string &text) {
        for (int fd = 0; fd < 3; ++fd)
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        int mem = memfd_create("heredoc-input", MFD_CLOEXEC);
        if (mem >= 0) {
            if (!text.empty() && write(mem, text.data(), text.size()) < 0)
                abort();
            lseek(mem, 0, SEEK_SET);
            dup2(mem, 0);
            close(mem);
        }
        dup2(g_null, 1);
        dup2(g_null, 2);
    }
    ~Stdio() {
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_data.env == NULL)
        setup();
    std::string input(reinterpret_cast<const char *>(data), size);
    for (char &c : input)
        if (c == '/' || c == '\0')
            c = '_';
    size_t newline = input.find('\n');
    std::string line = input.substr(0, newline);
    std::string rest = newline == std::string::npos ? "" : input.substr(newline + 1);
    {
        Stdio io(rest);
        if (char *expanded = ko_env_filler(&g_data, line.c_str()))
            free(expanded);
        if (ko_syntax_verif(&g_data, line.c_str()) == 0) {
            if (char *clean = ko_formater(line.data())) {
                ko_cmds_parser(&g_data, clean);
                free(clean);
            }
        }
        ko_lstclear(g_data.cmds, ko_cmddel);
        // Drain what the here-document reader carried over, so runs stay independent.
        while (char *left = ko_fetch_line(0))
            free(left);
    }
    if (++g_runs % 512 == 0)
        empty_directory();
    return 0;
}
