// The command parser and the redirections of a segment, called directly on a real shell
// record: files in a fresh temporary directory, here-document text on a real standard input,
// prompts and messages read back through pipes, and every descriptor accounted for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "input/input.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "support/support.h"

namespace {

// Lists the descriptor numbers this process holds, so a test can take one set before a call and
// compare it with another afterwards. A leak shows as an extra number, and a standard descriptor
// closed by mistake as a missing one. The comparison is by number alone: it does not notice a
// number that now leads to something else.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            fds.insert(atoi(entry->d_name));
    // Reading the directory takes a descriptor of its own, which appears in the listing it reads.
    // It goes out of the set while the stream is still open, because dirfd needs the stream.
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

// Reads until end of file or an error and leaves fd open for its owner to close. On a pipe, end of
// file comes only once every write end is closed, so a caller still holding one would wait here
// forever.
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// An unopenable file gives a marker instead of an empty string, so the tables can tell a file that
// was not created from one that was created and left empty.
std::string slurp(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd == -1)
        return "<missing>";
    std::string text = drain(fd);
    close(fd);
    return text;
}

// The mode counts only when the file is created, and the umask applies to it. A failed ASSERT here
// returns from this helper alone, so the calling test goes on with its next statement.
void put_file(const std::string &path, const std::string &content, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_NE(fd, -1) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
}

std::string fd_target(int fd) {
    char buf[4096];
    // readlink adds no terminating null, so the string is built from the returned length. A closed
    // descriptor has no link, and the result is then empty.
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

bool cloexec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// What a call wrote on standard output and error, with standard input fed from a pipe.
struct Captured {
    int result = 0;
    std::string out;
    std::string err;
    std::string carried; // what the call left unread on standard input
};

// The here-document half of the shell's SIGINT handler.
void interrupt_heredoc(int) {
    // The slot is a volatile sig_atomic_t, a type a signal handler may write. The tests expect -1
    // in it whenever no here-document is being read, so the handler changes it only when it holds
    // something else.
    volatile sig_atomic_t *slot = ko_get_heredoc();
    if (*slot != -1)
        *slot = -1;
}

// Runs call with standard input reading `input`, and standard output and error going to
// pipes drained by threads. With interrupt_at > 0, SIGINT reaches the calling thread once the
// here-document prompt has appeared that many times, `after` is written once it was sent,
// and standard input stays open (no end of input) until the call returns.
Captured capture(const std::function<int()> &call, const std::string &input = "",
                 int interrupt_at = 0, const std::string &after = "") {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    // If the call returns without reading all its input, the writer thread may write to a pipe
    // with no reader left. With SIGPIPE ignored, that write fails and ends the writer's loop
    // instead of killing the test program.
    signal(SIGPIPE, SIG_IGN);
    if (interrupt_at > 0)
        signal(SIGINT, interrupt_heredoc);
    // Copies of the real standard descriptors, kept under other numbers so that they can be put
    // back once the call is over.
    const int saved[3] = {dup(0), dup(1), dup(2)};
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Descriptors 0, 1 and 2 now refer to these pipe ends, so the first copies must go. A second
    // write end of out or err left open would keep the reader threads from seeing end of file when
    // the standard descriptors are restored, and the joins would hang.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // The signal has to reach the thread that runs the call. One sent to the whole process could
    // be delivered to any of the helper threads and leave the caller's read undisturbed.
    const pthread_t caller = pthread_self();
    Captured c;
    std::thread writer([&] {
        // Writing happens on its own thread because the input may exceed what a pipe holds: the
        // megabyte here-document would block before the call had read a byte. The loop continues
        // after short writes and gives up on an error.
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Closing the write end is what gives the call its end of input. When an interrupt is
        // planned it stays open, since out_reader still has to write `after` through it.
        if (interrupt_at == 0)
            close(in[1]);
    });
    std::thread out_reader([&] {
        char buf[65536];
        ssize_t n;
        // Only this thread touches the prompt count and the sent flag. The threads share c, but
        // each fills its own member, and the strings they fill are read only after the joins.
        int prompts = 0;
        bool sent = false;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                c.out.push_back(buf[i]);
                // The test looks at the end of everything collected so far, not at buf, so a
                // prompt whose two characters arrive in separate reads is still counted. It runs
                // once per byte, so several prompts in one read count separately.
                if (c.out.size() >= 2 && c.out.compare(c.out.size() - 2, 2, "> ") == 0)
                    ++prompts;
            }
            // One read may carry the count past interrupt_at, hence >= and a flag that keeps the
            // signal to a single sending. The text in `after` goes out only after pthread_kill has
            // returned, so it cannot arrive ahead of the signal. It is short enough to fit in the
            // pipe with one write.
            if (interrupt_at > 0 && !sent && prompts >= interrupt_at) {
                sent = true;
                pthread_kill(caller, SIGINT);
                if (!after.empty()) {
                    EXPECT_EQ(write(in[1], after.data(), after.size()),
                              static_cast<ssize_t>(after.size()));
                }
            }
        }
    });
    std::thread err_reader([&] { c.err = drain(err[0]); });

    // The call runs on the test's own thread, which is the one pthread_kill aims at, while the
    // three helpers keep its pipes moving.
    c.result = call();
    // The source opened on this standard input goes with it; whatever the reader left in
    // the pipe is what the prompt would read next.
    ko_input_close(ko_input_current());
    // This must come before descriptor 0 is restored, while it still names the pipe. It ends
    // because the writer closes its side; in an interrupt run that side is still open and the read
    // would block, so carried stays empty there.
    if (interrupt_at == 0)
        c.carried = drain(0);

    // Putting the standard descriptors back closes the last write ends of out and err, which gives
    // both readers their end of file. It also closes the read end of the input pipe, so a writer
    // still blocked on unread input fails and stops. The joins below depend on both, so they come
    // after.
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    writer.join();
    // Nobody else closes this end in an interrupt run. It waits until out_reader's work is over in
    // practice, as the call has returned and its input is no longer wanted.
    if (interrupt_at > 0)
        close(in[1]);
    out_reader.join();
    err_reader.join();
    close(out[0]);
    close(err[0]);
    if (interrupt_at > 0)
        signal(SIGINT, SIG_DFL);
    return c;
}

// A fresh temporary directory as the working directory, and a shell record whose store holds
// HOME, F, X (unset), and PATH pointing at the directory's bin/ with a few programs.
class ShellRecord : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/tindrevel-parser-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        // A fixed umask makes the permission bits of created files the same wherever the tests
        // run; the output test expects 0644 on the file it creates.
        umask(022);
        enter("case");
        ASSERT_EQ(mkdir((root_ + "/bin").c_str(), 0755), 0);
        // These programs are there to be found through PATH, not to do anything: an interpreter
        // line and the execute bits are enough for a lookup.
        for (const char *prog : {"cat", "grep", "wc"})
            put_file(root_ + "/bin/" + prog, "#!/bin/sh\n", 0755);
        make_data({"HOME=/home/u", "F=x", "PATH=" + root_ + "/bin"});
    }

    void TearDown() override {
        // The records go first, since they may hold open files in the directory. The working
        // directory is then restored before the tree is deleted: left inside a deleted directory,
        // the next SetUp would fail at getcwd.
        release_data();
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        EXPECT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }

    // A new empty working directory, with the usual fixture files.
    void enter(const std::string &name) {
        // The counter makes each name unique, so a test can enter the same name for every case of
        // its table: after SetUp's case1 come out2, out3 and so on. The path starts from root_, so
        // the directories lie side by side instead of nesting.
        const std::string dir = root_ + "/" + name + std::to_string(++dirs_);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        put_file("f", "from f\n");
        put_file("a", "old a\n");
        put_file("b", "old b\n");
        put_file("x", "x file\n");
        put_file("my file", "spaced\n");
        put_file("in.txt", "alpha\nbeta\n");
        ASSERT_EQ(mkdir("sub", 0755), 0);
    }

    // Builds the record anew from NAME=value strings. It starts by releasing the present one, so a
    // test can call it again to replace the store that SetUp made.
    void make_data(const std::vector<std::string> &vars) {
        release_data();
        std::vector<char *> env;
        for (const std::string &v : vars)
            env.push_back(const_cast<char *>(v.c_str()));
        // init_env gets only a pointer and no count, so the array ends with a null entry as envp
        // does.
        env.push_back(nullptr);
        data_.env = init_env(env.data());
        ASSERT_NE(data_.env, nullptr);
        // The list head is itself on the heap; zeroed, it is an empty list.
        data_.cmds = static_cast<t_list **>(calloc(1, sizeof(t_list *)));
        data_.exit_code = 0;
        data_.exit_code_str = NULL;
        // The text of the exit code is generated from the number, so exit_code is set first. The
        // old text pointer is null at this point, so nothing stale is left for the call to find.
        ASSERT_EQ(ko_gen_exit_code(&data_), 0);
    }

    // Works on a record that was never filled, as in the first make_data, and on one that a failed
    // assertion left half built: the heap heads are tested before use, and free accepts null. The
    // final reset clears the pointers, so releasing twice does not free anything twice.
    void release_data() {
        if (data_.cmds != NULL) {
            ko_lstclear(data_.cmds, ko_cmddel);
            free(data_.cmds);
        }
        ko_lstclear(&data_.spare, ko_cmddel);
        if (data_.env != NULL) {
            ko_lstclear(data_.env, env_del);
            free(data_.env);
        }
        free(data_.exit_code_str);
        data_ = t_data{};
    }

    // The pointers are borrowed from the list and follow its order, which is the order of the
    // segments in the line. They are invalid once the list is cleared, so a test takes them again
    // for each line it parses.
    std::vector<t_cmd *> records() const {
        std::vector<t_cmd *> out;
        for (t_list *node = *data_.cmds; node != NULL; node = node->next)
            out.push_back(static_cast<t_cmd *>(node->content));
        return out;
    }

    t_data data_{};
    std::string root_;
    std::string old_cwd_;
    int dirs_ = 0;
};

std::vector<std::string> args_of(const t_cmd *cmd) {
    std::vector<std::string> out;
    // Needs a word list, even an empty one. A left-out record has null args and must not be passed
    // here.
    for (size_t i = 0; cmd->args[i] != NULL; ++i)
        out.emplace_back(cmd->args[i]);
    return out;
}

// What a redirection descriptor leads to: the text it reads (input) and, once closed, whether
// it leaked nothing else.
std::string take_input(int fd) {
    // Any negative value reads as no input, so -1 and -2 look alike here. The tests that care
    // about the difference check the number, the messages or the exit code beside it. A valid
    // descriptor is closed after reading, which the leak checks rely on.
    if (fd < 0)
        return "<none>";
    EXPECT_TRUE(cloexec(fd));
    std::string text = drain(fd);
    close(fd);
    return text;
}

using Redirections = ShellRecord;

// Each redirection leaves the text together with its file name, and only the last one decides what
// is read: `cat -e < a < b` becomes `cat -e` and gives b's text. Spaces around the remaining words
// survive, a quoted name is one word, $F names the file x, and a quoted `<` is an ordinary word
// that stays.
TEST_F(Redirections, InputWordsAreCutOutAndTheLastFileIsRead) {
    struct Case {
        const char *before;
        const char *after;
        const char *reads;
    } const cases[] = {
        {"cat < f", "cat", "from f\n"},
        {"< f cat", "cat", "from f\n"},
        {"cat < f -e", "cat -e", "from f\n"},
        {"cat -e < a < b", "cat -e", "old b\n"},
        {"cat < \"my file\" -e", "cat -e", "spaced\n"},
        {"< f", "", "from f\n"},
        {" cat < f", " cat", "from f\n"},
        {" < f cat", " cat", "from f\n"},
        {" cat < f ", " cat ", "from f\n"},
        {"cat < $F", "cat", "x file\n"},
        {"cat < 'my file' < f < x", "cat", "x file\n"},
        {"< a cat < b -e < f", "cat -e", "from f\n"},
        {"echo '<' f", "echo '<' f", "<none>"},
        {"cat -e", "cat -e", "<none>"},
        {"", "", "<none>"},
    };
    for (const Case &c : cases) {
        const std::set<int> before = open_fds();
        // ko_infile edits the text in place, so it needs a writable copy of the literal.
        std::string text = c.before;
        Captured got = capture([&] { return ko_infile(&data_, text.data()); });
        // Cutting through data() shortens the C string but not the std::string around it: `cat <
        // f` becomes `cat` while size() stays 7. Comparing through c_str() stops at the new
        // terminator.
        EXPECT_EQ(text.c_str(), std::string(c.after)) << c.before;
        EXPECT_EQ(take_input(got.result), c.reads) << c.before;
        EXPECT_EQ(got.err, "") << c.before;
        EXPECT_EQ(got.out, "") << c.before;
        EXPECT_EQ(data_.exit_code, 0) << c.before;
        // The result was closed by take_input, so anything still extra is a descriptor the call
        // kept, such as that of a replaced earlier file.
        EXPECT_EQ(open_fds(), before) << c.before;
    }
}

TEST_F(Redirections, InputFailuresLeaveTheSegmentOut) {
    // A here-document with a delimiter is read off the input (and dropped) whatever else
    // fails in its segment, so that its body never runs as commands.
    struct Case {
        const char *text;
        const char *message;
        int exit_code;
        const char *prompts = ""; // the "> " of each body line read and dropped
    } const cases[] = {
        {"cat < missing", "tindrevel: missing: No such file or directory\n", 1},
        {"cat < sub", "tindrevel: sub: Permission denied\n", 1},
        {"cat < < f",
         "tindrevel: <: No such file or directory\ntindrevel: <: must be followed by an infile\n",
         1},
        {"cat << >", "tindrevel: >: must be followed by an infile\n", 0},
        {"cat << | ", "tindrevel: |: must be followed by an infile\n", 0},
        {"cat <", "tindrevel: newline: must be followed by an infile\n", 0},
        {"cat < f <<", "tindrevel: newline: must be followed by an infile\n", 0},
        // The walk stops at the first failure.
        {"cat < missing < gone", "tindrevel: missing: No such file or directory\n", 1},
        {"cat < f < missing << EOF", "tindrevel: missing: No such file or directory\n", 1, "> > "},
        {"cat << EOF < missing", "tindrevel: missing: No such file or directory\n", 1, "> > "},
        {"cat << A << B < <",
         "tindrevel: <: No such file or directory\ntindrevel: <: must be followed by an infile\n",
         1, "> > > > "},
        // An empty name is both unreadable and no name at all.
        {"cat < $X",
         "tindrevel: : No such file or directory\ntindrevel: : must be followed by an infile\n", 1},
    };
    for (const Case &c : cases) {
        // Reset for each case, because some failures set no code and would otherwise show the 1 of
        // the case before.
        data_.exit_code = 0;
        const std::set<int> before = open_fds();
        std::string text = c.text;
        // All cases share this input, and the prompts show how far each one read. `<< EOF` takes
        // body and EOF, two prompts. `<< A << B` takes body, EOF and A for the first document and
        // B for the second, four prompts. Cases without a delimiter read nothing.
        Captured got = capture([&] { return ko_infile(&data_, text.data()); },
                               "body\nEOF\nA\nB\nnever read\n");
        // -2 marks a failure and differs from the -1 that a segment without a redirection has in
        // its record.
        EXPECT_EQ(got.result, -2) << c.text;
        EXPECT_EQ(got.err, c.message) << c.text;
        EXPECT_EQ(data_.exit_code, c.exit_code) << c.text;
        EXPECT_EQ(got.out, c.prompts) << c.text;
        // On failure nothing is cut, so the whole strings are compared here, terminator and all.
        EXPECT_EQ(text, c.text) << c.text;
        EXPECT_EQ(open_fds(), before) << c.text;
    }
}

// The delimiter is compared without its outer quotes and without expansion: `<< $X` ends at a line
// reading $X, and `<< ''` at an empty line. The match is exact, so ` E` and `E ` are body text.
// End of input also closes a document, and a last line without a newline gains one. Expansion
// looks at quotes line by line: the apostrophe in it's holds back $HOME there, but not on the next
// line.
TEST_F(Redirections, HereDocumentsAreReadAfterThePromptAndExpanded) {
    struct Case {
        const char *text;
        const char *input;
        const char *after;
        const char *reads;
        const char *prompts;
    } const cases[] = {
        {" cat << EOF ", "a $HOME\n'$HOME'\nEOF\n", " cat ", "a /home/u\n'$HOME'\n", "> > > "},
        {"cat << \"E O F\"", "\"E O F\"\nE O F\n", "cat", "\"E O F\"\n", "> > "},
        {"cat << $X", "$F\n$X\n", "cat", "x\n", "> > "},
        {"cat << ''", "a\n\n", "cat", "a\n", "> > "},
        {"cat << E", " E\nE \nE\n", "cat", " E\nE \n", "> > > "},
        {"cat << EOF", "", "cat", "", "> "},
        {"cat << EOF", "a\nlast", "cat", "a\nlast\n", "> > > "},
        {"cat << A << B", "1\nA\n2\nB\n", "cat", "2\n", "> > > > "},
        {"cat << EOF < f", "x\nEOF\n", "cat", "from f\n", "> > "},
        {"cat < f << EOF -e", "x\nEOF\n", "cat -e", "x\n", "> > "},
        {"cat << EOF", "it's $HOME\n\"$HOME\"\nEOF\n", "cat", "it's $HOME\n\"/home/u\"\n",
         "> > > "},
    };
    for (const Case &c : cases) {
        const std::set<int> before = open_fds();
        std::string text = c.text;
        Captured got = capture([&] { return ko_infile(&data_, text.data()); }, c.input);
        ASSERT_GE(got.result, 0) << c.text;
        // Where a later `< f` wins, the result is that file. Otherwise it must be an anonymous
        // memory file, whose link in /proc begins with /memfd:. The rfind from position 0 is a
        // starts-with test.
        if (std::string(c.reads) != "from f\n") {
            EXPECT_EQ(fd_target(got.result).rfind("/memfd:", 0), 0u) << fd_target(got.result);
        }
        EXPECT_EQ(take_input(got.result), c.reads) << c.text;
        EXPECT_EQ(text.c_str(), std::string(c.after)) << c.text;
        EXPECT_EQ(got.out, c.prompts) << c.text;
        EXPECT_EQ(got.err, "") << c.text;
        EXPECT_EQ(got.carried, "") << c.text;
        // The slot must be back at its idle value, or a SIGINT arriving later would be taken as
        // one during a here-document.
        EXPECT_EQ(*ko_get_heredoc(), -1) << c.text;
        EXPECT_EQ(open_fds(), before) << c.text;
    }
}

// A pipe cannot be rewound, so finding the two later lines still in it shows that the reader took
// no byte beyond the delimiter's newline. Reading ahead would swallow commands meant for the
// prompt.
TEST_F(Redirections, HereDocumentLeavesWhatFollowsItForThePrompt) {
    std::string text = "cat << EOF";
    Captured got =
        capture([&] { return ko_infile(&data_, text.data()); }, "a\nEOF\necho next\nls\n");
    EXPECT_EQ(take_input(got.result), "a\n");
    EXPECT_EQ(got.carried, "echo next\nls\n");
}

TEST_F(Redirections, HereDocumentLargerThanAPipeIsHeldWhole) {
    std::string input;
    std::string expected;
    // Builds a megabyte of text, well beyond the 64 KiB a Linux pipe holds by default. A document
    // passed on through a pipe would block, as nobody reads the result until the call has
    // returned. Each line has a $F, so expansion is also checked over the whole length.
    for (int i = 0; input.size() < (1u << 20); ++i) {
        std::string line = "line " + std::to_string(i) + " $F and some padding text";
        input += line + "\n";
        expected += "line " + std::to_string(i) + " x and some padding text\n";
    }
    input += "EOF\n";
    std::string text = "cat << EOF";
    Captured got = capture([&] { return ko_infile(&data_, text.data()); }, input);
    ASSERT_GE(got.result, 0);
    const std::string read_back = take_input(got.result);
    // The sizes are compared first and the contents only as true or false, so a failure prints two
    // numbers and not two megabyte strings.
    EXPECT_EQ(read_back.size(), expected.size());
    EXPECT_TRUE(read_back == expected);
}

// Standard input here is a pipe, as for a script: nobody types the text, so SIGINT has
// nothing to abandon, and what comes after it is still the text, never commands. (Ctrl-C at a
// terminal abandons it: the whole-shell tests under a pseudo-terminal show that.)
TEST_F(Redirections, InterruptLeavesAScriptsHereDocumentWhole) {
    // at_prompt is one more than the number of lines typed. With one and two sent, prompts 1 and 2
    // ask for them and prompt 3 shows that both were taken, so the signal arrives while the call
    // waits for more. In `<< A << B` the third prompt is already the first of document B.
    struct Case {
        const char *text;
        const char *typed; // sent before the interrupt; input stays open
        int at_prompt;     // the prompt must come after the lines typed have all been read
        const char *after; // sent once the interrupt was
        const char *reads;
    } const cases[] = {
        {"cat << EOF", "", 1, "touch pwned\nEOF\n", "touch pwned\n"},
        {"cat << EOF", "one\ntwo\n", 3, "three\nEOF\n", "one\ntwo\nthree\n"},
        {"cat << A << B", "1\nA\n", 3, "2\nB\n", "2\n"},
        // A later redirection still replaces the here-document.
        {"cat << EOF < f", "", 1, "x\nEOF\n", "from f\n"},
    };
    for (const Case &c : cases) {
        const std::set<int> before = open_fds();
        std::string text = c.text;
        Captured got =
            capture([&] { return ko_infile(&data_, text.data()); }, c.typed, c.at_prompt, c.after);
        ASSERT_GE(got.result, 0) << c.text;
        EXPECT_EQ(take_input(got.result), c.reads) << c.text;
        // The handler may have written the slot during the call; afterwards it must be idle either
        // way, with no message and no change to the exit code.
        EXPECT_EQ(*ko_get_heredoc(), -1) << c.text;
        EXPECT_EQ(got.err, "") << c.text;
        EXPECT_EQ(data_.exit_code, 0) << c.text;
        EXPECT_EQ(open_fds(), before) << c.text;
    }
}

// Earlier targets are still opened in their own mode, though only the last receives the text: in
// `> a >> b` a is emptied and b keeps its line and gains one, while in `>> a > b` a keeps its text
// and b is replaced.
TEST_F(Redirections, OutputWordsAreCutOutAndTheLastFileReceives) {
    struct Case {
        const char *before;
        const char *after;
        std::map<std::string, std::string> files; // after "hi\n" went through the result
    } const cases[] = {
        {"echo hi > out", "echo hi", {{"out", "hi\n"}}},
        {"> out echo hi", "echo hi", {{"out", "hi\n"}}},
        {"echo hi > a >> b", "echo hi", {{"a", ""}, {"b", "old b\nhi\n"}}},
        {"echo > \"my file\" hi", "echo hi", {{"my file", "hi\n"}}},
        {"> out", "", {{"out", "hi\n"}}},
        {" wc -l > out", " wc -l", {{"out", "hi\n"}}},
        {" ls > out ", " ls ", {{"out", "hi\n"}}},
        {"echo a > a > b", "echo a", {{"a", ""}, {"b", "hi\n"}}},
        {"echo hi >> a > b", "echo hi", {{"a", "old a\n"}, {"b", "hi\n"}}},
        {"echo hi >> new >> a", "echo hi", {{"new", ""}, {"a", "old a\nhi\n"}}},
        {"echo hi > $F", "echo hi", {{"x", "hi\n"}}},
        {"echo hi > '<'", "echo hi", {{"<", "hi\n"}}},
        {"echo '>' x", "echo '>' x", {{"x", "x file\n"}}},
    };
    for (const Case &c : cases) {
        // The cases change the files they name, so each starts from a new directory with the usual
        // contents.
        enter("out");
        const std::set<int> before = open_fds();
        std::string text = c.before;
        Captured got = capture([&] { return ko_outfile(&data_, text.data()); });
        EXPECT_EQ(text.c_str(), std::string(c.after)) << c.before;
        EXPECT_EQ(got.err, "") << c.before;
        // The case with a quoted `>` has no redirection and so nothing to write to; its file x
        // must keep its text.
        if (got.result >= 0) {
            EXPECT_TRUE(cloexec(got.result));
            EXPECT_EQ(write(got.result, "hi\n", 3), 3);
            close(got.result);
        }
        for (const auto &[name, content] : c.files)
            EXPECT_EQ(slurp(name), content) << c.before << ": " << name;
        struct stat st {};
        // Only some cases create this file. Where it exists, its bits must be what the umask set
        // in SetUp leaves.
        if (stat("out", &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0644u) << c.before;
        }
        EXPECT_EQ(open_fds(), before) << c.before;
    }
}

// A word that names an operator is refused as a target even when quoted, yet the check has already
// created a file of that name, as `>>` and `|` show. Missing targets leave the exit code alone,
// while unwritable ones set it to 1. After the first failure the later names are not touched, so
// `later` does not appear.
TEST_F(Redirections, OutputFailuresLeaveTheSegmentOut) {
    struct Case {
        const char *text;
        const char *message;
        int exit_code;
        std::map<std::string, std::string> files; // "<missing>" for a file never created
    } const cases[] = {
        {"echo hi > sub", "tindrevel: sub: Permission denied\n", 1, {}},
        {"echo hi > >>", "tindrevel: >>: must be followed by an outfile\n", 0, {{">>", ""}}},
        {"echo hi > '|'", "tindrevel: |: must be followed by an outfile\n", 0, {{"|", ""}}},
        {"echo hi >", "tindrevel: newline: must be followed by an outfile\n", 0, {}},
        {"echo hi > ''", "tindrevel: : Permission denied\n", 1, {}},
        {"echo hi > $X", "tindrevel: : Permission denied\n", 1, {}},
        {"echo hi > sub > later",
         "tindrevel: sub: Permission denied\n",
         1,
         {{"later", "<missing>"}}},
        // The check creates files but truncates none; the opening never starts.
        {"echo hi > a > nodir/x", "tindrevel: nodir/x: Permission denied\n", 1, {{"a", "old a\n"}}},
        {"echo hi > new >",
         "tindrevel: newline: must be followed by an outfile\n",
         0,
         {{"new", ""}}},
    };
    for (const Case &c : cases) {
        enter("bad");
        data_.exit_code = 0;
        const std::set<int> before = open_fds();
        std::string text = c.text;
        Captured got = capture([&] { return ko_outfile(&data_, text.data()); });
        EXPECT_EQ(got.result, -2) << c.text;
        EXPECT_EQ(got.err, c.message) << c.text;
        EXPECT_EQ(data_.exit_code, c.exit_code) << c.text;
        EXPECT_EQ(text, c.text) << c.text;
        // The files show how far the check went before failing: in `> a > nodir/x`, a passed but
        // still has its old text.
        for (const auto &[name, content] : c.files)
            EXPECT_EQ(slurp(name), content) << c.text << ": " << name;
        EXPECT_EQ(open_fds(), before) << c.text;
    }
}

TEST_F(Redirections, FileChecks) {
    put_file("locked", "secret\n", 0000);
    const bool root = geteuid() == 0; // root reads and writes whatever the mode says
    struct Case {
        const char *path;
        int readable;
        const char *read_message;
        int writable;
        const char *write_message;
    } const cases[] = {
        {"f", 1, "", 1, ""},
        {"missing", 0, "tindrevel: missing: No such file or directory\n", 1, ""},
        {"sub", 0, "tindrevel: sub: Permission denied\n", 0, "tindrevel: sub: Permission denied\n"},
        {"nodir/x", 0, "tindrevel: nodir/x: No such file or directory\n", 0,
         "tindrevel: nodir/x: Permission denied\n"},
        {"", 0, "tindrevel: : No such file or directory\n", 0, "tindrevel: : Permission denied\n"},
    };
    // The read check has to come first for each path, because the write check creates `missing`
    // and would make it readable. Reading and writing word the same path differently: nodir/x is
    // reported as not existing for input and as denied for output.
    for (const Case &c : cases) {
        Captured r = capture([&] { return ko_file_is_readable(c.path); });
        EXPECT_EQ(r.result, c.readable) << c.path;
        EXPECT_EQ(r.err, c.read_message) << c.path;
        Captured w = capture([&] { return ko_file_is_writable(c.path); });
        EXPECT_EQ(w.result, c.writable) << c.path;
        EXPECT_EQ(w.err, c.write_message) << c.path;
    }
    // The write check creates a missing file without truncating an existing one.
    EXPECT_EQ(slurp("missing"), "");
    EXPECT_EQ(slurp("f"), "from f\n");
    if (!root) {
        // For input, a file that exists but may not be read gets the same message as one that is
        // absent; only a directory is reported as denied.
        EXPECT_EQ(capture([] { return ko_file_is_readable("locked"); }).err,
                  "tindrevel: locked: No such file or directory\n");
        EXPECT_EQ(capture([] { return ko_file_is_writable("locked"); }).err,
                  "tindrevel: locked: Permission denied\n");
    }
}

using Parser = ShellRecord;

// Each end of the pipeline gets its standard descriptor in the first free slot: cat's file takes
// fd_in[0], so 0 goes to fd_in[1], and grep's file likewise moves 1 to fd_out[1]. The sides facing
// the pipe between them stay at -1 in both slots.
TEST_F(Parser, PipelineRecordsCarryTheirRedirectionsAndDefaults) {
    const std::set<int> before = open_fds();
    Captured got =
        capture([&] { return ko_cmds_parser(&data_, "cat < in.txt | grep a > out.txt"); });
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.err, "");
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 2u);

    EXPECT_EQ(args_of(cmds[0]), (std::vector<std::string>{"cat"}));
    EXPECT_STREQ(cmds[0]->executable, (root_ + "/bin/cat").c_str());
    EXPECT_FALSE(cmds[0]->own_cmd);
    EXPECT_EQ(cmds[0]->pid, 0);
    char here[4096];
    // The directory is asked for again instead of using root_, because the link in /proc shows the
    // resolved path, which differs if /tmp is a symbolic link.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(fd_target(cmds[0]->fd_in[0]), std::string(here) + "/in.txt");
    EXPECT_EQ(cmds[0]->fd_in[1], 0);
    EXPECT_EQ(cmds[0]->fd_out[0], -1);
    EXPECT_EQ(cmds[0]->fd_out[1], -1);

    EXPECT_EQ(args_of(cmds[1]), (std::vector<std::string>{"grep", "a"}));
    EXPECT_EQ(cmds[1]->fd_in[0], -1);
    EXPECT_EQ(cmds[1]->fd_in[1], -1);
    EXPECT_NE(fd_target(cmds[1]->fd_out[0]).find("/out.txt"), std::string::npos);
    EXPECT_EQ(cmds[1]->fd_out[1], 1);

    ko_lstclear(data_.cmds, ko_cmddel);
    // Clearing the records must close the two files but not the standard descriptors stored beside
    // them. Equal sets show both.
    EXPECT_EQ(open_fds(), before);
}

// Lines released as the main loop releases them: the next line's first record is the last
// line's first, emptied, and nothing of that line (a left-out mark, a code, a descriptor, a
// path) shows in it.
TEST_F(Parser, AKeptRecordStartsEmptyOnTheNextLine) {
    // The order of the lines matters, as each leaves something the next must not show: the
    // left-out mark and code 1 before `echo hi`, the open file before `nosuch a`, and code 127
    // before `export A=1`.
    const std::set<int> before = open_fds();
    struct Line {
        const char *text;
        const char *name; // args[0], or "-" for a left-out record
        int code;
        bool own;
        bool reads_file; // fd_in[0] is an open file
    } const lines[] = {
        {"cat < missing", "-", 1, false, false},
        {"echo hi", "echo", kCodeKept, true, false},
        {"cat < in.txt", "cat", kCodeKept, false, true},
        {"nosuch a", "nosuch", 127, false, false},
        {"export A=1", "export", kCodeKept, true, false},
    };
    for (const Line &l : lines) {
        Captured got = capture([&] { return ko_cmds_parser(&data_, l.text); });
        const std::vector<t_cmd *> cmds = records();
        ASSERT_EQ(cmds.size(), 1u) << l.text;
        const t_cmd *cmd = cmds[0];
        EXPECT_EQ(cmd->left_out, l.name[0] == '-') << l.text;
        if (!cmd->left_out) {
            EXPECT_STREQ(cmd->args[0], l.name) << l.text;
        }
        EXPECT_EQ(cmd->code, l.code) << l.text;
        EXPECT_EQ(cmd->own_cmd, l.own) << l.text;
        EXPECT_EQ(cmd->pid, 0) << l.text;
        EXPECT_EQ(cmd->status, 0) << l.text;
        // An opened file has a number above 2, while the default is 0, so this tells a real file
        // from standard input and would catch a descriptor kept from the line before.
        EXPECT_EQ(cmd->fd_in[0] > 2, l.reads_file) << l.text;
        EXPECT_LE(cmd->fd_out[0], 2) << l.text;
        // Releasing a line empties the list and keeps a record in spare for the next one, which
        // the two checks below confirm.
        ko_cmds_done(&data_);
        EXPECT_EQ(*data_.cmds, nullptr) << l.text;
        EXPECT_NE(data_.spare, nullptr) << l.text;
    }
    ko_lstclear(&data_.spare, ko_cmddel);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(Parser, SingleBuiltinKeepsQuotesAndExpandsAfterTheSplit) {
    // Replaces the store of SetUp, adding a value with a space in it.
    make_data({"F=x", "V=two words", "PATH=" + root_ + "/bin"});
    Captured got = capture([&] { return ko_cmds_parser(&data_, "echo \"a b\" $F '$F' $V $X"); });
    ASSERT_EQ(got.result, 0);
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 1u);
    // $V stays one argument although its value has a space, because the words are split before
    // expansion. For the same reason the unset $X leaves an empty argument and does not disappear.
    // The quotes are still part of the words at this stage.
    EXPECT_EQ(args_of(cmds[0]),
              (std::vector<std::string>{"echo", "\"a b\"", "x", "'$F'", "two words", ""}));
    EXPECT_TRUE(cmds[0]->own_cmd);
    // Both are char pointers, so this compares addresses: a builtin's executable is args[0] itself
    // and not a copy, and the text must be freed only once.
    EXPECT_EQ(cmds[0]->executable, cmds[0]->args[0]);
    EXPECT_EQ(cmds[0]->fd_in[0], 0);
    EXPECT_EQ(cmds[0]->fd_in[1], -1);
    EXPECT_EQ(cmds[0]->fd_out[0], 1);
    EXPECT_EQ(cmds[0]->fd_out[1], -1);
}

// The name is compared whole, with its case and any quotes: `"cd"` still carries its quotes and
// goes to the program lookup, as do Echo and echo2. wc is no builtin either but is found in bin/,
// so it gives no message.
TEST_F(Parser, OnlyTheSevenExactNamesAreBuiltins) {
    struct Case {
        const char *line;
        bool own;
        const char *message;
    } const cases[] = {
        {"env", true, ""},
        {"export A=1", true, ""},
        {"echo", true, ""},
        {"unset A", true, ""},
        {"exit 3", true, ""},
        {"pwd", true, ""},
        {"cd sub", true, ""},
        {"\"cd\" sub", false, "tindrevel: \"cd\": command not found\n"},
        {"Echo hi", false, "tindrevel: Echo: command not found\n"},
        {"echo2", false, "tindrevel: echo2: command not found\n"},
        {"wc -l", false, ""},
    };
    for (const Case &c : cases) {
        Captured got = capture([&] { return ko_cmds_parser(&data_, c.line); });
        ASSERT_EQ(got.result, 0) << c.line;
        std::vector<t_cmd *> cmds = records();
        ASSERT_EQ(cmds.size(), 1u) << c.line;
        EXPECT_EQ(cmds[0]->own_cmd, c.own) << c.line;
        if (c.own) {
            EXPECT_EQ(cmds[0]->executable, cmds[0]->args[0]) << c.line;
        } else if (*c.message != '\0') {
            EXPECT_EQ(cmds[0]->executable, nullptr) << c.line;
        }
        EXPECT_EQ(got.err, c.message) << c.line;
        ko_lstclear(data_.cmds, ko_cmddel);
    }
}

// A failed segment keeps an empty record in its place, holding no descriptor and the code it
// leaves: 1 from a failed check, kept for a missing target. The others are parsed as ever.
TEST_F(Parser, FailedSegmentsKeepAnEmptyRecordWithTheirCode) {
    // Stands in the tables both for records that parsed well and for those that failed without a
    // code of their own.
    constexpr int kKept = kCodeKept;
    struct Case {
        const char *line;
        std::vector<std::string> names; // args[0] of the records, in order; "-" for left out
        std::vector<int> codes;
        const char *message;
        int exit_code;
    } const cases[] = {
        {"echo a | echo b > sub | echo c",
         {"echo", "-", "echo"},
         {kKept, 1, kKept},
         "tindrevel: sub: Permission denied\n",
         1},
        {"cat < missing | echo c",
         {"-", "echo"},
         {1, kKept},
         "tindrevel: missing: No such file or directory\n",
         1},
        {"echo a | cat <",
         {"echo", "-"},
         {kKept, kKept},
         "tindrevel: newline: must be followed by an infile\n",
         0},
        {"cat < missing", {"-"}, {1}, "tindrevel: missing: No such file or directory\n", 1},
        {"cat < missing | echo > sub",
         {"-", "-"},
         {1, 1},
         "tindrevel: missing: No such file or directory\ntindrevel: sub: Permission denied\n",
         1},
        // A directory passes the lookup (it fails when run, with 126 from the child); a
        // failed lookup writes no code now, only its record's.
        {"nosuch | ./sub | ./none",
         {"nosuch", "./sub", "./none"},
         {127, kKept, 127},
         "tindrevel: nosuch: command not found\ntindrevel: ./none bash: No such file or "
         "directery\n",
         0},
    };
    for (const Case &c : cases) {
        data_.exit_code = 0;
        const std::set<int> before = open_fds();
        Captured got = capture([&] { return ko_cmds_parser(&data_, c.line); });
        // A failed segment does not fail the line: the parser still returns 0, and the failure
        // shows only in the record, the message and the exit code.
        EXPECT_EQ(got.result, 0) << c.line;
        EXPECT_EQ(got.err, c.message) << c.line;
        EXPECT_EQ(data_.exit_code, c.exit_code) << c.line;
        std::vector<t_cmd *> cmds = records();
        std::vector<std::string> names;
        std::vector<int> codes;
        for (t_cmd *cmd : cmds) {
            // A left-out record has no args to read, so the mark is tested first.
            names.emplace_back(cmd->left_out ? "-" : cmd->args[0]);
            codes.push_back(cmd->code);
            if (cmd->left_out) {
                EXPECT_EQ(cmd->args, nullptr) << c.line;
                EXPECT_EQ(cmd->executable, nullptr) << c.line;
                EXPECT_EQ(cmd->fd_in[1], -1) << c.line;
                EXPECT_EQ(cmd->fd_out[1], -1) << c.line;
            }
        }
        EXPECT_EQ(names, c.names) << c.line;
        EXPECT_EQ(codes, c.codes) << c.line;
        ASSERT_FALSE(cmds.empty()) << c.line;
        // The ends of the line get their standard descriptors even when the record there is left
        // out. It holds no file, so the first slot is free: `cat < missing | echo c` has 0 in the
        // fd_in[0] of its empty first record.
        EXPECT_EQ(cmds.front()->fd_in[0], 0) << c.line;
        EXPECT_EQ(cmds.back()->fd_out[0], 1) << c.line;
        ko_lstclear(data_.cmds, ko_cmddel);
        EXPECT_EQ(open_fds(), before) << c.line;
    }
    // Repeats the first line to look at the arguments: the records on both sides of the gap must
    // hold the words of their own segments.
    capture([&] { return ko_cmds_parser(&data_, "echo a | echo b > sub | echo c"); });
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_STREQ(cmds[0]->args[1], "a");
    EXPECT_STREQ(cmds[2]->args[1], "c");
}

// The code a line had before a segment's checks stays when they pass, or fail without a code.
TEST_F(Parser, ChecksThatPassLeaveTheLinesCodeAlone) {
    // Several starting codes are used because a check that wrote 0 on success would go unnoticed
    // if the code were 0 already. `cat <` covers the failure that sets no code.
    for (int before : {0, 1, 2, 130}) {
        for (const char *line : {"cat < in.txt", "cat <", "echo x > out"}) {
            data_.exit_code = before;
            capture([&] { return ko_cmds_parser(&data_, line); });
            EXPECT_EQ(data_.exit_code, before) << line;
            ko_lstclear(data_.cmds, ko_cmddel);
        }
    }
}

TEST_F(Parser, RedirectionOnlySegmentHasNoWordAndNoProgram) {
    const std::set<int> before = open_fds();
    Captured got = capture([&] { return ko_cmds_parser(&data_, "< in.txt | > out"); });
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.err, "");
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 2u);
    for (t_cmd *cmd : cmds) {
        // An empty word list is not a null one: here args exists and its first entry is null,
        // while a left-out record has no args at all. That keeps a segment of redirections only
        // apart from a failed one.
        ASSERT_NE(cmd->args, nullptr);
        EXPECT_EQ(cmd->args[0], nullptr);
        EXPECT_EQ(cmd->executable, nullptr);
        EXPECT_FALSE(cmd->own_cmd);
    }
    EXPECT_GT(cmds[0]->fd_in[0], 2);
    EXPECT_EQ(cmds[0]->fd_in[1], 0);
    EXPECT_GT(cmds[1]->fd_out[0], 2);
    EXPECT_EQ(cmds[1]->fd_out[1], 1);
    // The file exists and is empty although nothing has run, since parsing alone opens the
    // targets.
    EXPECT_EQ(slurp("out"), "");
    ko_lstclear(data_.cmds, ko_cmddel);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(Parser, EmptyFirstWordIsLookedUpAndNotFound) {
    // X is unset, so the first word expands to an empty string. It keeps its place as args[0], and
    // x does not move up to become the command name.
    Captured got = capture([&] { return ko_cmds_parser(&data_, "$X x"); });
    ASSERT_EQ(got.result, 0);
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_STREQ(cmds[0]->args[0], "");
    EXPECT_FALSE(cmds[0]->own_cmd);
    EXPECT_EQ(cmds[0]->executable, nullptr);
}

TEST_F(Parser, HereDocumentsOfAllSegmentsAreReadLeftToRight) {
    // The middle command does not exist, yet its document is read in turn. Otherwise its lines
    // would be left on the input and taken as commands.
    Captured got = capture([&] { return ko_cmds_parser(&data_, "cat << A | nosuch << B | cat"); },
                           "1\nA\n2\nB\n");
    ASSERT_EQ(got.result, 0);
    EXPECT_EQ(got.out, "> > > > ");
    EXPECT_EQ(got.err, "tindrevel: nosuch: command not found\n");
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 3u);
    // The descriptors belong to the records, so they are read here but closed when TearDown
    // releases the list.
    EXPECT_EQ(drain(cmds[0]->fd_in[0]), "1\n");
    EXPECT_EQ(drain(cmds[1]->fd_in[0]), "2\n");
    EXPECT_EQ(cmds[1]->executable, nullptr);
    EXPECT_EQ(cmds[2]->fd_in[0], -1);
}

TEST_F(Parser, FailedExpansionClosesTheSegmentsDescriptors) {
    // With no exit-code text, $? cannot be expanded.
    free(data_.exit_code_str);
    // Set to null after the free, so that release_data does not free the same text again.
    data_.exit_code_str = NULL;
    const std::set<int> before = open_fds();
    Captured got =
        capture([&] { return ko_cmds_parser(&data_, "echo $? < in.txt > out | echo ok"); });
    ASSERT_EQ(got.result, 0);
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 2u);
    // The redirections have already opened both files when the expansion fails, so the segment
    // must give them back as well as be marked left out. It leaves code 1 in the record and in the
    // shell, and the next segment is parsed normally.
    EXPECT_TRUE(cmds[0]->left_out);
    EXPECT_EQ(cmds[0]->code, 1);
    EXPECT_EQ(data_.exit_code, 1);
    EXPECT_STREQ(cmds[1]->args[1], "ok");
    ko_lstclear(data_.cmds, ko_cmddel);
    EXPECT_EQ(open_fds(), before);
}

TEST_F(Parser, SegmentParserAppendsAndCutsItsTextInPlace) {
    std::string first = "cat < in.txt -e > out";
    std::string second = " echo < f";
    std::string failing = "cat < missing";
    // The input words go once the input redirections have succeeded, the output ones only
    // when theirs do too.
    std::string out_fails = "cat < f > sub";
    // These calls go below the line parser, one segment at a time, and the four records pile up in
    // the same list. Here a failure is returned as 1, yet it still adds a left-out record.
    Captured a = capture([&] { return ko_cmd_parser(&data_, first.data()); });
    Captured b = capture([&] { return ko_cmd_parser(&data_, second.data()); });
    Captured c = capture([&] { return ko_cmd_parser(&data_, failing.data()); });
    Captured d = capture([&] { return ko_cmd_parser(&data_, out_fails.data()); });
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(first.c_str(), std::string("cat -e"));
    EXPECT_EQ(second.c_str(), std::string(" echo"));
    EXPECT_EQ(failing.c_str(), std::string("cat < missing"));
    // The failing output leaves its own words in place after the input words have gone: `cat < f >
    // sub` ends as `cat > sub`.
    EXPECT_EQ(out_fails.c_str(), std::string("cat > sub"));
    std::vector<t_cmd *> cmds = records();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(args_of(cmds[0]), (std::vector<std::string>{"cat", "-e"}));
    EXPECT_EQ(args_of(cmds[1]), (std::vector<std::string>{"echo"}));
    EXPECT_TRUE(cmds[2]->left_out);
    // No defaults here: those are added for a whole line.
    EXPECT_EQ(cmds[0]->fd_in[1], -1);
    EXPECT_EQ(cmds[1]->fd_out[0], -1);
}

TEST_F(Parser, ExecutableParseOfAnEmptyWordList) {
    // This record is not in the shell's list, so release_data would not find it and the test
    // deletes it itself.
    t_cmd *cmd = static_cast<t_cmd *>(calloc(1, sizeof(t_cmd)));
    char segment[] = "  ";
    ASSERT_EQ(ko_args_parse(&data_, segment, cmd), 0);
    ASSERT_NE(cmd->args, nullptr);
    EXPECT_EQ(cmd->args[0], nullptr);
    // No words means no program, which counts as success: the result is 0 and executable stays
    // null.
    EXPECT_EQ(ko_executable_parse(&data_, cmd), 0);
    EXPECT_EQ(cmd->executable, nullptr);
    ko_cmddel(cmd);
}

} // namespace
