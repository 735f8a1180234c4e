// The output policy: the write-error cell, Ctrl-C's give-up over the write loop (the signals
// room says when a Ctrl-C came), and the sink
// that keeps a built-in's output in memory where no reader runs yet.
#include <cerrno>
#include <csignal>
#include <cstdarg>

#include "output/output.h"
#include "signals/signals.h"
#include "support/printf/printf.h"

namespace {

// Set by the first failed write of a sink since the last clear.
int g_write_error = 0;

// The descriptor whose write a Ctrl-C gave up, or -1 (ko_write_halt).
volatile sig_atomic_t g_given_up = -1;

} // namespace

void ko_output_start(void) {
    ko_write_halt(ko_signals_write_halted, &g_given_up);
}

int ko_write_error(void) {
    return g_write_error;
}

void ko_clear_write_error(void) {
    g_write_error = 0;
    ko_signals_write_resume();
    g_given_up = -1;
}

t_sink ko_sink_fd(int fd) {
    return t_sink{fd, NULL};
}

void ko_sink_writev(const t_sink *sink, struct iovec *iov, int count) {
    if (sink->keep == NULL) {
        const int failed = ko_writev_all(sink->fd, iov, count);
        if (failed != 0 && failed != EPIPE && g_write_error == 0)
            g_write_error = failed;
        return;
    }
    t_kept *kept = sink->keep;
    for (int i = 0; i < count && !kept->lost; ++i) {
        if (!ko_buf_put(&kept->buf, static_cast<const char *>(iov[i].iov_base), iov[i].iov_len)) {
            ko_malloc_failed();
            ko_buf_free(&kept->buf);
            kept->lost = true;
        }
    }
}

void ko_sink_put(const t_sink *sink, const char *s, size_t n) {
    struct iovec one = {const_cast<char *>(s), n};
    ko_sink_writev(sink, &one, 1);
}

namespace {

void ko_sink_pass(void *to, struct iovec *iov, int count) {
    ko_sink_writev(static_cast<const t_sink *>(to), iov, count);
}

} // namespace

void ko_out_init_sink(t_outbuf *out, const t_sink *sink) {
    ko_out_init_to(out, sink->fd, ko_sink_pass, const_cast<t_sink *>(sink));
}

void ko_sink_putendl(const t_sink *sink, const char *s) {
    if (s == NULL)
        return;
    t_outbuf out;
    ko_out_init_sink(&out, sink);
    ko_out_put(&out, s, ko_strlen(s));
    ko_out_putc(&out, '\n');
    ko_out_flush(&out);
}

int ko_sink_printf(const t_sink *sink, const char *format, ...) {
    va_list args;
    t_outbuf out;

    ko_out_init_sink(&out, sink);
    va_start(args, format);
    const int count = ko_vdprintf(&out, format, args);
    va_end(args);
    ko_out_flush(&out);
    return count;
}
