// Fuzzes one input line through the whole front end and the parser: syntax check, formatter,
// expansion against a fixed store, the parser's splits and the redirection walks, and compares
// what each stage gives with a plain position-by-position version of its definition.
// Input layout: the command line up to the first newline; the rest is what standard input
// holds for the line's here-documents. No program is started. Every file is made inside a
// private temporary directory: '/' in the line is replaced, and no stored value holds one.
//
// Each run does two passes over the same directory contents: the parser as the main loop
// calls it, then each segment by hand (input redirections, output redirections, words), so
// that the text left after each redirection step, the here-document texts and the words can
// be checked one by one, and the record count and words of the parser checked against them.
// A difference aborts with the line on the original standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "input/input.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "support/support.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

t_data g_data{};
int g_null = -1;
int g_err = -1;       // the original standard error, for failure reports
int g_errors = -1;    // memory file that catches the messages of one call
std::string g_origin; // the working directory the fuzzer was started in

// The references are quadratic, like the definitions; longer lines get the memory checks only.
constexpr size_t kCheckedLength = 320;

// The references are left out of the coverage feedback: their loops would count as new
// behaviour of the shell.
#define REFERENCE __attribute__((no_sanitize("coverage")))

// Files that stay in the directory across runs, so that "<" finds something to read, a
// directory can be named, and program lookup in PATH can succeed or pass a file over.
constexpr const char *kKept[] = {"f", "a", "d", "bin"};

std::string show(std::string_view s) {
    std::string out = "[";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "]";
}

[[noreturn]] void fail(const char *what, std::string_view input, std::string_view got,
                       std::string_view want) {
    dprintf(g_err, "fuzz_frontend: %s differs\n  input %s\n  got   %s\n  want  %s\n", what,
            show(input).c_str(), show(got).c_str(), show(want).c_str());
    abort();
}

void expect(const char *what, std::string_view input, std::string_view got, std::string_view want) {
    if (got != want)
        fail(what, input, got, want);
}

// An exact-size heap copy, so that a read past the terminator is caught.
char *heap_copy(const std::string &s) {
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (p == NULL)
        abort();
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

std::string take(char *p) {
    if (p == NULL)
        abort(); // no allocation fails here
    std::string s(p);
    free(p);
    return s;
}

bool kept(const char *name) {
    for (const char *k : kKept)
        if (strcmp(name, k) == 0)
            return true;
    return false;
}

void empty_directory() {
    DIR *dir = opendir(".");
    if (dir == NULL)
        return;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0 &&
            !kept(entry->d_name))
            unlink(entry->d_name);
    }
    closedir(dir);
}

void make_file(const char *name, mode_t mode) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || write(fd, "x\n", 2) != 2)
        abort();
    close(fd);
    chmod(name, mode);
}

std::string g_dir;

void remove_directory() {
    if (g_dir.empty() || chdir(g_dir.c_str()) != 0)
        return;
    empty_directory();
    for (const char *name : {"f", "a"})
        unlink(name);
    rmdir("d");
    for (const char *name : {"bin/ls", "bin/cat", "bin/noexec"})
        unlink(name);
    rmdir("bin");
    if (chdir("..") == 0)
        rmdir(g_dir.c_str());
}

void setup() {
    char dir[] = "/tmp/tindrevel-fuzz-XXXXXX";
    if (mkdtemp(dir) == NULL || chdir(dir) != 0)
        abort();
    g_dir = dir;
    atexit(remove_directory);
    make_file("f", 0644);
    make_file("a", 0644);
    if (mkdir("d", 0755) != 0 || mkdir("bin", 0755) != 0)
        abort();
    make_file("bin/ls", 0755);
    make_file("bin/cat", 0755);
    make_file("bin/noexec", 0644);
    // Values with quotes, "$", spaces and operator signs, an empty value, a name that holds
    // a single quote (a key takes in everything up to "$", space or double quote), and one
    // long value, so that a short line can expand to a here-document text of many blocks.
    static std::string entries[] = {"HOME=home",
                                    "USER=ann",
                                    "PATH=nowhere:bin",
                                    "A='",
                                    "Q=\"",
                                    "D=$x",
                                    "E=",
                                    "S=a b",
                                    "R=<",
                                    "G=>>",
                                    "P=|",
                                    "T=''",
                                    "W= x  y ",
                                    "M=$HOME",
                                    "K'=k",
                                    "N=\"a|b\"",
                                    "L=" + std::string(2000, 'l') + " '$"};
    static char *env[std::size(entries) + 1];
    for (size_t i = 0; i < std::size(entries); ++i)
        env[i] = entries[i].data();
    g_data.env = init_env(env);
    if (g_data.env == NULL)
        abort();
    // A name without a value, as export makes it.
    create_value_by_key(ko_strdup("NOVAL"), NULL, g_data.env);
    g_data.cmds = static_cast<t_list **>(calloc(1, sizeof(t_list *)));
    g_data.exit_code = 0;
    g_data.exit_code_str = ko_itoa(0);
    g_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    g_errors = memfd_create("standard-error", MFD_CLOEXEC);
    if (g_data.cmds == NULL || g_null < 0 || g_errors < 0)
        abort();
}

// Puts `text` on standard input and silences standard output and error for one pass.
struct Stdio {
    int saved[3];
    explicit Stdio(const std::string &text) {
        for (int fd = 0; fd < 3; ++fd)
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        int mem = memfd_create("heredoc-input", MFD_CLOEXEC);
        if (mem < 0)
            abort();
        if (!text.empty() && write(mem, text.data(), text.size()) < 0)
            abort();
        lseek(mem, 0, SEEK_SET);
        dup2(mem, 0);
        close(mem);
        dup2(g_null, 1);
        dup2(g_null, 2);
    }
    ~Stdio() {
        // The source read ahead of this input goes with it, so passes stay independent.
        ko_input_close(ko_input_current());
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
    }
};

// ---- The definitions, position by position ----

REFERENCE int ref_state(std::string_view s, size_t n) {
    bool single = false;
    bool dbl = false;
    for (size_t i = 0; i < n && i < s.size(); ++i) {
        if (s[i] == '"' && !single)
            dbl = !dbl;
        else if (s[i] == '\'' && !dbl)
            single = !single;
    }
    return (single ? 1 : 0) + (dbl ? 2 : 0);
}

REFERENCE std::vector<std::string> ref_split(std::string_view s, char c) {
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == c && ref_state(s, i) == 0)
            ++i;
        if (i == s.size())
            break;
        const size_t start = i;
        while (i < s.size() && !(s[i] == c && ref_state(s, i) == 0))
            ++i;
        pieces.emplace_back(s.substr(start, i - start));
    }
    return pieces;
}

REFERENCE std::string ref_quote_remover(std::string s) {
    size_t open = std::string::npos;
    size_t p = 0;
    while (p < s.size()) {
        const char c = s[p];
        if (c == '\'' || c == '"') {
            if (open == std::string::npos) {
                open = p;
            } else if (s[open] == c) {
                s.erase(open, 1);
                s.erase(p - 1, 1);
                open = std::string::npos;
                p = p - 1;
                continue;
            }
        }
        ++p;
    }
    return s;
}

// True when the line is rejected; `message` is what the check writes.
REFERENCE bool ref_syntax(std::string_view s, std::string &message) {
    static const char *const kQuote = "tindrevel: Quote is not closed\n";
    static const char *const kPipe =
        "tindrevel: Pipe must be followed and preced by a command or redirection\n";
    const size_t end = s.size();
    if (ref_state(s, end) != 0) {
        message = kQuote;
        return true;
    }
    if (s.find_first_not_of(' ') == std::string_view::npos)
        return true;
    bool flag = false;
    size_t i = 0;
    while (i < end) {
        while (i < end && s[i] == ' ')
            ++i;
        while (i < end && ref_state(s, i) != 0)
            ++i;
        if (i == end)
            break;
        if (s[i] != '|') {
            flag = true;
        } else if (flag) {
            flag = false;
        } else {
            message = kPipe;
            return true;
        }
        ++i;
    }
    if (!flag) {
        message = kPipe;
        return true;
    }
    i = 0;
    while (i < end) {
        while (i < end && ref_state(s, i) != 0)
            ++i;
        if (i == end)
            break;
        const char c = s[i];
        if (c == '|' || c == '<' || c == '>') {
            size_t y = 0;
            while (i + y < end && s[i + y] == c)
                ++y;
            if (c != '|' && y > 2) {
                message = "tindrevel: too many " + std::string(s) + " in a row\n";
                return true;
            }
            i += y;
        } else {
            ++i;
        }
    }
    return false;
}

REFERENCE bool is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

REFERENCE std::string ref_formater(std::string s) {
    if (s.find_first_not_of(' ') == std::string::npos)
        return " ";
    // One space after every operator run outside quotes.
    for (size_t i = 0; i < s.size();) {
        if (ref_state(s, i) == 0 && is_operator(s[i])) {
            size_t p = i;
            while (p < s.size() && s[p] == s[i])
                ++p;
            s.insert(p, 1, ' ');
            i = p + 1;
        } else {
            ++i;
        }
    }
    // One space before every operator run outside quotes that does not start the text.
    for (size_t i = 0; i < s.size();) {
        if (ref_state(s, i) == 0 && is_operator(s[i])) {
            if (i != 0)
                s.insert(i++, 1, ' ');
            const char c = s[i];
            while (i < s.size() && s[i] == c)
                ++i;
        } else {
            ++i;
        }
    }
    // Runs of spaces outside quotes become one.
    for (size_t i = 0; i < s.size(); ++i) {
        if (ref_state(s, i) != 0)
            continue;
        size_t y = 0;
        while (i + y < s.size() && s[i + y] == ' ')
            ++y;
        if (y >= 2)
            s.erase(i + 1, y - 1);
    }
    if (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The expansion as a scan over a working text that is rebuilt at every reference; false when
// the text grows too long for the quadratic scan.
constexpr size_t kCheckedExpansion = 2600;

REFERENCE bool ref_env_filler(std::string text, std::string &out) {
    size_t i = 0;
    for (;;) {
        if (text.size() > kCheckedExpansion)
            return false;
        if (i >= text.size()) {
            out = text;
            return true;
        }
        while (i < text.size() && ref_state(text, i) == 1)
            ++i;
        while (i < text.size() && text[i] == '$') {
            const char next = i + 1 < text.size() ? text[i + 1] : '\0';
            std::string key;
            if (next == '$' || next == '?') {
                key.assign(1, next);
            } else if (next != ' ' && next != '\0' && next != '"') {
                size_t k = i + 1;
                while (k < text.size() && text[k] != '$' && text[k] != ' ' && text[k] != '"')
                    ++k;
                key = text.substr(i + 1, k - i - 1);
            }
            std::string value;
            if (key.empty()) {
                value = "$";
            } else if (key == "?") {
                value = g_data.exit_code_str;
            } else {
                const char *v = get_value_by_key(key.data(), g_data.env);
                value = v != NULL ? v : "";
            }
            text = text.substr(0, i) + value + text.substr(i + 1 + key.size());
            i += value.size();
        }
        if (i < text.size())
            ++i;
    }
}

// The segment text with each redirection whose operator begins with `op` cut out together
// with its target and one space: the one before the operator if any, else the one after the
// target. The words stand between single spaces, at most one space before the first.
REFERENCE std::string ref_remove(std::string line, char op) {
    const std::vector<std::string> words = ref_split(line, ' ');
    size_t p = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        while (p < line.size() && line[p] == ' ')
            ++p;
        if (words[i][0] != op || i + 1 == words.size()) {
            p += words[i].size();
            continue;
        }
        size_t start = p;
        size_t stop = p + words[i].size() + 1 + words[i + 1].size();
        if (start > 0 && line[start - 1] == ' ')
            --start;
        else if (stop < line.size() && line[stop] == ' ')
            ++stop;
        line.erase(start, stop - start);
        p = start;
        ++i;
    }
    return line;
}

bool is_builtin(const std::string &name) {
    for (const char *b : {"env", "export", "echo", "unset", "exit", "pwd", "cd"})
        if (name == b)
            return true;
    return false;
}

// The lines that standard input still holds for here-documents. A line keeps every byte but
// its NUL bytes.
struct InputModel {
    std::vector<std::string> lines;
    size_t next = 0;

    explicit InputModel(const std::string &rest) {
        std::string text;
        for (const char c : rest) {
            if (c != '\0')
                text += c;
        }
        size_t i = 0;
        while (i < text.size()) {
            const size_t nl = text.find('\n', i);
            const size_t end = nl == std::string::npos ? text.size() : nl + 1;
            lines.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    bool known = true; // false once a line was too long for the reference expansion

    // The stored text of one here-document ended by `stop`.
    REFERENCE std::string heredoc(const std::string &stop) {
        std::string text;
        while (next < lines.size()) {
            std::string line = lines[next++];
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (line == stop)
                break;
            std::string expanded;
            known = ref_env_filler(line, expanded) && known;
            text += expanded + "\n";
        }
        return text;
    }
};

// What the directory holds during a pass: the kept files and directories and every file an
// output redirection has created so far. `known` is false once a name could not be worked out.
struct DirectoryModel {
    std::set<std::string> files{"f", "a"};
    std::set<std::string> dirs{"d", "bin", ".", ".."};
    bool known = true;

    static bool nameable(const std::string &name) {
        return !name.empty() && name.size() <= 255;
    }
    // The message of the readability check, empty when the file can be read.
    std::string unreadable(const std::string &name) const {
        if (nameable(name) && dirs.count(name) != 0)
            return "tindrevel: " + name + ": Permission denied\n";
        if (nameable(name) && files.count(name) != 0)
            return "";
        return "tindrevel: " + name + ": No such file or directory\n";
    }
    // The writability check creates a missing file.
    bool writable(const std::string &name) {
        if (!nameable(name) || dirs.count(name) != 0)
            return false;
        files.insert(name);
        return true;
    }
};

// The expanded, unquoted file name of a target; false when too long to work out.
REFERENCE bool ref_target(const std::string &target, std::string &name) {
    if (!ref_env_filler(target, name))
        return false;
    name = ref_quote_remover(name);
    return true;
}

// The words the input walk takes: every word is looked at in turn, and one that begins with
// "<" is an operator that takes the word after it, the expanded, unquoted name of a "<" target
// standing in the target's place (so such a name is looked at as an operator in its turn).
// False when a name could not be worked out.
REFERENCE bool ref_input_taken(const std::string &segment, std::vector<bool> &taken) {
    std::vector<std::string> words = ref_split(segment, ' ');
    taken.assign(words.size(), false);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i][0] != '<')
            continue;
        taken[i] = true;
        if (i + 1 == words.size())
            break;
        taken[i + 1] = true;
        if (words[i] == "<") {
            std::string name;
            if (!ref_target(words[i + 1], name))
                return false;
            words[i + 1] = name;
        }
    }
    return true;
}

// line without the words marked taken, each with one space: the one before it when there is
// one, otherwise the one after it.
REFERENCE std::string ref_remove_taken(std::string line, const std::vector<bool> &taken) {
    const std::vector<std::string> words = ref_split(line, ' ');
    size_t p = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        while (p < line.size() && line[p] == ' ')
            ++p;
        if (!taken[i]) {
            p += words[i].size();
            continue;
        }
        size_t start = p;
        size_t stop = p + words[i].size();
        if (start > 0 && line[start - 1] == ' ')
            --start;
        else if (stop < line.size() && line[stop] == ' ')
            ++stop;
        line.erase(start, stop - start);
        p = start;
    }
    return line;
}

struct ValidityModel {
    int result = 1;                  // what the validity walk answers
    std::string messages;            // what it writes
    int exit_code = 0;               // 1 when a file could not be read or written
    size_t stop = std::string::npos; // the operator word the walk stopped at, when it failed
};

// The validity walk of the input redirections; false when a name could not be worked out.
REFERENCE bool ref_infile_valid(const std::string &segment, const DirectoryModel &dir,
                                ValidityModel &out) {
    std::vector<std::string> words = ref_split(segment, ' ');
    const char *misplaced = NULL;
    std::string shown;
    for (size_t i = 0; i < words.size() && out.result == 1; ++i) {
        if (words[i][0] != '<')
            continue;
        out.stop = i;
        if (i + 1 == words.size()) {
            out.result = 0;
            shown = "newline"; // the shell's choice: there is no target to show
            misplaced = shown.c_str();
            break;
        }
        if (words[i] == "<") {
            std::string name;
            if (!ref_target(words[i + 1], name))
                return false;
            words[i + 1] = name;
            const std::string message = dir.unreadable(name);
            if (!message.empty()) {
                out.messages += message;
                out.exit_code = 1;
                out.result = -1;
            }
        }
        if ((words[i] == "<" || words[i] == "<<") &&
            words[i + 1].find_first_not_of("| <>") == std::string::npos) {
            out.result = 0;
            shown = words[i + 1];
            misplaced = shown.c_str();
        }
    }
    if (misplaced != NULL)
        out.messages +=
            "tindrevel: " + std::string(misplaced) + ": must be followed by an infile\n";
    if (out.result == 1)
        out.stop = std::string::npos;
    return true;
}

// The validity walk of the output redirections, which creates the files it checks.
REFERENCE bool ref_outfile_valid(const std::string &segment, DirectoryModel &dir,
                                 ValidityModel &out) {
    const std::vector<std::string> words = ref_split(segment, ' ');
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i][0] != '>')
            continue;
        if (i + 1 == words.size()) {
            out.messages = "tindrevel: newline: must be followed by an outfile\n";
            out.result = 0;
            return true;
        }
        std::string name;
        if (!ref_target(words[i + 1], name))
            return false;
        if (!dir.writable(name)) {
            out.messages = "tindrevel: " + name + ": Permission denied\n";
            out.exit_code = 1;
            out.result = 0;
            return true;
        }
        if (name.find_first_not_of("| >") == std::string::npos) {
            out.messages = "tindrevel: " + name + ": must be followed by an outfile\n";
            out.result = 0;
            return true;
        }
    }
    return true;
}

// Standard error of one call, caught in a memory file.
template <class Fn> std::string errors_of(Fn fn) {
    if (ftruncate(g_errors, 0) != 0 || lseek(g_errors, 0, SEEK_SET) != 0)
        abort();
    dup2(g_errors, 2);
    fn();
    dup2(g_null, 2);
    std::string out(static_cast<size_t>(lseek(g_errors, 0, SEEK_CUR)), '\0');
    if (pread(g_errors, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        abort();
    return out;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

std::vector<std::string> words_of(char **tab) {
    std::vector<std::string> out;
    for (size_t i = 0; tab[i] != NULL; ++i)
        out.emplace_back(tab[i]);
    return out;
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words)
        out += w + '\x1f';
    return out;
}

// ---- Checks ----

void check_scans(const std::string &line) {
    // Every position of a short line; on a longer one every position would cost a scan of
    // the shell's own (instrumented) code each, so a spread of them and the end.
    const size_t step = line.size() <= 96 ? 1 : line.size() / 32;
    for (size_t n = 0; n <= line.size() + 1; n = n + step <= line.size() ? n + step : n + 1) {
        const int got = ko_is_in_quote(line.c_str(), n);
        if (got != ref_state(line, n))
            fail("quote state", line, std::to_string(n) + ": " + std::to_string(got),
                 std::to_string(ref_state(line, n)));
    }
    for (char c : {'|', ' '}) {
        char **tab = ko_split_quoted(line.c_str(), c);
        if (tab == NULL)
            abort();
        const std::vector<std::string> want = ref_split(line, c);
        expect("split", line, joined(words_of(tab)), joined(want));
        expect("piece count", line, std::to_string(ko_seglen_quoted(line.c_str(), c)),
               std::to_string(want.size()));
        ko_freer_tab(tab);
    }
    char *copy = heap_copy(line);
    expect("quote removal", line, ko_quote_remover(copy), ref_quote_remover(line));
    free(copy);
}

// Parses the formatted line as the main loop does; the record count and words.
std::vector<std::vector<std::string>> parser_pass(const std::string &clean,
                                                  const std::string &rest) {
    std::vector<std::vector<std::string>> records;
    empty_directory();
    Stdio io(rest);
    char *text = heap_copy(clean);
    ko_cmds_parser(&g_data, text);
    free(text);
    for (t_list *node = *g_data.cmds; node != NULL; node = node->next) {
        t_cmd *cmd = static_cast<t_cmd *>(node->content);
        // A failed segment keeps an empty record for its place; it has no words.
        if (cmd->left_out)
            continue;
        records.push_back(words_of(cmd->args));
        if (cmd->own_cmd != (cmd->args[0] != NULL && is_builtin(cmd->args[0])))
            fail("built-in choice", clean, cmd->args[0] ? cmd->args[0] : "", "");
    }
    if (*g_data.cmds != NULL) {
        const t_cmd *first = static_cast<t_cmd *>((*g_data.cmds)->content);
        const t_cmd *last = static_cast<t_cmd *>(ko_lstlast(*g_data.cmds)->content);
        // Standard input and output are the defaults; a redirection keeps slot 0.
        if (first->fd_in[0] != 0 && first->fd_in[1] != 0)
            fail("default input", clean, std::to_string(first->fd_in[0]), "0");
        if (last->fd_out[0] != 1 && last->fd_out[1] != 1)
            fail("default output", clean, std::to_string(last->fd_out[0]), "1");
    }
    ko_lstclear(g_data.cmds, ko_cmddel);
    return records;
}

// The last input redirection of a segment: "<", "<<" or none, with its here-documents.
struct InputRedirections {
    std::string last;
    std::vector<std::string> delimiters;
    bool known = true; // false when a name could not be worked out
};

// The segment's input redirections as the check pairs them (see ref_input_taken), with the
// "<" targets expanded up to the operator the check stopped at (`stop`, npos when it passed)
// and the words as they stand after it. The here-documents: with the check passed, every
// "<<"; after a failure, every "<<" whose target is not made of operator characters only and
// that is not itself the target of a "<" or "<<", all read although the segment is left out.
REFERENCE InputRedirections input_redirections(const std::string &segment, size_t stop) {
    InputRedirections out;
    std::vector<std::string> words = ref_split(segment, ' ');
    std::string before; // the operator whose target the current word is, if any
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string op = words[i];
        const bool is_target_of_operator = before == "<" || before == "<<";
        before.clear();
        if (op[0] != '<')
            continue;
        before = op;
        if (op == "<" && (stop == std::string::npos || i <= stop)) {
            std::string name;
            if (!ref_target(words[i + 1], name)) {
                out.known = false;
                return out;
            }
            words[i + 1] = name;
        }
        if (op != "<" && op != "<<")
            continue;
        out.last = op;
        const std::string &target = words[i + 1];
        if (op == "<<" &&
            (stop == std::string::npos ||
             (!is_target_of_operator && target.find_first_not_of("| <>") != std::string::npos)))
            out.delimiters.push_back(ref_quote_remover(target));
    }
    return out;
}

// Each segment by hand: what the redirection steps leave, the here-document texts, the words.
std::vector<std::vector<std::string>> segment_pass(const std::string &clean,
                                                   const std::string &rest, bool checked) {
    std::vector<std::vector<std::string>> records;
    empty_directory();
    Stdio io(rest);
    InputModel input(rest);
    DirectoryModel dir;
    char **segments = ko_split_quoted(clean.c_str(), '|');
    if (segments == NULL)
        abort();
    for (size_t s = 0; segments[s] != NULL; ++s) {
        const std::string segment = segments[s];
        char *text = heap_copy(segment);
        g_data.exit_code = 0;
        int in = -1;
        const std::string in_errors = errors_of([&] { in = ko_infile(&g_data, text); });
        ValidityModel in_model;
        if (checked && dir.known) {
            dir.known = ref_infile_valid(segment, dir, in_model);
            if (dir.known) {
                expect("input redirection messages", segment, in_errors, in_model.messages);
                expect("input redirection verdict", segment, in == -2 ? "left out" : "kept",
                       in_model.result == 1 ? "kept" : "left out");
                expect("exit code after input redirections", segment,
                       std::to_string(g_data.exit_code), std::to_string(in_model.exit_code));
            }
        }
        // Without the check's own model, a segment left out has its pairing unknown.
        const bool check_known = checked && dir.known;
        const InputRedirections redirections =
            input_redirections(segment, check_known ? in_model.stop : std::string::npos);
        if (!redirections.known || (in == -2 && !check_known))
            input.known = false;
        std::string heredoc;
        if (checked && input.known) {
            for (const std::string &stop : redirections.delimiters)
                heredoc = input.heredoc(stop);
        }
        if (in == -2) {
            free(text);
            continue;
        }
        if (checked) {
            std::vector<bool> taken;
            if (ref_input_taken(segment, taken))
                expect("text after input redirections", segment, text,
                       ref_remove_taken(segment, taken));
            if (redirections.last == "<<" && input.known)
                expect("here-document text", segment, read_all(in), heredoc);
        }
        if ((in == -1) != redirections.last.empty())
            fail("input descriptor", segment, std::to_string(in), redirections.last);
        if (in > 2)
            close(in);
        const std::string after_in = text;
        int out = -1;
        const std::string out_errors = errors_of([&] { out = ko_outfile(&g_data, text); });
        if (out > 2)
            close(out);
        ValidityModel out_model;
        if (checked && dir.known) {
            dir.known = ref_outfile_valid(after_in, dir, out_model);
            if (dir.known) {
                expect("output redirection messages", after_in, out_errors, out_model.messages);
                expect("output redirection verdict", after_in, out == -2 ? "left out" : "kept",
                       out_model.result == 1 ? "kept" : "left out");
                expect("exit code after output redirections", after_in,
                       std::to_string(g_data.exit_code), std::to_string(out_model.exit_code));
            }
        }
        if (out == -2) {
            free(text);
            continue;
        }
        if (checked)
            expect("text after output redirections", after_in, text, ref_remove(after_in, '>'));
        t_cmd *cmd = static_cast<t_cmd *>(ko_calloc(1, sizeof(t_cmd)));
        if (cmd == NULL || ko_args_parse(&g_data, text, cmd) != 0)
            abort();
        cmd->fd_in[0] = cmd->fd_in[1] = cmd->fd_out[0] = cmd->fd_out[1] = -1;
        records.push_back(words_of(cmd->args));
        if (checked) {
            std::vector<std::string> want;
            bool known = true;
            for (const std::string &word : ref_split(text, ' ')) {
                want.emplace_back();
                known = ref_env_filler(word, want.back()) && known;
            }
            if (known)
                expect("words", text, joined(records.back()), joined(want));
        }
        ko_cmddel(cmd);
        free(text);
    }
    ko_freer_tab(segments);
    return records;
}

} // namespace

// The fuzz target changes its working directory on its first input, so the paths that
// libFuzzer reads and writes later (corpus directories, crash files) are made absolute now.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL)
        return 0;
    g_origin = cwd;
    static std::vector<std::string> storage;
    static std::vector<char *> args;
    storage.reserve(static_cast<size_t>(*argc) + 1);
    bool has_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        const std::string prefix_flag = "-artifact_prefix=";
        if (i > 0 && !arg.empty() && arg[0] != '-' && arg[0] != '/') {
            arg = g_origin + "/" + arg;
        } else if (arg.rfind(prefix_flag, 0) == 0) {
            has_prefix = true;
            if (arg.size() > prefix_flag.size() && arg[prefix_flag.size()] != '/')
                arg = prefix_flag + g_origin + "/" + arg.substr(prefix_flag.size());
        }
        storage.push_back(arg);
    }
    if (!has_prefix)
        storage.push_back("-artifact_prefix=" + g_origin + "/");
    for (std::string &s : storage)
        args.push_back(s.data());
    args.push_back(NULL);
    *argc = static_cast<int>(storage.size());
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (g_data.env == NULL) {
        g_err = fcntl(2, F_DUPFD_CLOEXEC, 10);
        setup();
    }
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    std::string line = input.substr(0, newline);
    // Here-document text goes only into memory files, so it keeps every byte.
    const std::string rest = newline == std::string::npos ? "" : input.substr(newline + 1);
    for (char &c : line)
        if (c == '/' || c == '\0')
            c = '_';
    const bool checked = line.size() <= kCheckedLength && rest.size() <= 4 * kCheckedLength;
    g_data.exit_code = 0;

    std::string clean;
    bool accepted = false;
    {
        Stdio io("");
        char *raw = heap_copy(line);
        const std::string expanded = take(ko_env_filler(&g_data, raw));
        const std::string syntax_errors =
            errors_of([&] { accepted = ko_syntax_verif(&g_data, raw) == 0; });
        // The formatter is defined on any text, also on one the check rejects.
        clean = take(ko_formater(raw));
        if (checked && ko_format_needed(line.c_str()) != (clean != line))
            fail("formatter skip", line, ko_format_needed(line.c_str()) ? "needed" : "not needed",
                 clean != line ? "changed" : "unchanged");
        free(raw);
        // The words found in place, as a line that does not run is walked for its
        // here-documents, are the formatter's and those of the formatted line's split.
        if (checked) {
            std::vector<std::string> in_place;
            size_t pos = 0;
            size_t start = 0;
            while (ko_next_word(line.c_str(), &pos, &start))
                in_place.emplace_back(line, start, pos - start);
            // Up to the one space the formatter cuts off a word that an unclosed quote runs
            // to the end of the line.
            if (!in_place.empty() && in_place.back().back() == ' ')
                in_place.back().pop_back();
            const std::vector<std::string> split = ref_split(clean, ' ');
            if (in_place != split)
                fail("words in place", line, std::to_string(in_place.size()) + " words",
                     std::to_string(split.size()) + " words");
        }
        if (checked) {
            check_scans(line);
            std::string want;
            if (ref_env_filler(line, want))
                expect("expansion", line, expanded, want);
            std::string message;
            const bool rejected = ref_syntax(line, message);
            expect("syntax verdict", line, accepted ? "accepted" : "rejected",
                   rejected ? "rejected" : "accepted");
            expect("syntax message", line, syntax_errors, message);
            expect("formatted line", line, clean, ref_formater(line));
            if (!accepted && g_data.exit_code != 2)
                fail("exit code of a rejected line", line, std::to_string(g_data.exit_code), "2");
        }
    }
    // The main loop passes a line without quote characters and operator signs by the checks
    // unless it is blank, and parses it unformatted: the verdict and the records must agree.
    const bool plain = ko_plain_of(line.c_str()) != t_plain::other;
    if (plain && accepted == (ko_str_is_empty(line.c_str()) != 0))
        fail("plain line verdict", line, accepted ? "accepted" : "rejected",
             accepted ? "rejected" : "accepted");
    if (!accepted)
        return 0;
    const auto records = parser_pass(clean, rest);
    if (plain && clean != line) {
        const auto unformatted = parser_pass(line, rest);
        if (unformatted.size() != records.size())
            fail("plain line records", line, std::to_string(unformatted.size()),
                 std::to_string(records.size()));
        for (size_t i = 0; i < records.size() && i < unformatted.size(); ++i)
            expect("plain line words", line, joined(unformatted[i]), joined(records[i]));
    }
    const auto by_hand = segment_pass(clean, rest, checked);
    if (records.size() != by_hand.size())
        fail("record count", clean, std::to_string(records.size()), std::to_string(by_hand.size()));
    for (size_t i = 0; i < records.size(); ++i)
        expect("record words", clean, joined(records[i]), joined(by_hand[i]));
    return 0;
}
