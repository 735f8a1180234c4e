// The command line seen from outside: -c TEXT, a script FILE (run directly through its "#!"
// line too), a program file without "#!" started from the shell, the options that print and
// end, and the words that are refused. In the two script modes no prompt is shown, no line is
// echoed and nothing enters the history, and programs read the shell's standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver.h"

using driver::Options;
using driver::Pty;
using driver::Result;
using driver::TempDir;

namespace {

const std::string kUsage = "Usage: tindrevel [-i] [-l] [-s | -c TEXT | FILE] [WORD ...]\n"
                           "       tindrevel --help | --version\n";

Result run_with(const TempDir &dir, const std::vector<std::string> &args,
                const std::string &input = "") {
    Options opts;
    opts.cwd = dir.path();
    opts.args = args;
    Result r = driver::run(input, opts);
    EXPECT_FALSE(r.timed_out);
    return r;
}

// Lines split at newlines; no prompt and no echo; the here-document's body comes from the text
// itself, without "> " prompts; standard input goes to the programs.
TEST(CommandText, RunsItsLinesAndEndsWithTheStatus) {
    struct Case {
        const char *name;
        std::string text;
        std::string input; // the shell's standard input
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {"one line", "echo hi", "", "hi\n", "", 0},
        {"two lines", "echo one\necho two", "", "one\ntwo\n", "", 0},
        {"exit ends it with its status", "echo before\nexit 3\necho after", "", "before\n", "", 3},
        {"an empty text runs nothing", "", "echo not run\n", "", "", 0},
        {"a final newline makes no empty line", "/bin/false\n", "", "", "", 1},
        {"the status lags in $? as always", "/bin/false\necho $?\necho $?", "", "0\n1\n", "", 1},
        {"a here-document is read from the text", "cat << E\n# kept\na $NOPE b\nE\necho after", "",
         "# kept\na  b\nafter\n", "", 0},
        {"a program reads the shell's standard input", "cat\necho done", "from stdin\n",
         "from stdin\ndone\n", "", 0},
        {"a '#' line is a command here", "#x", "", "", "tindrevel: #x: command not found\n", 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Result r = run_with(dir, {"-c", c.text}, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// What a caller of -c sees: the status of the line's last segment, as other shells give it,
// and no output from a command whose own output could not be set up.
TEST(CommandText, EndsWithTheStatusOfTheLastSegment) {
    TempDir dir;
    dir.write("notexec", "#!/bin/sh\necho not run\n", 0644);
    struct Case {
        const char *text;
        const char *out;
        int status;
    } const cases[] = {
        {"nosuch", "", 127},
        {"./notexec", "", 126},
        {"./missing", "", 127},
        {"true | nosuch", "", 127},
        {"nosuch | true", "", 0},
        {"true | cat > /nonexistent/f", "", 1},
        {"cat < missing | wc -l", "0\n", 0},
        {"/bin/echo x | cat > /nonexistent/f", "", 1},
        // yes meets a closed pipe at once: the run ends long before the driver's timeout.
        {"yes | cat > /nonexistent/f", "", 1},
        {"nosuch\necho still runs", "still runs\n", 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Options opts;
        opts.cwd = dir.path();
        opts.args = {"-c", c.text};
        opts.timeout_ms = 5000;
        Result r = driver::run("", opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

// make runs each recipe line with $(SHELL) -c and stops at the first that fails.
TEST(CommandText, MakeStopsAtARecipeLineWhoseProgramIsMissing) {
    if (access("/usr/bin/make", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/make (package make)";
    TempDir dir;
    dir.write("Makefile", "all:\n\tnosuch-program-here\n\techo second > second.txt\n");
    Options opts;
    opts.cwd = dir.path();
    opts.binary = "/usr/bin/make";
    opts.args = {"--no-print-directory", "SHELL=" + driver::shell_path()};
    Result r = driver::run("", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("tindrevel: nosuch-program-here: command not found\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Error 127"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(dir.exists("second.txt"));
}

// In -c and FILE, a blank line (empty, or spaces only) between commands is skipped and leaves
// the status alone; a tab is no blank, and inside a here-document an empty line is text (or
// its delimiter). Standard input keeps the rule of typed lines: an empty line sets 2.
TEST(CommandText, BlankLinesAreSkippedInTextAndScript) {
    struct Case {
        const char *name;
        std::string lines;
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {"blank lines between and after commands", "\necho a\n\n   \n/bin/false\n\n  \n", "a\n", "",
         1},
        {"a blank last line leaves a success", "echo a\n\n", "a\n", "", 0},
        {"a line with a tab is a command", "echo a\n \t\n", "a\n",
         "tindrevel: \t: command not found\n", 127},
        {"a here-document keeps its empty lines", "cat << E\n\n  \nE\necho b\n", "\n  \nb\n", "",
         0},
        {"an empty delimiter ends at the first empty line", "cat << ''\nx\n\necho after\n",
         "x\nafter\n", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("script", c.lines);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-c", c.lines}, std::vector<std::string>{"script"}}) {
            SCOPED_TRACE(args[0]);
            Result r = run_with(dir, args);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
        }
    }
    TempDir dir;
    const std::string typed = "echo a\n\n";
    Result r = run_with(dir, {}, typed);
    EXPECT_EQ(driver::strip_echo(r.out, typed, driver::prompt_of(dir.path())), "a\n");
    EXPECT_EQ(r.status, 2);
}

// No prompt is built, so a working directory that disappears does not end the text or the
// script; the shell without arguments ends at its next prompt.
TEST(CommandText, OutlivesItsWorkingDirectory) {
    TempDir dir;
    const std::string lines = "mkdir gone\ncd gone\n/bin/rmdir ../gone\necho still here\n";
    dir.write("script", lines);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-c", lines}, std::vector<std::string>{"script"}}) {
        SCOPED_TRACE(args[0]);
        Result r = run_with(dir, args);
        EXPECT_EQ(r.out, "still here\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    Result plain = run_with(dir, {}, lines);
    EXPECT_EQ(plain.err, "Error getcwd\n");
}

// The kernel runs `tindrevel ./script`: the "#!" line and comments are skipped, a
// here-document's lines are kept whatever they begin with, and cat reads the shell's standard
// input, not the script. The script's descriptor reaches no program.
TEST(ScriptFile, RunsDirectlyThroughItsInterpreterLine) {
    TempDir dir;
    dir.write("script",
              "#!" + driver::shell_path() +
                  "\n# a comment\necho start\ncat << E\n# a body line\nE\ncat\n"
                  "ls /proc/self/fd\nexit 4\n",
              0755);
    Options opts;
    opts.cwd = dir.path();
    opts.binary = dir.file("script");
    Result r = driver::run("typed by the user\n", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "start\n# a body line\ntyped by the user\n0\n1\n2\n3\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 4);
}

// Callers that pass words after the script or the text: a "#!" script run with two
// arguments (as a git hook is), and find -exec with the name it found after TEXT.
TEST(ScriptFile, WordsAfterTheScriptOrTheTextAreIgnored) {
    TempDir dir;
    dir.write("hook", "#!" + driver::shell_path() + "\necho hook ran\nexit 3\n", 0755);
    Options opts;
    opts.cwd = dir.path();
    opts.binary = dir.file("hook");
    opts.args = {"one", "two"};
    Result r = driver::run("", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "hook ran\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);

    if (access("/usr/bin/find", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/find (package findutils)";
    opts.binary = "/usr/bin/find";
    opts.args = {".",  "-name",      "hook", "-exec", driver::shell_path(),
                 "-c", "echo found", "{}",   ";"};
    r = driver::run("", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "found\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A script on a FIFO is read as one on a file: past its block size, up to a last line without
// a newline, and a program of the script still reads the shell's standard input.
TEST(ScriptFile, ReadsTheSameFromAFileOrAFifo) {
    const std::string longer(70000, 'x');
    const std::string script =
        "# comment\necho " + longer + "\ncat\ncat << E\n#" + longer + "\nE\necho last";
    const std::string out = longer + "\nfrom stdin\n#" + longer + "\nlast\n";
    for (const char *form : {"file", "fifo"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        dir.write("script", script);
        Options opts;
        opts.cwd = dir.path();
        opts.binary = "/bin/sh";
        opts.args = {"-c",
                     std::string(form) == "file"
                         ? "exec \"$1\" script"
                         : "mkfifo fifo && { cat script > fifo & exec \"$1\" fifo; }",
                     "sh", driver::shell_path()};
        Result r = driver::run("from stdin\n", opts);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// A program file without "#!" that the kernel refuses is run by the shell in the child, with
// the command's input and output, also when it is found through PATH.
TEST(ScriptFile, WithoutInterpreterLineRunsAsAScript) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("bin").c_str(), 0755));
    dir.write("bin/plain", "echo plain runs\ncat\nexit 5\n", 0755);
    const std::string input = "echo piped | ./bin/plain\necho $?\nexport PATH=" + dir.file("bin") +
                              ":$PATH\nplain < /dev/null\necho $?\n";
    Result r = run_with(dir, {}, input);
    EXPECT_EQ(driver::strip_echo(r.out, input, driver::prompt_of(dir.path())),
              "plain runs\npiped\n0\nplain runs\n5\n");
    EXPECT_EQ(r.err, "");
    Result text = run_with(dir, {"-c", "./bin/plain"}, "fed\n");
    EXPECT_EQ(text.out, "plain runs\nfed\n");
    EXPECT_EQ(text.status, 5);
}

// Without /proc (an empty file system mounted over it in a mount namespace of its own) the
// shell re-runs itself through the name it was started by: a path, a relative path, a bare
// name found in PATH, a login shell's "-" name, and the interpreter named by a "#!" line,
// which is the shell and not the script. The release build is used: the sanitizers need /proc.
TEST(ScriptFile, WithoutProcTheShellIsFoundThroughItsOwnName) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || plain[0] == '\0')
        GTEST_SKIP() << "no release build known (TINDREVEL_PLAIN_BIN): the sanitizers need /proc";
    if (access("/usr/bin/unshare", X_OK) != 0 || access("/bin/bash", X_OK) != 0 ||
        system("/usr/bin/unshare -m /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m needs CAP_SYS_ADMIN)";
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("bin").c_str(), 0755));
    const std::string shell = dir.file("bin/tindrevel");
    ASSERT_EQ(0, symlink(plain, shell.c_str()));
    dir.write("plain", "echo plain runs\n", 0755);
    dir.write("interp", "#!" + shell + "\n./plain\n", 0755);
    struct Case {
        const char *argv0; // the name the shell is started by
        const char *text;  // its -c TEXT
    } const cases[] = {
        {"", "./plain"}, // the absolute path
        {"bin/tindrevel", "./plain"},
        {"tindrevel", "./plain"},
        {"tindrevel", "true | ./plain"}, // searched for before the first program, kept after
        {"-tindrevel", "./plain"},
        {"", "./interp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.argv0) + " -c " + c.text);
        Options opts;
        opts.cwd = dir.path();
        opts.binary = "/usr/bin/unshare";
        opts.env = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin"};
        opts.args = {"-m",   "/bin/bash",
                     "-c",   "mount -t tmpfs none /proc && exec -a \"${1:-$2}\" \"$2\" -c \"$3\"",
                     "bash", c.argv0,
                     shell,  c.text};
        Result r = driver::run("", opts);
        EXPECT_EQ(r.out, "plain runs\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// 127 when there is no such file, 126 when it is there but cannot be read, is a directory or
// looks like a binary (whose bytes are never run as command lines).
TEST(ScriptFile, ThatCannotBeOpenedIsReported) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("dir").c_str(), 0755));
    dir.write("elf", "\x7f"
                     "ELF\necho not run\n");
    dir.write("nul", std::string("ec\0ho\necho not run\n", 19));
    struct Case {
        const char *file;
        const char *err;
        int status;
    } const cases[] = {
        {"missing", "tindrevel: missing: No such file or directory\n", 127},
        {"missing/deeper", "tindrevel: missing/deeper: No such file or directory\n", 127},
        {"dir", "tindrevel: dir: Is a directory\n", 126},
        {"elf", "tindrevel: elf: cannot execute binary file\n", 126},
        {"nul", "tindrevel: nul: cannot execute binary file\n", 126},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Result r = run_with(dir, {c.file}, "echo not run\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(ScriptFile, ThatMayNotBeReadIsReported) {
    TempDir dir;
    dir.write("secret", "echo not run\n", 0);
    Options opts;
    opts.cwd = dir.path();
    opts.args = {dir.file("secret")};
    // Root reads any file: the shell then runs as nobody, in a directory nobody may enter.
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without /usr/bin/setpriv to become nobody";
        opts.binary = "/usr/bin/setpriv";
        opts.args = {"--reuid=65534", "--regid=65534", "--clear-groups", driver::shell_path(),
                     dir.file("secret")};
        opts.cwd = "/";
    }
    Result r = driver::run("echo not run\n", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tindrevel: " + dir.file("secret") + ": Permission denied\n");
    EXPECT_EQ(r.status, 126);
}

// --help and --version print on standard output and end with 0; -i, -l and --login change
// nothing (standard input then runs with its prompts as without them); -s reads standard input
// too, as does a lone "-", which ends the options as "--" does; the words after TEXT, FILE or
// -s are ignored, as callers pass them; every other option, and -s with -c, is refused with one
// line and the usage.
TEST(Options, PrintRefuseOrChangeNothing) {
    TempDir dir;
    dir.write("script", "echo from script\n");
    const std::string prompt = driver::prompt_of(dir.path());
    const std::string typed = prompt + "echo in\nin\n" + prompt;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } const cases[] = {
        {{"--version"}, "tindrevel " TINDREVEL_VERSION "\n", "", 0},
        {{"-i"}, typed, "", 0},
        {{"-l"}, typed, "", 0},
        {{"--login"}, typed, "", 0},
        {{"-il", "-c", "echo text"}, "text\n", "", 0},
        {{"--login", "-c", "echo text"}, "text\n", "", 0},
        {{"-l", "--", "script"}, "from script\n", "", 0},
        {{"-c", "echo text", "a", "b"}, "text\n", "", 0},
        {{"script", "a", "b"}, "from script\n", "", 0},
        {{"missing", "a"}, "", "tindrevel: missing: No such file or directory\n", 127},
        {{"-s"}, typed, "", 0},
        {{"-s", "script", "a"}, typed, "", 0},
        {{"-ls", "--", "script"}, typed, "", 0},
        // A lone "-" ends the options and is no FILE: standard input, or the FILE after it.
        {{"-"}, typed, "", 0},
        {{"-l", "-"}, typed, "", 0},
        {{"-s", "-"}, typed, "", 0},
        {{"-", "script", "a"}, "from script\n", "", 0},
        {{"-c", "-", "echo text"}, "text\n", "", 0},
        {{"-c", "echo text", "-"}, "text\n", "", 0},
        {{"--", "-"}, "", "tindrevel: -: No such file or directory\n", 127},
        {{"-", "-"}, "", "tindrevel: -: No such file or directory\n", 127},
        {{"-x"}, "", "tindrevel: -x: invalid option\n" + kUsage, 2},
        {{"-ix"}, "", "tindrevel: -x: invalid option\n" + kUsage, 2},
        {{"--bogus"}, "", "tindrevel: --bogus: invalid option\n" + kUsage, 2},
        {{"--log"}, "", "tindrevel: --log: invalid option\n" + kUsage, 2},
        {{"-c"}, "", "tindrevel: -c: option requires an argument\n" + kUsage, 2},
        {{"-s", "-c", "echo text"}, "", "tindrevel: -s: cannot be used with -c\n" + kUsage, 2},
        {{"-cs", "echo text"}, "", "tindrevel: -s: cannot be used with -c\n" + kUsage, 2},
    };
    for (const Case &c : cases) {
        std::string named;
        for (const std::string &arg : c.args)
            named += arg + " ";
        SCOPED_TRACE(named);
        Result r = run_with(dir, c.args, "echo in\n");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
    for (const char *help : {"--help", "-h"}) {
        Result r = run_with(dir, {help}, "echo in\n");
        EXPECT_TRUE(r.out.starts_with(kUsage)) << r.out;
        EXPECT_NE(r.out.find("-c TEXT"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// At a terminal too, -c and FILE show no prompt and write no history; a program of the
// script reads the terminal.
TEST(ScriptFile, AtATerminalShowsNoPromptAndKeepsNoHistory) {
    TempDir dir;
    TempDir state;
    dir.write("script", "#!/bin/tindrevel\necho script start\ncat\necho script end\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"script"},
          std::vector<std::string>{"-c", "echo script start\ncat\necho script end"}}) {
        SCOPED_TRACE(args[0]);
        Options opts;
        opts.cwd = dir.path();
        opts.env = {"XDG_STATE_HOME=" + state.path()};
        opts.args = args;
        Pty sh(opts);
        ASSERT_TRUE(sh.expect("script start\r\n")) << sh.transcript();
        sh.send("typed\r");
        ASSERT_TRUE(sh.expect("typed\r\ntyped\r\n")) << sh.transcript();
        sh.send("\x04");
        ASSERT_TRUE(sh.expect("script end\r\n")) << sh.transcript();
        EXPECT_EQ(sh.wait_exit(), 0);
        EXPECT_EQ(sh.transcript().find("$ "), std::string::npos) << sh.transcript();
        EXPECT_FALSE(state.exists("tindrevel")) << "a history file was made";
    }
}

// The k-th allocation of the shell's own code fails, for every k until a run no longer
// reaches it: with a text or a script, no crash, no leak and no hang, and at the end the same
// output as without a failure. A source that cannot be made ends the shell with status 1
// rather than falling back to standard input.
TEST(CommandText, SurvivesEveryAllocationFailure) {
    const char *failing = getenv("TINDREVEL_ALLOCFAIL_BIN");
    ASSERT_NE(failing, nullptr) << "TINDREVEL_ALLOCFAIL_BIN is not set";
    const std::string lines = "echo hi | cat\ncat << E\n# body\nE\nexit 3\n";
    TempDir dir;
    dir.write("script", "#!/bin/tindrevel\n# comment\n" + lines);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-c", lines}, std::vector<std::string>{"script"}}) {
        SCOPED_TRACE(args[0]);
        auto run_failing = [&](unsigned long k, bool *hit) {
            const std::string report = dir.file("report-" + std::to_string(k));
            Options opts;
            opts.cwd = dir.path();
            opts.binary = failing;
            opts.args = args;
            opts.env = {"TINDREVEL_FAIL_ALLOC=" + std::to_string(k),
                        "TINDREVEL_FAIL_REPORT=" + report,
                        "ASAN_OPTIONS=exitcode=86:detect_leaks=1"};
            // Run as a command, this prints XZY; a program may read it as text.
            Result r = driver::run("/usr/bin/printf X%sY Z\n", opts);
            *hit = dir.read("report-" + std::to_string(k)) == "hit\n";
            return r;
        };
        bool hit = true;
        const Result plain = run_failing(0, &hit);
        ASSERT_EQ(plain.out, "hi\n# body\n");
        ASSERT_EQ(plain.status, 3);
        const unsigned long batch = std::max(4u, std::thread::hardware_concurrency());
        bool done = false;
        for (unsigned long first = 1; !done && first < 20000; first += batch) {
            std::vector<Result> results(batch);
            std::vector<char> hits(batch);
            std::vector<std::thread> workers;
            for (unsigned long i = 0; i < batch; ++i)
                workers.emplace_back([&, i] {
                    bool h = false;
                    results[i] = run_failing(first + i, &h);
                    hits[i] = h;
                });
            for (std::thread &t : workers)
                t.join();
            for (unsigned long i = 0; i < batch && !done; ++i) {
                const Result &r = results[i];
                const unsigned long k = first + i;
                ASSERT_FALSE(r.timed_out) << "hang with failure at " << k;
                ASSERT_EQ(r.err.find("Sanitizer"), std::string::npos) << k << "\n" << r.err;
                ASSERT_EQ(r.err.find("runtime error"), std::string::npos) << k << "\n" << r.err;
                ASSERT_NE(r.status, 86) << k << "\n" << r.err;
                ASSERT_LT(r.status, 128) << "killed with failure at " << k;
                // Standard input is never run as commands, whatever failed.
                ASSERT_EQ(r.out.find("XZY"), std::string::npos) << k;
                if (!hits[i]) {
                    EXPECT_EQ(r.out, plain.out);
                    EXPECT_EQ(r.status, plain.status);
                    std::printf("%s: %lu allocation failure points swept\n", args[0].c_str(),
                                k - 1);
                    done = true;
                }
            }
        }
        EXPECT_TRUE(done) << "still failing allocations after 20000";
    }
}

} // namespace
