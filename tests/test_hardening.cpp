// An interrupted search keeps its result; running out of memory is a message.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

size_t count_lines(const std::string &s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

#ifndef _WIN32

/// A search running as a child process with its output in files of `dir`.
class Child {
public:
    Child(const TempDir &dir, const std::vector<std::string> &args) : dir(dir)
    {
        pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> argv{const_cast<char *>(ODESEARCH_BIN)};
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(ODESEARCH_BIN, argv.data());
            _exit(127);
        }
    }

    /// Waits until the log holds at least `lines` lines (or a minute passed).
    void wait_for_log_lines(const std::string &log, size_t lines) const
    {
        for (int i = 0; i < 6000 && count_lines(read_file(log)) < lines; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void send(int sig) const { kill(pid, sig); }

    /// The raw wait status.
    int wait() const
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::string out() const { return read_file(dir.file("out")); }
    std::string err() const { return read_file(dir.file("err")); }

private:
    const TempDir &dir;
    pid_t pid;
};

/// Arguments of a search that would run far longer than any test.
std::vector<std::string> endless_search(const TempDir &dir, const std::string &population)
{
    write_file(dir.file("data.dat"), reference_data());
    return {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", population, "1000000", "CTVERCE",
            "-s", "5", "-j", "1", "-l", dir.file("log.txt"), "-o", dir.file("fit.csv")};
}

#endif

} // namespace

TEST(Interrupt, FirstSignalEndsAfterTheGenerationWithTheFullReport)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    struct Case {
        int sig;
        int exit_code;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.sig);
        TempDir dir;
        const Child child(dir, endless_search(dir, "20"));
        // The parameter block (9 lines), the heading (2) and a few generations.
        child.wait_for_log_lines(dir.file("log.txt"), 16);
        child.send(c.sig);
        const int status = child.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code);

        const std::string out = child.out();
        const std::string log = read_file(dir.file("log.txt"));
        for (const std::string *text : {&out, &log}) {
            EXPECT_NE(text->find("\n\nNejlepsi reseni:\n"), std::string::npos);
            EXPECT_NE(text->find("\nFitness: ctverce = "), std::string::npos);
        }
        // The message names the last generation, which is the last table line.
        const std::string err = child.err();
        const std::string prefix = "Vypocet prerusen signalem " + std::to_string(c.sig) + " po generaci ";
        ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
        const std::string last = err.substr(prefix.size(), err.find('.') - prefix.size());
        EXPECT_NE(out.find("\n" + last + "\t"), std::string::npos);
        EXPECT_EQ(out.find("\n" + std::to_string(std::stoi(last) + 1) + "\t"), std::string::npos);
        // The result files are written as after a complete run.
        EXPECT_EQ(read_file(dir.file("fit.csv")).rfind("t,namerene,reseni\n", 0), 0u);
    }
#endif
}

TEST(Interrupt, SecondSignalEndsAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    TempDir dir;
    // Generations of this size take seconds, so both signals land in one.
    const Child child(dir, endless_search(dir, "20000"));
    child.wait_for_log_lines(dir.file("log.txt"), 12);
    child.send(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.send(SIGINT);
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(child.out().find("Nejlepsi reseni:"), std::string::npos);
#endif
}

TEST(OutOfMemory, IsAMessageAndExitCode)
{
#ifdef _WIN32
    GTEST_SKIP() << "address-space limits are POSIX here";
#else
    if (kShadowMemory)
        GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit leaves";
    TempDir dir;
    write_file(dir.file("data.dat"), reference_data());
    struct Case {
        const char *what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"a population too large", {"2", "3", "ne", "0.8", "0.2", "50000000", "1", "CTVERCE", "-j", "1"}},
        {"trees too deep", {"2", "60", "ne", "0.8", "0.2", "100", "1", "CTVERCE", "-j", "1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-c", "ulimit -v 500000 && exec \"$0\" \"$@\"", ODESEARCH_BIN,
                                         dir.file("data.dat")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-s", "1"});
        const ProcessResult r = run_program("/bin/sh", args);
        EXPECT_EQ(r.exit_code, shell_status(-8));
        EXPECT_EQ(r.err, "Nedostatek pameti!\n");
    }
#endif
}
