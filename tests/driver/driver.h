// Whole-shell test driver: runs the real tindrevel binary through pipes or under a
// pseudo-terminal, in a fresh environment, and reports what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

namespace driver {

// Path of the binary under test (TINDREVEL_BIN).
std::string shell_path();

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const; // path/name
    void write(const std::string &name, const std::string &content, int mode = 0644) const;
    std::string read(const std::string &name) const; // "" when missing
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

struct Options {
    std::string cwd;                   // working directory; empty: the test's own
    std::vector<std::string> env;      // KEY=VALUE entries; see default_env()
    bool inherit_default_env = true;   // start from default_env() and add env on top
    int timeout_ms = 20000;            // the shell is killed after this long
    std::vector<std::string> args;     // extra command-line words (ignored by the shell)
};

// PATH, HOME, TERM=dumb and INPUTRC=/dev/null, plus ASAN_OPTIONS/UBSAN_OPTIONS if set.
std::vector<std::string> default_env();

struct Result {
    std::string out;   // everything on standard output, prompt echoes included
    std::string err;   // everything on standard error
    int status = -1;   // exit status, or 128 + signal when the shell was killed by one
    bool timed_out = false;
};

// Runs the shell with `input` on standard input (a pipe, closed after it), standard output
// and standard error captured through pipes. Default signal dispositions in the child.
Result run(const std::string &input, const Options &opts = {});

// With standard input not a terminal, Readline still writes each prompt and echoes each
// line it read on standard output. Removes, in order, the echo "PROMPT LINE\n" of every
// line of `input` and a final bare prompt, leaving what the commands and the shell wrote.
// `prompt` is the working directory followed by "$ ".
std::string strip_echo(const std::string &out, const std::string &input,
                       const std::string &prompt);

// The shell under a pseudo-terminal (forkpty), TERM=dumb and INPUTRC=/dev/null by default.
class Pty {
public:
    explicit Pty(const Options &opts = {});
    ~Pty(); // kills the shell if it still runs
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void send(const std::string &text); // bytes as typed; "\x03" is Ctrl-C, "\x04" Ctrl-D
    // Waits until `text` appears in what the terminal showed after the last consumed
    // position; on success consumes up to the end of the match. False on timeout.
    bool expect(const std::string &text, int timeout_ms = 5000);
    // Everything the terminal showed so far (the whole transcript).
    const std::string &transcript();
    // Reads for `ms` milliseconds and returns what arrived after the consumed position.
    std::string drain(int ms);
    // Waits for the shell to end; its status (as Result::status), or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    int pid() const { return pid_; }

private:
    void pump(int timeout_ms);
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    std::string buf_;
    size_t consumed_ = 0;
};

} // namespace driver
