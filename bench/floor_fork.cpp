// The least a shell pays per external command: start /bin/true with fork and execve and
// wait for it with waitpid, N times (floor_fork N). With no argument it exits at once, so
// that the benchmark runner, which starts every bench program bare, gets nothing from it.
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int ac, char **av) {
    if (ac < 2)
        return 0;
    long count = strtol(av[1], nullptr, 10);
    char path[] = "/bin/true";
    char *args[] = {path, nullptr};
    for (long i = 0; i < count; i++) {
        pid_t pid = fork();
        if (pid == -1)
            return 1;
        if (pid == 0) {
            execve(path, args, environ);
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return 1;
    }
    return 0;
}
