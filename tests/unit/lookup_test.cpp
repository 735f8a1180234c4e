// Program lookup against real files in a fresh temporary directory and a real environment
// store; messages read back from standard error through a pipe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "env/env.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

struct Found {
    std::string path; // "<null>" when the lookup failed
    std::string err;
};

// Calls the lookup with standard error going to a pipe (messages are far below its size).
template <typename Call> Found capture(Call call) {
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    const int saved = dup(2);
    dup2(err[1], 2);
    close(err[1]);
    char *path = call();
    dup2(saved, 2);
    close(saved);
    Found f;
    f.err = drain(err[0]);
    close(err[0]);
    f.path = path != NULL ? path : "<null>";
    free(path);
    return f;
}

void make_file(const std::string &path, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_NE(fd, -1) << path;
    ASSERT_EQ(write(fd, "#!/bin/sh\n", 10), 10);
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// d1 has a file `plain` that may not be run and a subdirectory `tool`; d2 has `plain`, `run`,
// `tool` and `.hidden` as programs; d3 has its own `run`. The working directory holds ./run,
// ./plain and bin/run.
// What the lookup's code holds when the lookup had nothing to say in it.
constexpr int kUntouched = -5;

class Lookup : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tindrevel-lookup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(chdir(root_.c_str()), 0);
        for (const char *d : {"d1", "d2", "d3", "d1/tool", "bin"})
            ASSERT_EQ(mkdir(d, 0755), 0);
        make_file("d1/plain", 0644);
        make_file("d2/plain", 0755);
        make_file("d2/run", 0755);
        make_file("d2/tool", 0755);
        make_file("d2/.hidden", 0755);
        make_file("d3/run", 0755);
        make_file("run", 0755);
        make_file("plain", 0644);
        make_file("bin/run", 0755);
    }

    void TearDown() override {
        if (env_ != NULL) {
            ko_lstclear(env_, env_del);
            free(env_);
        }
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

    t_list **store(const std::vector<std::string> &vars) {
        if (env_ != NULL) {
            ko_lstclear(env_, env_del);
            free(env_);
        }
        std::vector<char *> env;
        for (const std::string &v : vars)
            env.push_back(const_cast<char *>(v.c_str()));
        env.push_back(nullptr);
        env_ = init_env(env.data());
        return env_;
    }

    std::string root_;
    std::string old_cwd_;
    t_list **env_ = NULL;
};

TEST_F(Lookup, PathSearchTakesTheFirstDirectoryThatPassesTheRunTest) {
    struct Case {
        const char *path_var; // NULL: PATH not set; "R" stands for the root directory
        const char *name;
        const char *found; // relative to the root, or "<null>"
        const char *message;
    } const cases[] = {
        {"R/d1:R/d2:R/d3", "run", "R/d2/run", ""},
        {"R/d3:R/d2", "run", "R/d3/run", ""},
        // A file that may not be run is passed over without a word.
        {"R/d1:R/d2", "plain", "R/d2/plain", ""},
        {"R/d1", "plain", "<null>", "tindrevel: plain: command not found\n"},
        // A directory of that name is passed over: it passes X_OK but can never be run.
        {"R/d1:R/d2", "tool", "R/d2/tool", ""},
        // Empty fields are skipped, not taken for the working directory.
        {"::R/d1:", "run", "<null>", "tindrevel: run: command not found\n"},
        {":R/d2::", "run", "R/d2/run", ""},
        {"", "run", "<null>", "tindrevel: run: command not found\n"},
        {NULL, "run", "<null>", "tindrevel: run: command not found\n"},
        // Relative directories count from the working directory.
        {"d2", "run", "d2/run", ""},
        // A slash further in does not make a path.
        {"R/d1", "bin/run", "<null>", "tindrevel: bin/run: command not found\n"},
        {"R", "bin/run", "R/bin/run", ""},
        {"R/d1", "nosuch", "<null>", "tindrevel: nosuch: command not found\n"},
        // The empty name would be each directory itself: it is never found.
        {"R/nodir:R/d1", "", "<null>", "tindrevel: : command not found\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> vars = {"HOME=/home/u"};
        std::string expected = c.found;
        if (c.path_var != NULL) {
            std::string value = c.path_var;
            // The root may hold an 'R' itself: search on after each replacement.
            for (size_t at = 0; (at = value.find('R', at)) != std::string::npos; at += root_.size())
                value.replace(at, 1, root_);
            vars.push_back("PATH=" + value);
        }
        if (expected[0] == 'R')
            expected.replace(0, 1, root_);
        t_list **env = store(vars);
        ASSERT_NE(env, nullptr);
        int code = kUntouched;
        Found f = capture([&] { return ko_get_executable(env, c.name, &code); });
        EXPECT_EQ(f.path, expected) << c.name << " in " << (c.path_var ? c.path_var : "(unset)");
        EXPECT_EQ(f.err, c.message) << c.name;
        // Not found in PATH, whatever the reason, is what other shells give 127 for.
        EXPECT_EQ(code, expected == "<null>" ? 127 : kUntouched) << c.name;
    }
}

TEST_F(Lookup, PathLikeNamesAreOnlyTested) {
    t_list **env = store({"PATH=" + root_ + "/d2"});
    // The code a failure means: 127 for a path that does not exist, 126 for one that may not
    // be run; a found path leaves the caller's code untouched.
    struct Case {
        const char *name;
        const char *found;
        const char *message;
        int code;
    } const cases[] = {
        {"./run", "./run", "", kUntouched},
        {"/bin/sh", "/bin/sh", "", kUntouched},
        {".", ".", "", kUntouched},
        {"..", "..", "", kUntouched},
        {"./missing", "<null>", "tindrevel: ./missing bash: No such file or directery\n", 127},
        {"/no/such/prog", "<null>", "tindrevel: /no/such/prog bash: No such file or directery\n",
         127},
        // Never searched for in PATH, although d2 has a program of that name.
        {".hidden", "<null>", "tindrevel: .hidden bash: No such file or directery\n", 127},
        {"./plain", "<null>", "tindrevel: ./plain: permission denied\n", 126},
    };
    for (const Case &c : cases) {
        int code = kUntouched;
        Found f = capture([&] { return ko_get_executable(env, c.name, &code); });
        EXPECT_EQ(f.path, c.found) << c.name;
        EXPECT_EQ(f.err, c.message) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // The two halves answer the same when called on their own.
        Found direct = capture([&] { return ko_get_executable_with_path(c.name); });
        EXPECT_EQ(direct.path, c.found) << c.name;
    }
}

TEST_F(Lookup, PathChangesTakeEffectOnTheNextLookup) {
    t_list **env = store({"PATH=" + root_ + "/d3"});
    EXPECT_EQ(capture([&] { return ko_get_executable(env, "run"); }).path, root_ + "/d3/run");
    char key[] = "PATH";
    // The store takes the new value over.
    ASSERT_EQ(set_value_by_key(key, strdup((root_ + "/d2").c_str()), env), 0);
    EXPECT_EQ(capture([&] { return ko_get_executable(env, "run"); }).path, root_ + "/d2/run");
    ASSERT_EQ(delete_by_key(key, env), 0);
    EXPECT_EQ(capture([&] { return ko_get_executable(env, "run"); }).err,
              "tindrevel: run: command not found\n");
}

} // namespace
