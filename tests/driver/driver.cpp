// The driver's common ground: where the binary is, the environment it gets, how a child is
// prepared and started, and the temporary directories the tests work in.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver.h"
#include "spawn.h"

namespace driver {

std::string shell_path() {
    const char *bin = getenv("TINDREVEL_BIN");
    return bin != nullptr ? bin : "";
}

std::string prompt_of(const std::string &dir) {
    return dir + "$ ";
}

std::vector<std::string> default_env() {
    const char *path = getenv("PATH");
    const char *home = getenv("HOME");
    std::vector<std::string> env = {
        std::string("PATH=") + (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"),
        std::string("HOME=") + (home != nullptr ? home : "/"),
        "TERM=dumb",
        "INPUTRC=/dev/null",
    };
    for (const char *key : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char *value = getenv(key))
            env.push_back(std::string(key) + "=" + value);
    }
    return env;
}

namespace {

std::string_view key_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Options::env on top of the base: KEY=VALUE replaces or adds KEY, a bare KEY removes it.
std::vector<std::string> merged_env(const Options &opts) {
    std::vector<std::string> env;
    if (opts.inherit_default_env)
        env = default_env();
    if (opts.env_as_given) {
        env.insert(env.end(), opts.env.begin(), opts.env.end());
        return env;
    }
    for (const std::string &entry : opts.env) {
        std::string_view key = key_of(entry);
        std::erase_if(env, [key](const std::string &e) { return key_of(e) == key; });
        if (entry.find('=') != std::string::npos)
            env.push_back(entry);
    }
    return env;
}

void write_err(const char *what, const char *detail) {
    const char *reason = strerror(errno);
    for (const char *piece : {"driver: ", what, " ", detail, ": ", reason, "\n"})
        (void)!write(2, piece, strlen(piece));
}

} // namespace

ExecPlan::ExecPlan(const Options &opts)
    : path_(opts.binary.empty() ? shell_path() : opts.binary), cwd_(opts.cwd),
      env_(merged_env(opts)) {
    words_.push_back(path_);
    words_.insert(words_.end(), opts.args.begin(), opts.args.end());
    for (std::string &w : words_)
        argv_.push_back(w.data());
    argv_.push_back(nullptr);
    for (std::string &e : env_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

void ExecPlan::exec() const {
    // The test runner may ignore or block signals, and an ignored disposition survives
    // execve: the shell must start as it would from a login terminal.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    }
    // The C library keeps the first two real-time signals for itself and refuses to set
    // them, yet a runner may have left them ignored; the kernel takes the reset directly.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)(void);
        unsigned long mask;
    } kernel_dfl = {SIG_DFL, 0, nullptr, 0};
    for (int sig = 32; sig < SIGRTMIN; ++sig)
        syscall(SYS_rt_sigaction, sig, &kernel_dfl, nullptr, sizeof(kernel_dfl.mask));
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_range(3, ~0U, 0);
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) {
        write_err("chdir", cwd_.c_str());
        _exit(127);
    }
    execve(path_.c_str(), argv_.data(), envp_.data());
    write_err("execve", path_.empty() ? "(TINDREVEL_BIN not set)" : path_.c_str());
    _exit(127);
}

int decode_status(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return WEXITSTATUS(wait_status);
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Removes `name` under the directory `parent`, first making each directory searchable and
// writable so that a test that took those rights away still leaves nothing behind.
void remove_tree_at(int parent, const char *name) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        fchmodat(parent, name, 0700, 0);
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR *dir = fdopendir(fd)) {
                std::vector<std::string> names;
                while (dirent *ent = readdir(dir)) {
                    if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0)
                        names.emplace_back(ent->d_name);
                }
                for (const std::string &child : names)
                    remove_tree_at(dirfd(dir), child.c_str());
                closedir(dir);
            } else {
                close(fd);
            }
        }
        unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        unlinkat(parent, name, 0);
    }
}

} // namespace

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tindrevel-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        write_err("mkdtemp", templ.c_str());
        abort();
    }
    // The shell shows getcwd's answer; a symbolic link in TMPDIR must not make it differ.
    char *real = realpath(templ.c_str(), nullptr);
    path_ = real != nullptr ? real : templ;
    free(real);
}

TempDir::~TempDir() {
    remove_tree_at(AT_FDCWD, path_.c_str());
}

std::string TempDir::file(const std::string &name) const {
    return path_ + "/" + name;
}

void TempDir::write(const std::string &name, const std::string &content, int mode) const {
    // Missing parent directories are made, so a fixture can be laid out in one call each.
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        mkdir(file(name.substr(0, slash)).c_str(), 0755);
    std::string path = file(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        write_err("open", path.c_str());
        abort();
    }
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            write_err("write", path.c_str());
            abort();
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, static_cast<mode_t>(mode)); // exactly `mode`, whatever the umask
    close(fd);
}

std::string TempDir::read(const std::string &name) const {
    int fd = open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string content;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool TempDir::exists(const std::string &name) const {
    struct stat st {};
    return lstat(file(name).c_str(), &st) == 0;
}

} // namespace driver
