// The line front end on long lines: syntax check, formatting, the split into pipeline
// segments and the split of each segment into words, alone and one after the other. Prints
// the median time of each stage per line length, then how each stage grows from 10^5 to
// 10^6 characters; a growth above kMaxGrowth (the mark of a scan that is not linear) makes
// the program exit with status 1.
//
// To add a case, add a row to kStages (a stage over prepared inputs) or to kLines (a kind of
// line); every stage runs on every kind of line at every length.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/data.h"
#include "format/format.h"
#include "support/extra/extra.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

constexpr size_t kLengths[] = {10000, 100000, 1000000};
constexpr int kRepetitions = 9;
constexpr double kSampleMs = 50.0;
constexpr double kMaxGrowth = 12.0;

volatile size_t g_sink; // keeps the optimiser from dropping the work

// What the stages start from: the raw line, and what the earlier stages made of it.
struct Inputs {
    std::string raw;
    std::string formatted;
    std::vector<std::string> segments;
    mutable std::string scratch; // room for in-place stages, allocated once per line
};

// The syntax check writes its messages to descriptor 2; the lines here pass it, but a
// rejection must neither flood the terminal nor go unnoticed.
class QuietStderr {
public:
    QuietStderr() : saved_(fcntl(2, F_DUPFD_CLOEXEC, 3)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved_;
};

void syntax_check(const std::string &line) {
    t_data data{};
    int result;
    {
        QuietStderr quiet;
        result = ko_syntax_verif(&data, line.c_str());
    }
    if (result != 0) {
        fprintf(stderr, "frontend_bench: a line was rejected by the syntax check\n");
        exit(2);
    }
}

// The formatter never changes its argument; it takes a char * because the main loop hands
// it Readline's buffer.
char *format_raw(const std::string &line) {
    char *out = ko_formater(const_cast<char *>(line.c_str()));
    if (out == NULL) {
        fprintf(stderr, "frontend_bench: the formatter failed\n");
        exit(2);
    }
    return out;
}

std::string format(const std::string &line) {
    char *out = format_raw(line);
    std::string result = out;
    free(out);
    return result;
}

char **split_raw(const char *text, char c) {
    char **tab = ko_split_quoted(text, c);
    if (tab == NULL) {
        fprintf(stderr, "frontend_bench: the split failed\n");
        exit(2);
    }
    return tab;
}

size_t split_count(const char *text, char c) {
    char **tab = split_raw(text, c);
    size_t n = 0;
    while (tab[n] != NULL)
        ++n;
    ko_freer_tab(tab);
    return n;
}

std::vector<std::string> split(const std::string &text, char c) {
    std::vector<std::string> out;
    char **tab = split_raw(text.c_str(), c);
    for (size_t i = 0; tab[i] != NULL; ++i)
        out.emplace_back(tab[i]);
    ko_freer_tab(tab);
    return out;
}

// What the parser does with a formatted line: segments on the pipe sign, then words.
size_t parse_like(const char *formatted) {
    char **segments = split_raw(formatted, '|');
    size_t words = 0;
    for (size_t i = 0; segments[i] != NULL; ++i)
        words += split_count(segments[i], ' ');
    ko_freer_tab(segments);
    return words;
}

struct Stage {
    const char *name;
    void (*run)(const Inputs &in);
};

const Stage kStages[] = {
    {"syntax check", [](const Inputs &in) { syntax_check(in.raw); }},
    {"format",
     [](const Inputs &in) {
         char *out = format_raw(in.raw);
         g_sink = g_sink + (out[0] != '\0');
         free(out);
     }},
    {"split on |",
     [](const Inputs &in) { g_sink = g_sink + split_count(in.formatted.c_str(), '|'); }},
    {"split on space",
     [](const Inputs &in) {
         for (const std::string &segment : in.segments)
             g_sink = g_sink + split_count(segment.c_str(), ' ');
     }},
    {"quote remover",
     [](const Inputs &in) {
         in.scratch.assign(in.raw); // within its capacity: a copy, no allocation
         g_sink = g_sink + ko_str_is_empty(ko_quote_remover(in.scratch.data()));
     }},
    {"whole front end",
     [](const Inputs &in) {
         syntax_check(in.raw);
         char *formatted = format_raw(in.raw);
         g_sink = g_sink + parse_like(formatted);
         free(formatted);
     }},
};

// A line that passes the syntax check, dense with quotes of both kinds, quoted and unquoted
// operators, runs of spaces inside and outside quotes and pipe signs between commands.
std::string dense_line(size_t length) {
    const std::string unit = "cat<\"in | x\">'o  ut' 'a<b' >>f \"x'y\"<<e  |wc -l>o";
    std::string line = unit;
    while (line.size() + 1 + unit.size() <= length)
        line += "|" + unit;
    line.append(length - line.size(), 'z');
    return line;
}

// Words separated by operators without any spaces: every operator gains spaces.
std::string tight_line(size_t length) {
    const std::string unit = "a<b>c>>'d|e'<<\"f\"";
    std::string line = unit;
    while (line.size() + 1 + unit.size() <= length)
        line += "|" + unit;
    line.append(length - line.size(), 'z');
    return line;
}

struct LineKind {
    const char *name;
    std::string (*make)(size_t length);
};

const LineKind kLines[] = {
    {"dense", dense_line},
    {"tight", tight_line},
};

double elapsed_ms(const Stage &stage, const Inputs &in, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        stage.run(in);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

constexpr size_t kLengthCount = sizeof kLengths / sizeof kLengths[0];

// Median time of one call of a stage at every length. Each sample repeats the call until it
// lasts about kSampleMs, so that short stages are not measured at the scale of a scheduler
// tick, and the samples of the lengths take turns, so that a change in the machine's load
// falls on all of them alike rather than on one length.
std::array<double, kLengthCount> median_ms(const Stage &stage, const std::vector<Inputs> &in) {
    std::array<int, kLengthCount> calls;
    for (size_t l = 0; l < kLengthCount; ++l) {
        const double first = elapsed_ms(stage, in[l], 1);
        calls[l] = static_cast<int>(std::clamp(kSampleMs / std::max(first, 1e-6), 1.0, 1e5));
    }
    std::array<std::vector<double>, kLengthCount> times;
    for (int r = 0; r < kRepetitions; ++r)
        for (size_t l = 0; l < kLengthCount; ++l)
            times[l].push_back(elapsed_ms(stage, in[l], calls[l]) / calls[l]);
    std::array<double, kLengthCount> medians;
    for (size_t l = 0; l < kLengthCount; ++l) {
        std::sort(times[l].begin(), times[l].end());
        medians[l] = times[l][times[l].size() / 2];
    }
    return medians;
}

} // namespace

int main() {
    bool too_slow = false;
    for (const LineKind &kind : kLines) {
        std::vector<Inputs> in(kLengthCount);
        for (size_t l = 0; l < kLengthCount; ++l) {
            in[l].raw = kind.make(kLengths[l]);
            in[l].formatted = format(in[l].raw);
            in[l].segments = split(in[l].formatted, '|');
            in[l].scratch.reserve(in[l].raw.size());
        }
        printf("%-6s %-16s %8s %12s\n", "line", "stage", "length", "median ms");
        std::vector<double> growth;
        for (const Stage &stage : kStages) {
            const std::array<double, kLengthCount> ms = median_ms(stage, in);
            for (size_t l = 0; l < kLengthCount; ++l)
                printf("%-6s %-16s %8zu %12.3f\n", kind.name, stage.name, kLengths[l], ms[l]);
            growth.push_back(ms[kLengthCount - 1] / ms[kLengthCount - 2]);
        }
        printf("\n%-6s %-16s %17s\n", "line", "stage", "T(10^6)/T(10^5)");
        for (size_t s = 0; s < growth.size(); ++s) {
            const bool over = growth[s] > kMaxGrowth;
            too_slow = too_slow || over;
            printf("%-6s %-16s %17.2f%s\n", kind.name, kStages[s].name, growth[s],
                   over ? "  above the limit" : "");
        }
        printf("\n");
    }
    printf("limit on T(10^6)/T(10^5): %.0f; %s\n", kMaxGrowth,
           too_slow ? "exceeded" : "every stage within it");
    return too_slow ? 1 : 0;
}
