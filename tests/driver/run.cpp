// The shell through pipes: input on standard input, then end of input; both outputs and the
// exit status collected, under a deadline.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver.h"
#include "spawn.h"

namespace driver {

namespace {

// Closes on scope exit; close is never retried.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        reset();
    }
    void reset() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// A descriptor above 2: when the test process runs with a standard descriptor closed, a new
// pipe could land on 0 to 2 and be overwritten or left close-on-exec by the child's dup2.
int above_standard(int fd) {
    if (fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

bool make_pipe(Fd &read_end, Fd &write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    read_end.fd = above_standard(fds[0]);
    write_end.fd = above_standard(fds[1]);
    return read_end.fd >= 0 && write_end.fd >= 0;
}

// A write into a pipe whose reader is gone: EPIPE instead of a SIGPIPE that would end the
// test process. The signal is blocked for the call and a pending one is taken back.
ssize_t write_no_sigpipe(int fd, const char *data, size_t len) {
    sigset_t pipe_set;
    sigset_t old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = write(fd, data, len);
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// Reads what is there into `into`; closes `from` at end of file or on an error.
void read_some(Fd &from, std::string &into) {
    char buf[65536];
    ssize_t n = read(from.fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        from.reset();
}

// Whether the child has ended, leaving it unreaped.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

} // namespace

Result run(const std::string &input, const Options &opts) {
    Result result;
    ExecPlan plan(opts);
    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
        result.err = "driver: pipe failed\n";
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        result.err = "driver: fork failed\n";
        return result;
    }
    if (pid == 0) {
        // A group of its own, so that a timeout also ends the programs the shell started.
        setpgid(0, 0);
        if (dup2(in_r.fd, 0) < 0 || dup2(out_w.fd, 1) < 0 || dup2(err_w.fd, 2) < 0)
            _exit(127);
        plan.exec();
    }
    setpgid(pid, pid); // also from this side, so the group exists before any kill
    in_r.reset();
    out_w.reset();
    err_w.reset();
    fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

    const long long deadline = now_ms() + opts.timeout_ms;
    size_t sent = 0;
    if (input.empty())
        in_w.reset();
    bool exited = false;
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        // Programs that the shell did not wait for may hold the outputs open after it
        // ended: once it is gone, what is already in the pipes is all that is its own.
        if (!exited)
            exited = has_exited(pid);
        long long left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {in_w.fd, POLLOUT, 0}};
        int ready = poll(fds, 3, exited ? 0 : static_cast<int>(std::min(left, 10LL)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && exited)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents != 0)
            read_some(out_r, result.out);
        if (fds[1].revents != 0)
            read_some(err_r, result.err);
        if (fds[2].revents & (POLLERR | POLLHUP)) {
            in_w.reset();
        } else if (fds[2].revents & POLLOUT) {
            ssize_t n = write_no_sigpipe(in_w.fd, input.data() + sent, input.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                in_w.reset(); // the shell ended before reading everything
            if (sent == input.size())
                in_w.reset();
        }
    }
    while (!result.timed_out && !has_exited(pid)) {
        if (now_ms() >= deadline)
            result.timed_out = true;
        timespec pause{0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // The shell is not reaped yet, so its group id still names the group: whatever is left
    // of it (the shell itself after a timeout, or programs left running) goes.
    kill(-pid, SIGKILL);
    if (result.timed_out)
        kill(pid, SIGKILL);
    int wait_status = 0;
    struct rusage usage {};
    while (wait4(pid, &wait_status, 0, &usage) < 0) {
        if (errno != EINTR)
            return result;
    }
    result.status = decode_status(wait_status);
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

} // namespace driver
