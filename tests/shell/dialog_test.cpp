// A program that drives the shell over a pipe, a FIFO or a socket, one line at a time: it
// writes a line, then waits for the next prompt before it writes the next. The prompt must be
// out before the shell waits, or both sides wait for ever.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver.h"
#include "spawn.h"

namespace {

enum class Source { pipe, fifo, socket };

// The shell with standard input from one end that the test writes into, standard output
// read back by the test and standard error dropped.
class Dialog {
public:
    Dialog(const driver::TempDir &dir, Source source) {
        driver::Options opts;
        opts.cwd = dir.path();
        driver::ExecPlan plan(opts);
        int in[2] = {-1, -1}; // in[0] for the shell, in[1] for the test
        if (source == Source::pipe && pipe2(in, O_CLOEXEC) != 0)
            return;
        if (source == Source::socket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
            return;
        if (source == Source::fifo) {
            const std::string path = dir.file("input");
            if (mkfifo(path.c_str(), 0600) != 0)
                return;
            in[0] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            in[1] = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) & ~O_NONBLOCK);
        }
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(null, 2);
            plan.exec();
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Dialog() {
        close_input();
        if (from_ != -1)
            close(from_);
        if (pid_ > 0 && status_ == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    void send(const std::string &text) {
        ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Waits until text is among what the shell wrote after the last match; false after
    // timeout_ms without it.
    bool expect(const std::string &text, int timeout_ms = 3000) {
        const long long deadline = driver::now_ms() + timeout_ms;
        for (;;) {
            const size_t at = out_.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            const long long left = deadline - driver::now_ms();
            pollfd look = {from_, POLLIN, 0};
            if (left <= 0 || poll(&look, 1, static_cast<int>(left)) <= 0)
                return false;
            char buf[4096];
            const ssize_t got = read(from_, buf, sizeof buf);
            if (got <= 0)
                return false;
            out_.append(buf, static_cast<size_t>(got));
        }
    }
    void close_input() {
        if (to_ != -1)
            close(to_);
        to_ = -1;
    }
    // Everything the shell wrote once it has ended, and its status.
    int finish(std::string *all) {
        char buf[4096];
        for (ssize_t got; (got = read(from_, buf, sizeof buf)) > 0;)
            out_.append(buf, static_cast<size_t>(got));
        *all = out_;
        int st = 0;
        if (waitpid(pid_, &st, 0) == pid_)
            status_ = driver::decode_status(st);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int status_ = -1;
    std::string out_;
    size_t consumed_ = 0;
};

// Command lines, a here-document of three lines and the line after it: each step written only
// once the prompt for it is out.
TEST(Dialog, EachPromptComesBeforeTheShellWaits) {
    struct Case {
        const char *name;
        Source source;
    } const cases[] = {{"pipe", Source::pipe}, {"FIFO", Source::fifo}, {"socket", Source::socket}};
    for (const Case &c : cases) {
        driver::TempDir dir;
        const std::string prompt = driver::prompt_of(dir.path());
        Dialog sh(dir, c.source);
        ASSERT_TRUE(sh.expect(prompt)) << c.name << ": no first prompt";
        const struct {
            const char *line;
            std::string then;
        } steps[] = {
            {"echo one\n", "one\n" + prompt},
            {"cat << E\n", "> "},
            {"a\n", "> "},
            {"b\n", "> "},
            {"c\n", "> "},
            {"E\n", "a\nb\nc\n" + prompt},
            {"echo after\n", "after\n" + prompt},
        };
        for (const auto &step : steps) {
            sh.send(step.line);
            ASSERT_TRUE(sh.expect(step.then)) << c.name << ": no prompt after " << step.line;
        }
        sh.close_input();
        std::string all;
        EXPECT_EQ(sh.finish(&all), 0) << c.name;
        // Each command line is shown after its prompt as it was read; here-document lines
        // are not shown.
        EXPECT_EQ(all, prompt + "echo one\none\n" + prompt + "cat << E\n> > > > a\nb\nc\n" +
                           prompt + "echo after\nafter\n" + prompt)
            << c.name;
    }
}

} // namespace
