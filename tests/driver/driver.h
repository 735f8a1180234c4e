// Whole-shell test driver: runs the real tindrevel binary through pipes or under a
// pseudo-terminal, in a fresh environment, and reports what it wrote and how it ended.
#pragma once

#include <memory>
#include <string>
#include <termios.h>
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
    const std::string &path() const {
        return path_;
    }
    std::string file(const std::string &name) const; // path/name
    void write(const std::string &name, const std::string &content, int mode = 0644) const;
    std::string read(const std::string &name) const; // "" when missing
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

struct Options {
    std::string cwd;                 // working directory; empty: the test's own
    std::vector<std::string> env;    // KEY=VALUE adds or replaces, a bare KEY removes
    bool inherit_default_env = true; // start from default_env() and add env on top
    bool env_as_given = false;       // env is appended as it stands, repeated names included
    int timeout_ms = 20000;          // the shell is killed after this long
    std::vector<std::string> args;   // command-line words after the program name
    std::string binary;              // program to run instead of shell_path(), if not empty
    unsigned short rows = 24;        // the pseudo-terminal's size (Pty only)
    unsigned short cols = 500;
    bool flow_control = true; // Pty only: false lets Ctrl-S and Ctrl-Q reach the shell
};

// PATH, HOME, TERM=dumb and INPUTRC=/dev/null, plus ASAN_OPTIONS/UBSAN_OPTIONS/LSAN_OPTIONS
// if set.
std::vector<std::string> default_env();

// The prompt the shell shows in `dir`: dir followed by "$ ".
std::string prompt_of(const std::string &dir);

struct Result {
    std::string out; // everything on standard output, prompt echoes included
    std::string err; // everything on standard error
    int status = -1; // exit status, or 128 + signal when the shell was killed by one
    bool timed_out = false;
    long max_rss_kb = 0; // peak resident memory of the shell process itself
};

// Runs the shell with `input` on standard input (a pipe, closed after it), standard output
// and standard error captured through pipes. Default signal dispositions in the child, only
// descriptors 0 to 2 open. Once the shell has ended, programs it left running are killed.
// After timeout_ms the shell and its programs are killed and timed_out is set.
Result run(const std::string &input, const Options &opts = {});

// With standard input not a terminal, the shell writes each prompt and the line it read on
// standard output. Removes, in order, the echo "PROMPT LINE\n" of every
// line of `input` and a final bare prompt, leaving what the commands and the shell wrote.
// `prompt` is the working directory followed by "$ " (prompt_of). Lines the shell read
// itself (here-document bodies) or never read are skipped. The displays of a shell that read
// scripts through Readline are recognised too: bytes above 0x7f as octal escapes in the C
// locale, long lines under TERM=dumb by horizontal scrolling from 79 columns on.
std::string strip_echo(const std::string &out, const std::string &input, const std::string &prompt);

// The shell under a pseudo-terminal (forkpty), TERM=dumb and INPUTRC=/dev/null by default,
// 24 rows of 500 columns unless Options say otherwise. The terminal driver turns each "\n"
// written into "\r\n"; Enter is "\r". The shell and its programs are killed once timeout_ms
// has passed. At a terminal the shell keeps its history in a file under XDG_STATE_HOME: unless
// Options::env names that variable, it points to a fresh directory of the Pty's own, so that
// no session reads or writes the history of the user running the tests.
class Pty {
public:
    explicit Pty(const Options &opts = {});
    ~Pty(); // kills the shell if it still runs
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    void send(const std::string &text); // bytes as typed; "\x03" is Ctrl-C, "\x04" Ctrl-D
    // Gives the terminal a new size, as a window resize does (the kernel sends SIGWINCH to
    // the terminal's foreground process group).
    void resize(unsigned short rows, unsigned short cols);
    // Waits until `text` appears in what the terminal showed after the last consumed
    // position; on success consumes up to the end of the match. False on timeout.
    bool expect(const std::string &text, int timeout_ms = 5000);
    // What the last successful expect passed over: from the consumed position it started
    // at up to the start of its match.
    const std::string &before() const {
        return before_;
    }
    // Waits until the terminal is out of canonical mode, as Readline keeps it while it reads
    // a line. Readline puts canonical mode back while a signal is handled and takes it away
    // only after the shell's handler has returned, so after output written by a handler,
    // text sent before this would be echoed by the terminal itself. False on timeout.
    bool wait_raw(int timeout_ms = 5000);
    // The terminal's settings as they stand now, read on the master side; false when they
    // cannot be read.
    bool modes(termios &out) const;
    // Everything the terminal showed so far (the whole transcript).
    const std::string &transcript();
    // Reads for `ms` milliseconds and returns what arrived after the consumed position,
    // consuming it.
    std::string drain(int ms);
    // Waits for the shell to end; its status (as Result::status), or -1 on timeout.
    int wait_exit(int timeout_ms = 5000);
    int pid() const {
        return pid_;
    }

private:
    void pump(int timeout_ms);
    std::unique_ptr<TempDir> state_; // the history's directory, unless the test chose one
    int master_ = -1;
    int pid_ = -1;
    int status_ = -1;
    std::string buf_;
    size_t consumed_ = 0;
    std::string before_;
    bool eof_ = false;      // the terminal's other side is closed
    long long kill_at_ = 0; // steady-clock milliseconds
};

} // namespace driver
