// Redirections and here-documents seen from outside: files made and read by the real shell
// through pipes, here-documents of any size, scripts piped in whole, and Ctrl-C at the
// here-document prompt under a terminal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::Result;
using driver::TempDir;
using shelltest::Ran;

namespace {

// Every run here has F set, for the file names made from it.
Ran run_in(const TempDir &dir, const std::string &input) {
    Options opts;
    opts.env = {"F=x"};
    return shelltest::run_in(dir, input, opts);
}

TEST(Redirection, FilesAreMadeReadAndReplacedLeftToRight) {
    struct Case {
        const char *name;
        const char *input;
        const char *out;
        const char *err;
        int status;
        std::map<std::string, std::string> files;
    } const cases[] = {
        {"truncate then read back",
         "echo hi > out\ncat < out\necho again > out\ncat out\n",
         "hi\nagain\n",
         "",
         0,
         {{"out", "again\n"}}},
        {"append twice to a missing file",
         "echo hi >> app\necho hi >> app\n",
         "",
         "",
         0,
         {{"app", "hi\nhi\n"}}},
        {"only the last output file receives",
         "echo a > f1 > f2\n",
         "",
         "",
         0,
         {{"f1", ""}, {"f2", "a\n"}}},
        {"append target is not truncated",
         "echo hi >> in.txt > f2\n",
         "",
         "",
         0,
         {{"in.txt", "alpha\nbeta\n"}, {"f2", "hi\n"}}},
        {"the last input file is read", "cat < in.txt < other.txt\n", "other\n", "", 0, {}},
        {"quoted and expanded names",
         "echo q > \"my file\"\necho v > $F\ncat < 'my file' < x\n",
         "v\n",
         "",
         0,
         {{"my file", "q\n"}, {"x", "v\n"}}},
        {"words after a redirection stay arguments",
         "cat < in.txt -e\n",
         "alpha$\nbeta$\n",
         "",
         0,
         {}},
        {"missing input leaves the command out",
         "cat < missing\n",
         "",
         "tindrevel: missing: No such file or directory\n",
         1,
         {}},
        {"a directory cannot be read",
         "cat < sub\n",
         "",
         "tindrevel: sub: Permission denied\n",
         1,
         {}},
        {"a directory cannot be written",
         "echo hi > sub\n",
         "",
         "tindrevel: sub: Permission denied\n",
         1,
         {}},
        {"an operator where a name should be",
         "echo hi > >>\ncat << >\n",
         "",
         "tindrevel: >>: must be followed by an outfile\n"
         "tindrevel: >: must be followed by an infile\n",
         0,
         {{">>", ""}}},
        {"an operator at the end of the line",
         "echo hi >\ncat <\n",
         "",
         "tindrevel: newline: must be followed by an outfile\n"
         "tindrevel: newline: must be followed by an infile\n",
         0,
         {}},
        {"a read failure comes before the form check",
         "cat < < in.txt\n",
         "",
         "tindrevel: <: No such file or directory\n"
         "tindrevel: <: must be followed by an infile\n",
         1,
         {}},
        // The check, the here-documents, the arguments and the cut all read one walk, in
        // which the expanded name of a "<" target is looked at as an operator in its turn.
        {"a name that begins with '<' is an operator in its turn",
         "echo pseudo > \"<x\"\nexport R=\"<x\"\ncat < $R in.txt\ncat < $R\n",
         "pseudo\n",
         "tindrevel: newline: must be followed by an infile\n",
         0,
         {{"<x", "pseudo\n"}}},
        {"a later failing check empties nothing",
         "echo hi > in.txt > sub\n",
         "",
         "tindrevel: sub: Permission denied\n",
         1,
         {{"in.txt", "alpha\nbeta\n"}}},
        {"one file emptied, then appended to or written",
         "echo hi > in.txt >> in.txt\necho ho >> other.txt > other.txt\n",
         "",
         "",
         0,
         {{"in.txt", "hi\n"}, {"other.txt", "ho\n"}}},
        {"output files only after the input succeeded",
         "cat < missing > made\n",
         "",
         "tindrevel: missing: No such file or directory\n",
         1,
         {{"made", ""}}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("in.txt", "alpha\nbeta\n");
        dir.write("other.txt", "other\n");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        Ran r = run_in(dir, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.result.err, c.err) << c.name;
        EXPECT_EQ(r.result.status, c.status) << c.name;
        for (const auto &[name, content] : c.files)
            EXPECT_EQ(dir.read(name), content) << c.name << ": " << name;
    }
    // A rejected output target never makes a file when the input check failed first.
    TempDir dir;
    run_in(dir, "cat < missing > made\n");
    EXPECT_FALSE(dir.exists("made"));
}

TEST(Redirection, ProgramsSeeOnlyTheirStandardDescriptors) {
    TempDir dir;
    dir.write("in.txt", "x\n");
    Ran r = run_in(dir, "ls /proc/self/fd < in.txt > a.txt\n"
                        "ls /proc/self/fd << EOF > b.txt\nt\nEOF\n"
                        "ls /proc/self/fd < in.txt << EOF > c.txt < in.txt | cat\nt\nEOF\n");
    EXPECT_EQ(r.result.err, "");
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(dir.read(name), "0\n1\n2\n3\n") << name;
}

// Whether a process working in dir (a path without links) waits in the open of a FIFO for its
// other end: the kernel names that wait wait_for_partner in /proc/PID/wchan.
bool waits_at_fifo(const std::string &dir) {
    DIR *procs = opendir("/proc");
    if (procs == nullptr)
        return false;
    bool found = false;
    while (const dirent *entry = readdir(procs)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char cwd[4096];
        const ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd);
        if (n <= 0 || std::string(cwd, static_cast<size_t>(n)) != dir)
            continue;
        std::ifstream wchan("/proc/" + pid + "/wchan");
        std::string where;
        std::getline(wchan, where);
        if (where == "wait_for_partner") {
            found = true;
            break;
        }
    }
    closedir(procs);
    return found;
}

// A FIFO's other end comes while the shell waits in the open: the check's open is the one the
// command uses, so the one writer (or reader) meets the command and nothing is lost. Meanwhile
// an earlier ">" target may be swapped for a link to another file: only the file its check
// opened is emptied, and the link's target stays whole.
TEST(Redirection, FifoTargetIsOpenedOnce) {
    struct Case {
        const char *name;
        const char *input;
        bool shell_reads;  // the test is the writer; otherwise the reader
        const char *out;   // what the commands wrote
        const char *got;   // what the test read from the FIFO
        bool swap = false; // before its open, the test replaces a with a link to victim
    } const cases[] = {
        {"input from a writer that comes later", "cat < ff\necho next\n", true, "hi\nnext\n", ""},
        {"output to a reader that comes later", "echo out > ff\necho next\n", false, "next\n",
         "out\n"},
        {"appended output", "echo out >> ff\n", false, "", "out\n"},
        {"the last of two input files", "cat < in.txt < ff\n", true, "hi\n", ""},
        {"an earlier target swapped for a link meanwhile", "echo hi > a > ff\n", false, "", "hi\n",
         true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("in.txt", "file\n");
        dir.write("victim", "SECRET\n");
        dir.write("a", "old\n");
        const std::string fifo = dir.file("ff");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::string got;
        const std::string real_dir = std::filesystem::canonical(dir.path());
        std::thread peer([&] {
            // Once the shell waits in its open (and has opened every target before it).
            bool waits = false;
            for (int i = 0; i < 10000 && !(waits = waits_at_fifo(real_dir)); ++i)
                usleep(1000);
            EXPECT_TRUE(waits) << c.name << ": the shell never waited in the FIFO's open";
            if (c.swap) {
                EXPECT_EQ(unlink(dir.file("a").c_str()), 0);
                EXPECT_EQ(symlink(dir.file("victim").c_str(), dir.file("a").c_str()), 0);
            }
            const int fd = open(fifo.c_str(), c.shell_reads ? O_WRONLY : O_RDONLY);
            if (fd == -1)
                return;
            if (c.shell_reads) {
                EXPECT_EQ(write(fd, "hi\n", 3), 3);
            } else {
                char buf[64];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                    got.append(buf, static_cast<size_t>(n));
            }
            close(fd);
        });
        Options opts;
        opts.cwd = dir.path();
        opts.timeout_ms = 5000;
        Result r = driver::run(c.input, opts);
        // Frees the peer if the shell never opened its end.
        const int both = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        peer.join();
        if (both != -1)
            close(both);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(driver::strip_echo(r.out, c.input, driver::prompt_of(dir.path())), c.out)
            << c.name;
        EXPECT_EQ(got, c.got) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(dir.read("victim"), "SECRET\n") << c.name;
    }
}

// A first line that expands to nothing is stored as an empty line, before the store has any
// room of its own.
TEST(HereDocument, FirstLineExpandingToNothingIsKept) {
    TempDir dir;
    Ran r = run_in(dir, "cat << E\n$NOPE\nx\nE\n");
    EXPECT_EQ(r.out, "> > > \nx\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 0);
}

TEST(HereDocument, ScriptPipedInRunsEveryLineOnce) {
    TempDir dir;
    const std::string input = "cat << EOF\n"
                              "line $F\n"
                              "'$F'\n"
                              "EOF\n"
                              "echo after\n"
                              "cat << A << B | wc -l\n"
                              "a1\n"
                              "A\n"
                              "b1\n"
                              "b2\n"
                              "B\n"
                              "echo done\n"
                              "cat << \"E O F\"\n"
                              "\"E O F\"\n"
                              "E O F\n"
                              "echo last\n";
    Ran r = run_in(dir, input);
    EXPECT_EQ(r.out, "> > > line x\n'$F'\n"
                     "after\n"
                     "> > > > > 2\n"
                     "done\n"
                     "> > \"E O F\"\n"
                     "last\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.status, 0);
}

// Nobody types a script's here-document, so SIGINT has nothing to abandon there: it ends the
// script at once, by SIGINT, and the line whose body was being read never runs; the rest of
// the body is never taken for commands. The signal comes while the shell waits on the FIFO
// for the body's second line (both "> " prompts are out).
TEST(HereDocument, SigintWhileAScriptsBodyIsReadEndsTheScript) {
    TempDir dir;
    Options opts;
    opts.cwd = dir.path();
    opts.binary = "/bin/sh";
    opts.args = {"-c",
                 "mkfifo in\n"
                 "\"$1\" < in > out 2> err & shell=$!\n"
                 "{\n"
                 "  printf 'cat << E > ran\\nline1\\n'\n"
                 "  until grep -q '> > ' out 2> /dev/null; do sleep 0.01; done\n"
                 "  kill -INT $shell\n"
                 "  printf 'touch pwned\\nE\\necho after\\n'\n"
                 "} > in\n"
                 "wait $shell\n"
                 "echo \"status $?\"\n",
                 "sh", driver::shell_path()};
    Result r = driver::run("", opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "status 130\n");
    EXPECT_EQ(dir.read("out"), driver::prompt_of(dir.path()) + "cat << E > ran\n> > ");
    EXPECT_FALSE(dir.exists("ran"));
    EXPECT_FALSE(dir.exists("pwned"));
    EXPECT_EQ(dir.read("err"), "");
}

TEST(HereDocument, EndOfInputEndsTheTextAndThenTheShell) {
    TempDir dir;
    const std::string input = "cat << EOF\nfirst\nno newline";
    Ran r = run_in(dir, input);
    EXPECT_EQ(r.out, "> > > first\nno newline\n");
    EXPECT_EQ(r.result.status, 0);
}

TEST(HereDocument, FourMebibytesReachTheCommandWhole) {
    TempDir dir;
    std::string body;
    const std::string line(63, 'h');
    while (body.size() < (4u << 20))
        body += line + "\n";
    const std::string input = "cat << EOF | wc -c\n" + body + "EOF\necho end\n";
    Options opts;
    opts.cwd = dir.path();
    opts.timeout_ms = 120000;
    Result r = driver::run(input, opts);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    // The count follows the prompts, which the reader wrote once per line.
    const std::string tail = std::to_string(body.size()) + "\n";
    EXPECT_NE(r.out.find("> " + tail), std::string::npos) << r.out.substr(r.out.size() - 200);
    EXPECT_NE(r.out.find("$ echo end\nend\n"), std::string::npos);
}

// Under a terminal the here-document is read through Readline, which shows the key as ^C
// and ends the line; the shell itself writes nothing before what comes next.
class HereDocumentInterrupt : public shelltest::TerminalTest {};

TEST_F(HereDocumentInterrupt, AtTheFirstPromptDropsTheWholeLine) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("echo kept | cat << EOF > never\r");
    ASSERT_TRUE(sh.expect("never\r\n> ")) << sh.transcript();
    sh.send("\x03");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    // Neither segment runs, and the second's file is never created.
    EXPECT_EQ(sh.before(), "^C\r\n");
    EXPECT_FALSE(dir.exists("never"));
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n");
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

TEST_F(HereDocumentInterrupt, AtALaterPromptDiscardsWhatWasTyped) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("cat << EOF\r");
    ASSERT_TRUE(sh.expect("EOF\r\n> ")) << sh.transcript();
    sh.send("typed one\r");
    ASSERT_TRUE(sh.expect("typed one\r\n> ")) << sh.transcript();
    sh.send("typed two\r");
    ASSERT_TRUE(sh.expect("typed two\r\n> ")) << sh.transcript();
    sh.send("\x03");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "^C\r\n");
    // The next here-document is read normally: the slot was given back.
    ASSERT_TRUE(sh.wait_raw());
    sh.send("cat << EOF\r");
    ASSERT_TRUE(sh.expect("EOF\r\n> ")) << sh.transcript();
    sh.send("fresh\r");
    ASSERT_TRUE(sh.expect("fresh\r\n> ")) << sh.transcript();
    sh.send("EOF\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "EOF\r\nfresh\r\n");
    // Ctrl-C at the prompt is the prompt's own again.
    ASSERT_TRUE(sh.wait_raw());
    sh.send("echo gone\x03");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n");
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

TEST_F(HereDocumentInterrupt, LaterHereDocumentsOfTheLineAreNeverAskedFor) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("cat << A | cat << B\r");
    ASSERT_TRUE(sh.expect("B\r\n> ")) << sh.transcript();
    sh.send("\x03");
    // The command prompt follows at once, not B's.
    ASSERT_TRUE(sh.expect("^C\r\n" + prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, "echo B"), "echo B\r\nB\r\n");
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

TEST_F(HereDocumentInterrupt, ALaterRedirectionDoesNotSaveTheLine) {
    dir.write("in.txt", "from file\n");
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("cat << EOF < in.txt\r");
    ASSERT_TRUE(sh.expect("in.txt\r\n> ")) << sh.transcript();
    sh.send("\x03");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "^C\r\n");
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

// The check opens each input file once and the command reads that descriptor: a file removed
// while a here-document of its segment is typed, after the checks passed, is still read.
TEST_F(HereDocumentInterrupt, FileRemovedAfterItsCheckIsStillRead) {
    dir.write("victim", "victim\n");
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send("cat << EOF < victim\r");
    ASSERT_TRUE(sh.expect("victim\r\n> ")) << sh.transcript();
    ASSERT_EQ(unlink(dir.file("victim").c_str()), 0);
    sh.send("EOF\r");
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "EOF\r\nvictim\r\n");
    ASSERT_TRUE(sh.wait_raw());
    sh.send("\x04");
    EXPECT_EQ(sh.wait_exit(), 0);
}

} // namespace
