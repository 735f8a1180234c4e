// ko_default_signals: the dispositions the shell's programs get.
#include <csignal>
#include <initializer_list>

#include "signals/signals.h"

// Whatever the shell was started with or installed for itself: a handled signal would run the
// shell's handler in the child until execve, and an ignored one would survive execve.
void ko_default_signals(void) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ})
        sigaction(sig, &action, NULL);
    // The shell's handlers for the signals that end it at a terminal go too; ignored (the
    // shell was started under nohup, say), they stay ignored for the programs as well.
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction now = {};
        if (sigaction(sig, NULL, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaction(sig, &action, NULL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}
