// The shell under a pseudo-terminal: keys typed into the master side, the screen's bytes
// read back and searched, the end of the shell awaited, each step under its own deadline.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "driver.h"
#include "spawn.h"

namespace driver {

namespace {

void pause_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&t, nullptr);
}

} // namespace

namespace {

bool names_key(const std::vector<std::string> &env, const std::string &key) {
    for (const std::string &entry : env) {
        if (entry.compare(0, entry.find('='), key) == 0)
            return true;
    }
    return false;
}

} // namespace

Pty::Pty(const Options &given) {
    Options opts = given;
    if (!names_key(opts.env, "XDG_STATE_HOME")) {
        state_ = std::make_unique<TempDir>();
        opts.env.push_back("XDG_STATE_HOME=" + state_->path());
    }
    ExecPlan plan(opts);
    // 500 columns by default: wide enough that Readline never has to wrap or scroll a prompt
    // in a temporary directory followed by a test's line.
    winsize size{};
    size.ws_row = opts.rows;
    size.ws_col = opts.cols;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0)
        plan.exec();
    if (pid_ < 0) {
        master_ = -1;
        return;
    }
    if (!opts.flow_control) {
        // Readline reads the terminal's settings each time it prepares it, so this holds
        // from the first prompt on even if the shell has started meanwhile.
        termios mode{};
        if (tcgetattr(master_, &mode) == 0) {
            mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
            tcsetattr(master_, TCSANOW, &mode);
        }
    }
    // openpty does not mark the master close-on-exec: a second shell must not hold it.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    kill_at_ = now_ms() + opts.timeout_ms;
}

Pty::~Pty() {
    if (pid_ > 0 && status_ == -1) {
        // The shell leads its own session and process group, with its programs in it.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0)
        close(master_);
}

void Pty::pump(int timeout_ms) {
    if (master_ < 0)
        return;
    if (pid_ > 0 && status_ == -1 && now_ms() >= kill_at_)
        kill(-pid_, SIGKILL);
    if (eof_) {
        pause_ms(std::min(timeout_ms, 5));
        return;
    }
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, std::max(timeout_ms, 0)) <= 0)
        return;
    char buf[65536];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            buf_.append(buf, static_cast<size_t>(n));
            continue;
        }
        // EIO: every descriptor of the terminal's other side is closed.
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            eof_ = true;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

void Pty::send(const std::string &text) {
    size_t sent = 0;
    const long long deadline = now_ms() + 5000;
    while (master_ >= 0 && sent < text.size() && now_ms() < deadline) {
        ssize_t n = write(master_, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // The terminal's input queue is full: keep reading the shell's output meanwhile, so
        // neither side waits for the other.
        pollfd pfd{master_, POLLOUT, 0};
        poll(&pfd, 1, 10);
        pump(0);
    }
}

void Pty::resize(unsigned short rows, unsigned short cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    if (master_ >= 0)
        ioctl(master_, TIOCSWINSZ, &size);
}

bool Pty::expect(const std::string &text, int timeout_ms) {
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t at = buf_.find(text, consumed_);
        if (at != std::string::npos) {
            before_ = buf_.substr(consumed_, at - consumed_);
            consumed_ = at + text.size();
            return true;
        }
        long long left = deadline - now_ms();
        if (left <= 0 || eof_)
            return false;
        pump(static_cast<int>(left));
    }
}

bool Pty::wait_raw(int timeout_ms) {
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        // The master side reports the settings of the terminal the shell reads from.
        termios mode{};
        if (master_ < 0 || tcgetattr(master_, &mode) != 0)
            return false;
        if ((mode.c_lflag & ICANON) == 0)
            return true;
        long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        pump(static_cast<int>(std::min(left, 1LL)));
    }
}

bool Pty::modes(termios &out) const {
    return master_ >= 0 && tcgetattr(master_, &out) == 0;
}

const std::string &Pty::transcript() {
    pump(0);
    return buf_;
}

std::string Pty::drain(int ms) {
    const long long deadline = now_ms() + ms;
    for (long long left = ms; left > 0; left = deadline - now_ms())
        pump(static_cast<int>(left));
    std::string fresh = buf_.substr(std::min(consumed_, buf_.size()));
    consumed_ = buf_.size();
    return fresh;
}

int Pty::wait_exit(int timeout_ms) {
    if (status_ != -1 || pid_ <= 0)
        return status_;
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(st);
            pump(0); // what the shell wrote last
            return status_;
        }
        if (r < 0 && errno != EINTR)
            return -1;
        long long left = deadline - now_ms();
        if (left <= 0)
            return -1;
        // Reading keeps the terminal's output queue from filling up and stopping the shell.
        pump(static_cast<int>(std::min(left, 10LL)));
    }
}

} // namespace driver
