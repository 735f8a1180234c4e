// What the driver's children need before execve, prepared in the parent so that the child
// after fork does nothing but async-signal-safe calls.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

namespace driver {

// The program, its argument and environment arrays and the working directory of one run.
class ExecPlan {
public:
    explicit ExecPlan(const Options &opts);
    ExecPlan(const ExecPlan &) = delete;
    ExecPlan &operator=(const ExecPlan &) = delete;

    // In the child: default dispositions for every signal, an empty signal mask, only
    // descriptors 0 to 2 open, the working directory; then execve. Never returns; when
    // something fails it writes a line on descriptor 2 and ends with status 127.
    [[noreturn]] void exec() const;

private:
    std::string path_;
    std::string cwd_;
    std::vector<std::string> words_;
    std::vector<std::string> env_;
    std::vector<char *> argv_;
    std::vector<char *> envp_;
};

// The status of a waited-for child as Result::status: its exit status, or 128 + signal.
int decode_status(int wait_status);

// Milliseconds on a steady clock, for deadlines.
long long now_ms();

} // namespace driver
