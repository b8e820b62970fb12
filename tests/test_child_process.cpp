// The tests' way of starting a program that runs beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

// Starts shell commands in a temporary folder and checks both outcomes: the exit status and
// captured output of a child that runs, and the std::runtime_error of one that cannot start. Each
// case gets a TempDir of its own, which must exist before the child that is given it. On Windows
// both tests are skipped, as the wait macros come from a POSIX header.
TEST(ChildProcess, RunsWithInputFromNullAndOutputInItsFolder)
{
#ifdef _WIN32
    GTEST_SKIP() << "child processes are POSIX here";
#else
    TempDir dir;
    // cat ends at once only when standard input is at its end.
    const ChildProcess child("/bin/sh", {"-c", "echo to-out; echo to-err >&2; cat; exit 3"}, dir);
    const int status = child.wait_at_most(60);
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(child.out(), "to-out\n");
    EXPECT_EQ(child.err(), "to-err\n");
#endif
}

TEST(ChildProcess, FailedStartThrowsTheReason)
{
#ifdef _WIN32
    GTEST_SKIP() << "child processes are POSIX here";
#else
    struct Case {
        const char *name;
        /// Prepares `dir` and gives the program to start in it.
        std::string (*prepare)(const TempDir &dir);
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no such program", [](const TempDir &dir) { return dir.file("missing"); }, "No such file or directory"},
        {"a program that is not executable",
         [](const TempDir &dir) {
             write_file(dir.file("plain"), "#!/bin/sh\n");
             return dir.file("plain");
         },
         "Permission denied"},
        {"no folder for the output",
         [](const TempDir &dir) {
             // The program itself exists here, so the reason can only come from the removed
             // folder.
             std::filesystem::remove_all(dir.path());
             return std::string("/bin/sh");
         },
         "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string program = c.prepare(dir);
        try {
            const ChildProcess child(program, {"-c", "exit 0"}, dir);
            child.wait();
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "cannot start " + program + ": " + c.reason);
        }
    }
#endif
}
