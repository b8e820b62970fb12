// Outputs that cannot be written: every one is reported once, the run
// finishes what it can and ends with -9, and a file that is replaced (-o, -g)
// is either complete or left as it was. Outputs shared with others: a pipe
// whose reader left, closed standard descriptors, an output that is standard
// output, a log that another process writes, the leftovers of a killed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/result_plot.h"
#include "support.h"

using namespace odesearch;

#ifdef __linux__
#include <sys/mount.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

/// A tmpfs of 256 KiB mounted on a folder of its own and filled up after an
/// old file "old.txt" was written; mounted() is false where no file system can
/// be mounted (without the right to).
class FullFileSystem {
public:
    FullFileSystem() : mount_point_(dir_.file("full"))
    {
        fs::create_directory(mount_point_);
#ifdef __linux__
        mounted_ = mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256k") == 0;
#endif
        if (!mounted_)
            return;
        write_file(file("old.txt"), "old\n");
        std::FILE *filler = std::fopen(file("filler").c_str(), "wb");
        const std::string block(4096, 'x');
        while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr)
            std::fclose(filler);
    }
    ~FullFileSystem()
    {
#ifdef __linux__
        if (mounted_)
            umount2(mount_point_.c_str(), MNT_DETACH);
#endif
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    bool mounted() const { return mounted_; }
    std::string file(const std::string &name) const { return mount_point_ + "/" + name; }
    /// The names in the file system.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(mount_point_))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    TempDir dir_;
    std::string mount_point_;
    bool mounted_ = false;
};

/// One output pointed at a target that cannot take it.
struct OutputCase {
    std::string name;
    std::string program;
    /// The arguments; "TARGET" stands for the target's name.
    std::vector<std::string> args;
    /// Standard output goes to the target instead of an option naming it.
    bool standard_output;
    /// The message on standard error, with "TARGET" for the target's name.
    std::string err;
    int exit_code;
    /// The target is replaced as a whole, so an old file there stays as it was.
    bool replaced;
};

std::vector<OutputCase> output_cases(const std::string &data)
{
    const std::vector<std::string> search = {data, "2", "3", "ne", "0.8", "0.2", "20", "3", "CTVERCE", "-s", "7"};
    const auto with = [&search](std::vector<std::string> options) {
        std::vector<std::string> args = search;
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    std::vector<OutputCase> cases = {
        {"log", ODESEARCH_BIN, with({"-l", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n", EXIT_UNWRITTEN, false},
        {"table", ODESEARCH_BIN, with({"-o", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n", EXIT_UNWRITTEN,
         true},
        {"standard output", ODESEARCH_BIN, with({}), true, "Standardni vystup nelze zapsat!\n", EXIT_UNWRITTEN,
         false},
        {"odesample", ODESAMPLE_BIN, {}, true, "Vystup nelze zapsat!\n", 1, false},
    };
    if (pictures_available())
        cases.push_back({"picture", ODESEARCH_BIN, with({"-g", "TARGET"}), false, "Soubor TARGET nelze zapsat!\n",
                         EXIT_UNWRITTEN, true});
    return cases;
}

std::string replaced_all(std::string text, const std::string &target)
{
    for (size_t at; (at = text.find("TARGET")) != std::string::npos;)
        text.replace(at, 6, target);
    return text;
}

ProcessResult run_case(const OutputCase &c, const std::string &target)
{
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(replaced_all(a, target));
    if (!c.standard_output)
        return run_program(c.program, args);
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >\"$TARGET\"", c.program});
    return run_program("/usr/bin/env", [&] {
        std::vector<std::string> env_args = {"TARGET=" + target, "/bin/sh"};
        env_args.insert(env_args.end(), args.begin(), args.end());
        return env_args;
    }());
}

class Outputs : public ::testing::Test {
protected:
    void SetUp() override { write_file(dir.file("data.dat"), reference_data()); }
    /// A short seeded search on the data with `options`.
    std::vector<std::string> search(const std::vector<std::string> &options) const
    {
        std::vector<std::string> args = {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "30", "CTVERCE",
                                         "-s", "7"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }
    /// odesearch with `args` run by `sh -c script`, the arguments as "$@".
    static ProcessResult in_shell(const std::string &script, const std::vector<std::string> &args)
    {
        std::vector<std::string> shell = {"-c", script, ODESEARCH_BIN};
        shell.insert(shell.end(), args.begin(), args.end());
        return run_program("/bin/sh", shell);
    }
    TempDir dir;
};

} // namespace

TEST_F(Outputs, ADeviceThatIsFullIsReported)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (const OutputCase &c : output_cases(dir.file("data.dat"))) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = run_case(c, "/dev/full");
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        EXPECT_EQ(r.err, replaced_all(c.err, "/dev/full"));
        if (c.program == ODESEARCH_BIN && !c.standard_output) {
            EXPECT_NE(r.out.find("Nejlepsi reseni:"), std::string::npos) << "the run goes on";
        }
    }
}

TEST_F(Outputs, AFullFileSystemKeepsTheOldFileAndNoPartOfTheNew)
{
    for (const OutputCase &c : output_cases(dir.file("data.dat"))) {
        SCOPED_TRACE(c.name);
        const FullFileSystem full;
        if (!full.mounted())
            GTEST_SKIP() << "no file system can be mounted here";
        // A file written in place would free the old file's space when emptied.
        const std::string target = full.file(c.replaced ? "old.txt" : "new.txt");
        const ProcessResult r = run_case(c, target);
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        EXPECT_EQ(r.err, replaced_all(c.err, target));
        if (c.replaced) {
            EXPECT_EQ(read_file(target), "old\n");
            EXPECT_EQ(full.names(), (std::vector<std::string>{"filler", "old.txt"})) << "no temporary file is left";
        }
    }
}

TEST_F(Outputs, WhatCanBeWrittenIsWrittenBesideAFailure)
{
    const std::string log = dir.file("log.txt");
    const std::string csv = dir.file("fit.csv");
    const ProcessResult r = run_program(ODESEARCH_BIN, {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "3",
                                                        "CTVERCE", "-s", "7", "-l", log, "-o", "/dev/full", "-g",
                                                        dir.file("no/such/fit.svg"), "-o", csv});
    EXPECT_EQ(r.exit_code, shell_status(EXIT_UNWRITTEN));
    const std::string picture = pictures_available()
                                    ? "Soubor " + dir.file("no/such/fit.svg") + " nelze zapsat!\n"
                                    : "Obrazky nejsou v tomto sestaveni k dispozici, soubor " +
                                          dir.file("no/such/fit.svg") + " nevznikne.\n";
    EXPECT_EQ(r.err, picture);
    EXPECT_NE(read_file(log).find("\nFitness: ctverce = "), std::string::npos);
    EXPECT_EQ(read_file(csv).rfind("t,namerene,reseni\n", 0), 0u);
}

#ifndef _WIN32

namespace {

/// The exit status and standard error of odesearch with `args`, its standard
/// output a pipe whose reader has already closed it.
ProcessResult with_closed_pipe(const std::vector<std::string> &args, const TempDir &dir)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {-1, "", "no pipe"};
    close(ends[0]);
    std::vector<char *> argv{const_cast<char *>(ODESEARCH_BIN)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The test runs with SIGPIPE as it found it; the program must not depend on how it was started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaulted;
    sigemptyset(&defaulted);
    sigaddset(&defaulted, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaulted);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int code = posix_spawn(&pid, ODESEARCH_BIN, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (code != 0)
        return {-1, "", "cannot start odesearch"};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), "", read_file(dir.file("err"))};
}

/// Whether `line` is a whole line of the table: `GEN\tLS\tCORR\tindex = K`.
bool whole_table_line(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    const auto made_of = [](const std::string &s, const char *chars) {
        return !s.empty() && s.find_first_not_of(chars) == std::string::npos;
    };
    return fields.size() == 4 && made_of(fields[0], "0123456789") && made_of(fields[1], "-.0123456789infa") &&
           made_of(fields[2], "-.0123456789infa") && fields[3].rfind("index = ", 0) == 0 &&
           made_of(fields[3].substr(8), "-0123456789");
}

/// Whether the table after the first heading in `text`, up to the report,
/// has lines and every one of them is whole: every line that starts with a
/// digit or holds "index" is whole_table_line.
bool whole_table_lines(const std::string &text)
{
    const size_t heading = text.find("Gener.\tCtverce\tKorelace\n");
    if (heading == std::string::npos)
        return false;
    std::istringstream lines(text.substr(heading, text.find("Cas behu: ", heading) - heading));
    int table_lines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || (!std::isdigit(static_cast<unsigned char>(line[0])) && line.find("index") == std::string::npos))
            continue;
        if (!whole_table_line(line))
            return false;
        table_lines++;
    }
    return table_lines > 1;
}

} // namespace

// The reader of standard output left before the run began: the printing stops,
// never the search, the log or the files, and the run ends with -9.
TEST_F(Outputs, APipeThatItsReaderClosedStopsOnlyThePrinting)
{
    std::vector<std::string> files = {"-l", "log.txt", "-o", "fit.csv"};
    if (pictures_available())
        files.insert(files.end(), {"-g", "fit.svg"});
    const auto in = [](const std::string &folder, std::vector<std::string> options) {
        for (std::string &o : options)
            if (o[0] != '-')
                o = folder + "/" + o;
        return options;
    };
    TempDir unread;
    const ProcessResult piped = with_closed_pipe(search(in(unread.path(), files)), unread);
    EXPECT_EQ(piped.exit_code, shell_status(EXIT_UNWRITTEN)) << "141: ended by SIGPIPE";
    EXPECT_EQ(piped.err, "Standardni vystup nelze zapsat!\n");
    const ProcessResult read = run_program(ODESEARCH_BIN, search(in(dir.path(), files)));
    ASSERT_EQ(read.exit_code, 0);
    EXPECT_EQ(without_run_time(read_file(unread.file("log.txt"))), without_run_time(read_file(dir.file("log.txt"))));
    EXPECT_EQ(read_file(unread.file("fit.csv")), read_file(dir.file("fit.csv")));
    if (pictures_available()) {
        EXPECT_EQ(read_file(unread.file("fit.svg")), read_file(dir.file("fit.svg")));
    }
}

// An output named as standard output or error by another name, or the file one
// of them was redirected to, is written into that stream after what it holds.
TEST_F(Outputs, AnOutputThatIsStandardOutputOrErrorIsWrittenIntoItAsItStands)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *redirection;
        /// What the file holds after the notes: the CSV or a picture, or the log's second parameter block.
        const char *written;
    };
    std::vector<Case> cases = {
        {"-o /dev/stdout appended to a file", {"-o", "/dev/stdout"}, ">>", "\nt,namerene,reseni\n0,"},
        {"-o naming the file of standard output", {"-o", "FILE"}, ">>", "\nt,namerene,reseni\n0,"},
        {"-o /dev/stderr appended to a file", {"-o", "/dev/stderr"}, "2>>", "t,namerene,reseni\n0,"},
        {"-l naming the file of standard output", {"-l", "FILE"}, ">>", "\nParametry algoritmu:"},
    };
    if (pictures_available())
        cases.push_back({"-g /dev/stdout appended to a file", {"-g", "/dev/stdout"}, ">>", "<svg"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string notes = dir.file("notes.txt");
        write_file(notes, "notes of the day\n");
        std::vector<std::string> options = c.options;
        std::replace(options.begin(), options.end(), std::string("FILE"), notes);
        const ProcessResult r =
            in_shell("exec \"$0\" \"$@\" " + std::string(c.redirection) + " '" + notes + "'", search(options));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string text = read_file(notes);
        EXPECT_EQ(text.rfind("notes of the day\n", 0), 0u) << "what the file held is kept";
        const size_t report = text.find("\nFitness: ctverce = ");
        const size_t written = text.find(c.written, std::string("notes of the day\n").size());
        if (std::string(c.redirection) == ">>") {
            EXPECT_NE(report, std::string::npos) << "the console's lines are there too";
        }
        EXPECT_NE(written, std::string::npos) << text.substr(0, 400);
        if (written != std::string::npos && c.options[0] == "-l") {
            EXPECT_TRUE(whole_table_lines(text.substr(written))) << text;
        }
        for (const auto &entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().extension(), entry.path().filename() == "notes.txt" ? ".txt" : ".dat")
                << "no temporary file is left: " << entry.path();
    }
}

// A descriptor 0, 1 or 2 that the program was started without gets no file
// that the run opens (the log would take the console's lines or its messages).
TEST_F(Outputs, ClosedStandardDescriptorsAreNotTakenByTheLog)
{
    struct Case {
        const char *closed;
        int exit_code;
        /// Standard error (not looked at when it is closed).
        const char *err;
    };
    const Case cases[] = {
        {">&-", EXIT_UNWRITTEN,
         "Vypocet ukoncen po 1e-06 s.\nSoubor /no/such/fit.csv nelze zapsat!\nStandardni vystup nelze zapsat!\n"},
        {"<&-", EXIT_UNWRITTEN, "Vypocet ukoncen po 1e-06 s.\nSoubor /no/such/fit.csv nelze zapsat!\n"},
        {"2>&-", EXIT_UNWRITTEN, nullptr},
        {"<&- >&- 2>&-", EXIT_UNWRITTEN, nullptr},
    };
    // The limit makes a message while the log is open.
    const std::vector<std::string> options = {"-l", dir.file("log.txt"), "-o", "/no/such/fit.csv", "-t", "0.000001"};
    const ProcessResult plain = run_program(ODESEARCH_BIN, search(options));
    const std::string expected_log = without_run_time(read_file(dir.file("log.txt")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closed);
        fs::remove(dir.file("log.txt"));
        const ProcessResult r = in_shell("exec \"$0\" \"$@\" " + std::string(c.closed), search(options));
        EXPECT_EQ(r.exit_code, shell_status(c.exit_code));
        if (c.err != nullptr) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(without_run_time(read_file(dir.file("log.txt"))), expected_log)
            << "one parameter block, one table, no message";
    }
    EXPECT_EQ(plain.out.find("Parametry algoritmu:"), 0u);
}

// A second run with the log of one that runs says so and runs without it; the
// first one's log stays whole.
TEST_F(Outputs, ALogThatAnotherProcessWritesIsLeftToIt)
{
    const std::string log = dir.file("log.txt");
    const std::vector<std::string> first = {dir.file("data.dat"), "2", "3", "ne", "0.8", "0.2", "20", "1000000",
                                            "CTVERCE", "-s", "5", "-l", log};
    const ChildProcess running(ODESEARCH_BIN, first, dir);
    running.wait_for_log_lines(log, 14);
    const ProcessResult second = run_program(ODESEARCH_BIN, search({"-l", log}));
    running.send(SIGTERM);
    ASSERT_TRUE(WIFEXITED(running.wait()));
    EXPECT_EQ(second.exit_code, shell_status(EXIT_UNWRITTEN));
    EXPECT_EQ(second.err, "Soubor pro statistiku " + log + " pouziva jiny proces!\n");
    EXPECT_NE(second.out.find("\nFitness: ctverce = "), std::string::npos) << "it ran without the log";
    const std::string text = read_file(log);
    EXPECT_EQ(text.find("Parametry algoritmu:"), 0u);
    EXPECT_EQ(text.find("Parametry algoritmu:", 1), std::string::npos) << "one parameter block";
    EXPECT_NE(text.find("Semeno generatoru:          5\n"), std::string::npos) << "the first run's";
    EXPECT_TRUE(whole_table_lines(text)) << text;
    EXPECT_NE(text.find("\nFitness: ctverce = "), std::string::npos);
}

// The temporary files that a run killed outright left beside the target go
// with the next run that writes it; those of a process that runs (here, or
// holding its file locked elsewhere) and those of other targets stay.
TEST_F(Outputs, TemporaryFilesOfProcessesThatAreGoneAreRemoved)
{
    const ChildProcess gone("/bin/true", {}, dir);
    gone.wait();
    const std::string dead = std::to_string(gone.id()), alive = std::to_string(getpid());
    const std::vector<std::string> removed = {".fit.csv." + dead + ".0.tmp", ".fit.csv." + dead + ".7.tmp"};
    const std::vector<std::string> kept = {".fit.csv." + alive + ".0.tmp", ".fit.csv." + dead + ".1.tmp",
                                           ".other.csv." + dead + ".0.tmp", ".fit.csv.x.0.tmp",
                                           ".fit.csv." + dead + ".0.tmp.bak"};
    for (const std::vector<std::string> *names : {&removed, &kept})
        for (const std::string &name : *names)
            write_file(dir.file(name), "left\n");
    // As a process of another host or container would hold the file it writes.
    const int held = open(dir.file(".fit.csv." + dead + ".1.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ProcessResult r = run_program(ODESEARCH_BIN, search({"-o", dir.file("fit.csv")}));
    close(held);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("fit.csv")).rfind("t,namerene,reseni\n", 0), 0u);
    for (const std::string &name : removed)
        EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    for (const std::string &name : kept)
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
}

#endif
