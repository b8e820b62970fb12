// An interrupted search (or refinement) keeps its result and a signal after
// it ends the program at once, saying so at once on a terminal; signals reach
// the main thread only; running out of memory is a message after the report
// of the best found; the wait for Enter only when someone at the terminal waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/result_plot.h"
#include "support.h"

using namespace odesearch;

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

/// Arguments of a search that would run far longer than any test.
std::vector<std::string> endless_search(const TempDir &dir, const std::string &population,
                                        const std::string &threads = "1")
{
    write_file(dir.file("data.dat"), reference_data());
    return {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", population, "1000000", "CTVERCE",
            "-s", "5", "-j", threads, "-l", dir.file("log.txt"), "-o", dir.file("fit.csv")};
}

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
        const ChildProcess child(ODESEARCH_BIN, endless_search(dir, "20"), dir);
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

// Many runs: those going end after their generation and are marked, those not
// started are skipped, and the table and the report show what was found; so
// too when -t and -p share the time and the job's listener passes the signal on.
TEST(Interrupt, ManyRunsShowTheRunsFinishedAndMarkTheOnesCutShort)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"-t", "1000", "-p"}}) {
        SCOPED_TRACE(extra.empty() ? "alone" : "with -t and -p");
        TempDir dir;
        write_file(dir.file("data.dat"), reference_data());
        // Short runs first, so that some finish; every run is long enough to be cut.
        std::vector<std::string> args = {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "400", "CTVERCE",
                                         "-s", "5", "-r", "1000", "-j", "2", "-l", dir.file("log.txt")};
        args.insert(args.end(), extra.begin(), extra.end());
        const ChildProcess child(ODESEARCH_BIN, args, dir);
        // The parameter block (11 lines, 12 with -t), the stars, the heading and three runs.
        child.wait_for_log_lines(dir.file("log.txt"), 16 + (extra.empty() ? 0 : 1));
        child.send(SIGINT);
        const int status = child.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);

        const std::string out = child.out();
        EXPECT_EQ(read_file(dir.file("log.txt")), out);
        std::istringstream lines(out.substr(out.find("Rovnice\n") + 8));
        std::string line;
        int run = 0, marked = 0;
        while (std::getline(lines, line) && line.rfind("Nejlepsi beh: ", 0) != 0) {
            EXPECT_EQ(line.substr(0, line.find('\t')), std::to_string(++run)) << "in run order, none missing";
            marked += line.find(" (prerusen)") != std::string::npos;
        }
        EXPECT_GE(run, 3);
        EXPECT_LT(run, 1000);
        EXPECT_GE(marked, 1) << "the runs going were cut short";
        EXPECT_LE(marked, 2) << "only the runs going at once";
        EXPECT_NE(out.find("\nFitness: ctverce = "), std::string::npos);
        // What the runs found is still refined.
        EXPECT_EQ(out.find("\nZpresnene reseni:\n") != std::string::npos, !extra.empty());
        EXPECT_EQ(without_answer_warning(child.err()), "Vypocet prerusen signalem 2 po " + std::to_string(run) + " z 1000 behu.\n");
    }
#endif
}

// Both signals are sent while the search is stopped: going on, it takes the
// one right after the other and does nothing in between, so that the second
// comes within the generation that the first would let end however loaded
// the machine is.
TEST(Interrupt, SecondSignalEndsAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    TempDir dir;
    const ChildProcess child(ODESEARCH_BIN, endless_search(dir, "200"), dir);
    // The parameter block, a blank line, the heading and the line of generation 0.
    child.wait_for_log_lines(dir.file("log.txt"), 13);
    ASSERT_TRUE(child.stop());
    const std::string table = read_file(dir.file("log.txt"));
    child.send(SIGINT);
    child.send(SIGTERM);
    child.send(SIGCONT);
    const int status = child.wait();
    // SIGINT is taken first: had it ended the program, no handler took it.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(read_file(dir.file("log.txt")), table) << "a generation ended after the signals";
    EXPECT_EQ(child.out().find("Nejlepsi reseni:"), std::string::npos);
    EXPECT_EQ(child.err(), "");
#endif
}

TEST(Interrupt, ASignalAfterTheSearchEndsTheProgramAtOnceAndLeavesNoTemporaryFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    // A pipe that nobody reads blocks the run in opening it, after the search
    // and after a table written to a temporary file and renamed in place.
    struct Case {
        const char *name;
        std::vector<std::string> outputs;
        std::vector<std::string> left;
    };
    std::vector<Case> cases = {{"the table to a pipe", {"-o", "pipe"}, {"data.dat", "log.txt", "pipe"}}};
    if (pictures_available())
        cases.push_back(
            {"the picture to a pipe", {"-o", "fit.csv", "-g", "pipe"}, {"data.dat", "fit.csv", "log.txt", "pipe"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("data.dat"), reference_data());
        ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
        std::vector<std::string> args = {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "3", "CTVERCE",
                                         "-s", "5", "-l", dir.file("log.txt")};
        for (const std::string &o : c.outputs)
            args.push_back(o == "-o" || o == "-g" ? o : dir.file(o));
        const ChildProcess child(ODESEARCH_BIN, args, dir);
        // The log is complete and closed before the files are written, the
        // table before the picture; then the run waits for a reader of the pipe.
        child.wait_for_text(dir.file("log.txt"), "\nFitness: ctverce = ");
        if (c.outputs[1] == "fit.csv")
            child.wait_for_text(dir.file("fit.csv"), "t,namerene,reseni\n");
        child.wait_until_blocked();
        child.send(SIGTERM);
        const int status = child.wait_at_most(30);
        ASSERT_NE(status, -1) << "the signal did not end the program";
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        std::filesystem::remove(dir.file("out"));
        std::filesystem::remove(dir.file("err"));
        EXPECT_EQ(names_in(dir.path()), c.left);
    }
#endif
}

// With -p the refinements come after the runs: a signal then ends them with
// what they reached, and the report and the files follow as after a signal
// during the search.
TEST(Interrupt, ASignalDuringTheRefinementsEndsThemWithTheReportAndTheFiles)
{
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX here";
#else
    TempDir dir;
    write_file(dir.file("data.dat"), long_signal(6000));
    std::vector<std::string> args = {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "5", "CTVERCE", "-s",
                                     "1", "-r", "8", "-j", "1", "-p", "-l", dir.file("log.txt"), "-o",
                                     dir.file("fit.csv")};
    if (pictures_available())
        args.insert(args.end(), {"-g", dir.file("fit.svg")});
    const ChildProcess child(ODESEARCH_BIN, args, dir);
    // The line of the last run (run 8, seed 8): the refinements of the eight
    // final equations, a second or so (many in a sanitizer's build), follow
    // once the runs have ended, on the main thread alone (-j 1), which only
    // dealt and waited while the runs went.
    child.wait_for_text(dir.file("log.txt"), "\n8\t8\t");
    child.wait_until_main_thread_works(0.1);
    ASSERT_EQ(read_file(dir.file("log.txt")).find("Nejlepsi beh:"), std::string::npos) << "the report came already";
    child.send(SIGTERM);
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_EQ(without_answer_warning(child.err()), "Zpresnovani preruseno signalem 15.\n");
    const std::string out = child.out();
    EXPECT_EQ(read_file(dir.file("log.txt")), out);
    EXPECT_NE(out.find("\nNejlepsi beh: "), std::string::npos);
    EXPECT_NE(out.find("\nZpresnene reseni:\n"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("fit.csv")).rfind("t,namerene,reseni,zpresnene\n", 0), 0u);
    if (pictures_available()) {
        EXPECT_NE(read_file(dir.file("fit.svg")).find("</svg>"), std::string::npos);
    }
#endif
}

TEST(Interrupt, OnlyTheMainThreadTakesTheSignals)
{
#ifndef __linux__
    GTEST_SKIP() << "the threads' signal masks are read from /proc";
#else
    struct Case {
        const char *what;
        std::vector<std::string> options;
        size_t log_lines; ///< there once the threads run
    };
    // One search scoring on four threads; many runs, each on a thread of its own.
    const Case cases[] = {{"one search", {}, 14}, {"many runs", {"-r", "100"}, 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> args = endless_search(dir, "200", "4");
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ChildProcess child(ODESEARCH_BIN, args, dir);
        child.wait_for_log_lines(dir.file("log.txt"), c.log_lines);
        const int workers = expect_main_thread_alone_takes_interrupts(child.id(), 4);
        // Three more scoring threads, or four runs; and a sanitizer's own thread where there is one.
        EXPECT_GE(workers, 3);
        child.send(SIGKILL);
        child.wait();
    }
#endif
}

#ifndef _WIN32

namespace {

const std::string kPrompt = "Pokracujte stisknutim klavesy Enter...";

/// A new pseudo-terminal: the side of the screen and keyboard, and the name
/// of the side that a program takes as its terminal.
class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_name_ = ptsname(master_);
    }
    ~PseudoTerminal()
    {
        if (master_ >= 0)
            close(master_);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool usable() const { return !slave_name_.empty(); }
    int master() const { return master_; }
    const std::string &slave_name() const { return slave_name_; }

    /// Adds to `screen` what the terminal shows within 10 ms; false when nothing came.
    bool read_into(std::string &screen) const
    {
        pollfd ready = {master_, POLLIN, 0};
        char buffer[4096];
        // Once the terminal has no other end, it reads as an error at once.
        const ssize_t n = poll(&ready, 1, 10) > 0 ? read(master_, buffer, sizeof buffer) : 0;
        if (n <= 0)
            return false;
        screen.append(buffer, static_cast<size_t>(n));
        return true;
    }

    /// Types `key` as if on the keyboard (Ctrl-C is '\x03').
    bool type(char key) const { return write(master_, &key, 1) == 1; }

private:
    int master_ = -1;
    std::string slave_name_;
};

/// Starts `args` (a program's path first) in a session of its own whose
/// controlling terminal is `terminal`, with descriptors 0, 1 and 2 on the
/// terminal or, where `files` names one, on that file; `background` runs it
/// in a process group other than the terminal's foreground one, its stop
/// (reading the terminal from the background) reported as exit 99. Returns
/// the id of the process, -1 when it could not be started.
pid_t start_on_terminal(const PseudoTerminal &terminal, const std::vector<std::string> &args,
                        const std::array<std::string, 3> &files, bool background = false)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    const int slave = open(terminal.slave_name().c_str(), O_RDWR); // becomes the controlling terminal
    for (int fd = 0; fd < 3; fd++) {
        const int target = files[fd].empty() ? slave
                           : fd == 0         ? open(files[fd].c_str(), O_RDONLY)
                                             : open(files[fd].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(target, fd);
    }
    close(terminal.master());
    if (background) {
        const pid_t job = fork();
        if (job < 0)
            _exit(97);
        if (job == 0) {
            setpgid(0, 0);
        } else {
            setpgid(job, job);
            int status = 0;
            waitpid(job, &status, WUNTRACED);
            if (WIFSTOPPED(status)) {
                kill(job, SIGKILL);
                _exit(99);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
        }
    }
    execv(argv[0], argv.data());
    _exit(127);
}

/// The status of `pid` once it has ended, what it wrote on `terminal` read
/// into `screen` meanwhile; -1 when it did not end within a minute.
int screen_until_exit(const PseudoTerminal &terminal, pid_t pid, std::string &screen)
{
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
        if (!terminal.read_into(screen) && waitpid(pid, &status, WNOHANG) == pid)
            break;
    return status;
}

/// What a short run on a new pseudo-terminal did.
struct TerminalRun {
    /// The raw wait status, or -1 when it neither ended nor waited for Enter within the time.
    int status;
    /// It was still running a while after its prompt appeared, until Enter was typed.
    bool waited;
    /// What it wrote on the terminal.
    std::string screen;
};

/// Runs a short search in a session of its own whose controlling terminal is
/// a new pseudo-terminal, with standard input from it and standard output to
/// it or, when `out_file` is not empty, to that file; `background` runs it in
/// a process group other than the terminal's foreground one. Enter is typed
/// once the prompt appears.
TerminalRun run_on_terminal(const TempDir &dir, const std::string &out_file, bool background)
{
    write_file(dir.file("data.dat"), reference_data());
    const PseudoTerminal terminal;
    if (!terminal.usable())
        return {-1, false, "no pseudo-terminal"};
    const pid_t pid = start_on_terminal(terminal,
                                        {ODESEARCH_BIN, dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "2", "0",
                                         "CTVERCE", "-s", "1"},
                                        {"", out_file, dir.file("err")}, background);
    if (pid < 0)
        return {-1, false, "no process"};
    TerminalRun run{-1, false, ""};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!terminal.read_into(run.screen))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = status;
            break;
        }
        if (!run.waited && run.screen.find(kPrompt) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            run.waited = waitpid(pid, &status, WNOHANG) == 0;
            if (!run.waited) {
                run.status = status;
                break;
            }
            if (!terminal.type('\n'))
                break;
        }
    }
    if (run.status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return run;
}

} // namespace

#endif

// Many runs with standard error on a terminal show how far they are on one
// line that rewrites itself, and wipe it before the table's lines and at the end.
TEST(Progress, ManyRunsShowTheirProgressOnATerminalAndWipeIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "pseudo-terminals are POSIX here";
#else
    TempDir dir;
    write_file(dir.file("data.dat"), reference_data());
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.usable());
    const pid_t pid = start_on_terminal(terminal,
                                        {ODESEARCH_BIN, dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "30",
                                         "CTVERCE", "-s", "1", "-r", "3", "-j", "2"},
                                        {"/dev/null", dir.file("out"), ""});
    ASSERT_GE(pid, 0);
    std::string screen;
    const int status = screen_until_exit(terminal, pid, screen);
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(screen.find("Dokonceno 3 z 3 behu, nejlepsi ctverce "), std::string::npos) << screen;
    // The last thing on the terminal is the wiped line: blanks between two carriage returns.
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), '\r') << screen;
    const size_t blanks_start = screen.find_last_not_of(' ', screen.size() - 2);
    ASSERT_NE(blanks_start, std::string::npos);
    EXPECT_EQ(screen[blanks_start], '\r') << screen;
    EXPECT_GT(screen.size() - 2 - blanks_start, 20u) << "the blanks cover the line";
    EXPECT_EQ(read_file(dir.file("out")).find("Dokonceno"), std::string::npos) << "progress goes to standard error only";
#endif
}

// The recommended job on a terminal shows one line that updates in place
// instead of a line per run, and keeps it at the end; the table of runs goes
// into the log all the same, and onto a console that is no terminal as before.
TEST(Progress, TheRecommendedJobOnATerminalShowsALineInPlaceOfTheTable)
{
#ifdef _WIN32
    GTEST_SKIP() << "pseudo-terminals are POSIX here";
#else
    for (const bool to_terminal : {true, false}) {
        SCOPED_TRACE(to_terminal ? "standard output on the terminal" : "standard output to a file");
        TempDir dir;
        write_file(dir.file("data.dat"), reference_data());
        const PseudoTerminal terminal;
        ASSERT_TRUE(terminal.usable());
        // -r 3 ends the job of -a once three runs have ended.
        const pid_t pid = start_on_terminal(
            terminal,
            {ODESEARCH_BIN, dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "30", "CTVERCE", "-s", "1",
             "-a", "600", "-r", "3", "-j", "2", "-l", dir.file("log")},
            {"/dev/null", to_terminal ? "" : dir.file("out"), ""});
        ASSERT_GE(pid, 0);
        std::string screen;
        const int status = screen_until_exit(terminal, pid, screen);
        ASSERT_TRUE(WIFEXITED(status)) << screen;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string console = to_terminal ? screen : read_file(dir.file("out"));
        const size_t table = console.find("Beh\tSemeno\tPrava\tCtverce\tKorelace\tRovnice");
        EXPECT_EQ(table == std::string::npos, to_terminal) << console;
        EXPECT_EQ(console.find("\n3\t3\t") == std::string::npos, to_terminal) << console;
        if (to_terminal) {
            // While the runs go, with the time left; at the end, as a line of its own.
            EXPECT_NE(screen.find(", zbyva "), std::string::npos) << screen;
            const size_t kept = screen.rfind("\rDokonceno 3 z 3 behu, nejlepsi ctverce ");
            ASSERT_NE(kept, std::string::npos) << screen;
            const size_t end = screen.find('\n', kept);
            ASSERT_NE(end, std::string::npos) << screen;
            EXPECT_EQ(screen.substr(kept, end - kept).find("zbyva"), std::string::npos) << screen;
            EXPECT_LT(screen.find("Nejlepsi beh: "), std::string::npos);
            EXPECT_GT(screen.find("Nejlepsi beh: "), end);
        }
        const std::string log = read_file(dir.file("log"));
        EXPECT_NE(log.find("Beh\tSemeno\tPrava\tCtverce\tKorelace\tRovnice\n1\t1\tne\t"), std::string::npos) << log;
        EXPECT_NE(log.find("\n3\t3\t"), std::string::npos) << log;
        EXPECT_EQ(log.find("Dokonceno"), std::string::npos) << log;
    }
#endif
}

// On a terminal the first signal says at once, before the generation that is
// running ends, that the search ends after it, and the second that the
// program ended at once. Both are sent while the search is stopped (a Ctrl-C
// typed would come when the terminal gets to it): going on, the program takes
// the one right after the other, its notices before anything else it does.
TEST(Interrupt, OnATerminalEachSignalSaysWhatItDoesAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "pseudo-terminals are POSIX here";
#else
    TempDir dir;
    write_file(dir.file("data.dat"), reference_data());
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.usable());
    const std::string log = dir.file("log.txt");
    struct Reaped {
        pid_t pid;
        int status = -1;
        ~Reaped()
        {
            if (status == -1 && pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } child{start_on_terminal(terminal,
                              {ODESEARCH_BIN, dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "200", "1000000",
                               "CTVERCE", "-s", "5", "-j", "1", "-l", log},
                              {"/dev/null", dir.file("out"), ""})};
    ASSERT_GE(child.pid, 0);
    std::string screen;
    const auto shows = [&](const std::string &text) {
        for (int i = 0; i < 3000 && screen.find(text) == std::string::npos; i++)
            terminal.read_into(screen);
        return screen.find(text) != std::string::npos;
    };
    // Generation 0 is in the log (the parameter block, a blank line, the heading and its line): generation 1 runs.
    for (int i = 0; i < 6000 && count_lines(read_file(log)) < 13; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stop_child(child.pid));
    const std::string table = read_file(log);
    for (const int sig : {SIGINT, SIGTERM, SIGCONT})
        kill(child.pid, sig);
    // The terminal shows a line feed as a carriage return and a line feed.
    EXPECT_TRUE(shows("Vypocet skonci po dokonceni bezici generace, dalsi Ctrl-C ukonci program ihned.\r\n"
                      "Program ukoncen ihned.\r\n"))
        << screen;
    waitpid(child.pid, &child.status, 0);
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGTERM);
    EXPECT_EQ(read_file(log), table) << "said before the generation ended";
    EXPECT_EQ(read_file(dir.file("out")).find("Nejlepsi reseni:"), std::string::npos);
#endif
}

TEST(WaitForEnter, OnlyWhenSomeoneAtTheTerminalWaits)
{
#ifdef _WIN32
    GTEST_SKIP() << "pseudo-terminals are POSIX";
#else
    struct Case {
        const char *name;
        bool out_to_file;
        bool background;
        bool waits;
    };
    const Case cases[] = {
        {"input and output on the terminal, in the foreground", false, false, true},
        {"output into a file", true, false, false},
        {"a job in the background", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out_file = c.out_to_file ? dir.file("out.txt") : "";
        const TerminalRun run = run_on_terminal(dir, out_file, c.background);
        ASSERT_NE(run.status, -1) << "it waited with nobody to type Enter; the terminal shows:\n" << run.screen;
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << "99: stopped for reading the terminal in the background";
        EXPECT_EQ(run.waited, c.waits);
        EXPECT_EQ(run.screen.find(kPrompt) != std::string::npos, c.waits);
        if (c.out_to_file) {
            const std::string out = read_file(out_file);
            EXPECT_NE(out.find("Nejlepsi reseni:"), std::string::npos);
            EXPECT_EQ(out.find(kPrompt), std::string::npos);
        }
    }
#endif
}

TEST(OutOfMemory, MidSearchTheBestFoundIsReportedFirst)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // Trees of depth 18 fill most of the 320 MB in generation 0; the
    // generations after it run out of memory. With many runs, the first one
    // runs out and ends the job.
    for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"-r", "3"}}) {
        SCOPED_TRACE(options.empty() ? "one search" : "many runs");
        TempDir dir;
        write_file(dir.file("data.dat"), reference_data());
        std::vector<std::string> args = {dir.file("data.dat"), "2", "18", "ne", "0.8", "0.2", "100", "20", "CTVERCE",
                                         "-s", "1", "-j", "1", "-l", dir.file("log.txt")};
        args.insert(args.end(), options.begin(), options.end());
        const ProcessResult r = run_search_limited(320000, args);
        EXPECT_EQ(r.exit_code, shell_status(-8));
        EXPECT_EQ(r.err, "Nedostatek pameti!\n");
        const std::string log = read_file(dir.file("log.txt"));
        for (const std::string *text : {&r.out, &log}) {
            if (options.empty()) {
                EXPECT_NE(text->find("\n0\t"), std::string::npos) << "generation 0 was scored";
                EXPECT_EQ(text->find("\n20\t"), std::string::npos) << "the search did not run to its end";
            } else {
                EXPECT_NE(text->find("\nNejlepsi beh: 1 (semeno 1)\n"), std::string::npos) << *text;
            }
            EXPECT_NE(text->find("\n\nNejlepsi reseni:\n"), std::string::npos);
            EXPECT_NE(text->find("\nFitness: ctverce = "), std::string::npos);
        }
    }
}

TEST(OutOfMemory, AMillionSamplesSearchOnManyThreadsInAFewHundredMegabytes)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
    // A thread's memory does not grow with the samples: 10^6 of them on 8
    // threads fit in 640 MB of address space (thread stacks and the
    // allocator's arenas included), where the whole solutions and
    // coefficients of a batch used to take gigabytes.
    TempDir dir;
    std::string text = "0 0 1\n";
    text.reserve(std::size_t{24} << 20);
    char line[64];
    for (int k = 1; k <= 1000000; k++) {
        std::snprintf(line, sizeof line, "%.3f %.6e\n", k * 0.001, std::sin(k * 0.001));
        text += line;
    }
    write_file(dir.file("big.dat"), text);
    const ProcessResult r = run_search_limited(
        640000, {dir.file("big.dat"), "2", "3", "ne", "0.8", "0.2", "16", "1", "CTVERCE", "-s", "1", "-j", "8"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\n1\t"), std::string::npos) << "generation 1 was scored";
    EXPECT_NE(r.out.find("\nFitness: ctverce = "), std::string::npos);
}

TEST(OutOfMemory, IsAMessageAndExitCode)
{
    SKIP_WITHOUT_ADDRESS_LIMIT();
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
        std::vector<std::string> args = {dir.file("data.dat")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-s", "1"});
        const ProcessResult r = run_search_limited(500000, args);
        EXPECT_EQ(r.exit_code, shell_status(-8));
        EXPECT_EQ(r.err, "Nedostatek pameti!\n");
    }
}
