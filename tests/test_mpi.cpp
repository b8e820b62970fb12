// odesearch_mpi under mpirun: process 0 prints and writes what odesearch
// prints and writes for the same arguments, for any number of processes; bad
// input ends every process alike before any search; a signal, a time limit
// or a process that dies ends the job, never a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace odesearch;

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

/// How long a job of these tests may take before it counts as hanging.
constexpr int LONGEST_JOB = 120;

/// Sets up what the sanitizer builds need under MPI: OpenMPI unloads its
/// plugins at the end, so the leaks it leaves behind could not be traced to
/// it (and suppressed) unless they stay loaded and the stacks are unwound in
/// full; its own threads' locks are none of ours.
class SanitizersUnderMpi : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!kShadowMemory)
            return;
        setenv("OMPI_MCA_mca_base_component_disable_dlclose", "1", 1);
        append("ASAN_OPTIONS", "fast_unwind_on_malloc=0");
        append("LSAN_OPTIONS",
               std::string("print_suppressions=0:suppressions=") + MPI_SUPPRESSIONS_DIR + "/mpi.lsan.supp");
        append("TSAN_OPTIONS", std::string("suppressions=") + MPI_SUPPRESSIONS_DIR + "/mpi.tsan.supp");
    }

private:
    static void append(const char *name, const std::string &option)
    {
        const char *before = std::getenv(name);
        const std::string value = before != nullptr && *before != '\0' ? std::string(before) + ":" + option : option;
        setenv(name, value.c_str(), 1);
    }
};

const ::testing::Environment *const sanitizers = ::testing::AddGlobalTestEnvironment(new SanitizersUnderMpi);

/// The arguments of a search of `data` (order 2, depth 3, no g, 0.8, 0.2, N, I, `method`) with `options`.
std::vector<std::string> search_args(const std::string &data, int N, int I, const std::string &method,
                                     const std::vector<std::string> &options)
{
    std::vector<std::string> args = {data, "2", "3", "ne", "0.8", "0.2", std::to_string(N), std::to_string(I),
                                     method};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

/// search_args of the reference data.
std::vector<std::string> reference_args(int N, int I, const std::string &method,
                                        const std::vector<std::string> &options)
{
    return search_args(reference_data_file(), N, I, method, options);
}

/// What mpirun needs here before the processes: as root it must be told that
/// this is meant; the processes may be more than the cores and are bound to
/// none; OpenMPI's own notes on exit codes are left out unless `notes`.
std::vector<std::string> launcher_options(bool notes)
{
    std::vector<std::string> options;
    if (geteuid() == 0)
        options.push_back("--allow-run-as-root");
    for (const char *o : {"--oversubscribe", "--bind-to", "none"})
        options.push_back(o);
    if (!notes)
        options.push_back("-q");
    return options;
}

/// mpirun's arguments for `processes` processes of odesearch_mpi with `args`.
std::vector<std::string> job(int processes, const std::vector<std::string> &args, bool notes = false)
{
    std::vector<std::string> all = launcher_options(notes);
    for (const std::string &a : {std::string("-np"), std::to_string(processes), std::string(ODESEARCH_MPI_BIN)})
        all.push_back(a);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

/// The result of a child that ended with raw wait status `status` (-1: it hung and was ended).
ProcessResult ended(const ChildProcess &child, int status)
{
    EXPECT_NE(status, -1) << "the job did not end within " << LONGEST_JOB << " s";
    const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, child.out(), child.err()};
}

/// mpirun with `launch` to its end.
ProcessResult mpirun(const std::vector<std::string> &launch)
{
    const TempDir dir;
    const ChildProcess child(MPIEXEC_BIN, launch, dir);
    return ended(child, child.wait_at_most(LONGEST_JOB));
}

/// The lines of `text` that start with a run number: the table of runs.
std::vector<std::string> table_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
            line.find('\t') != std::string::npos)
            lines.push_back(line);
    return lines;
}

int run_of(const std::string &line)
{
    return std::atoi(line.c_str());
}

TEST(Mpi, ProcessZeroWritesWhatOdesearchWritesForAnyNumberOfProcesses)
{
    struct Case {
        const char *name;
        const char *method;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"runs on one thread each", "CTVERCE", {"-s", "7", "-r", "6", "-j", "1"}},
        {"two runs at once in each process, refined", "KORELACE", {"-s", "3", "-r", "7", "-j", "2", "-p"}},
        {"a target", "VAZSOUCET", {"-s", "20", "-r", "6", "-e", "0.5", "-j", "1"}},
        {"a single run", "CTVERCE", {"-s", "7", "-j", "1"}},
        {"constants refined inside the runs, every tree grown to the depth", "CTVERCE",
         {"-s", "5", "-r", "5", "-j", "1", "-c", "3", "-h", "-b", "-p"}},
        // Each process gives each run dealt to it the g of its number.
        {"the recommended job's runs with and without g", "CTVERCE", {"-s", "4", "-r", "5", "-j", "1", "-a", "100"}},
    };
    for (const Case &c : cases) {
        const auto with_outputs = [&](const TempDir &dir) {
            std::vector<std::string> options = c.options;
            for (const char *o : {"-l", "log.txt", "-o", "fit.csv", "-g", "fit.svg"})
                options.push_back(std::string(o).find('.') != std::string::npos ? dir.file(o) : o);
            return reference_args(30, 20, c.method, options);
        };
        const TempDir alone;
        const ProcessResult expected = run_program(ODESEARCH_BIN, with_outputs(alone));
        ASSERT_EQ(expected.exit_code, 0) << c.name << ": " << expected.err;
        for (int processes : {1, 2, 4}) {
            const TempDir dir;
            const ProcessResult r = mpirun(job(processes, with_outputs(dir)));
            const std::string where = std::string(c.name) + ", " + std::to_string(processes) + " processes";
            EXPECT_EQ(r.exit_code, expected.exit_code) << where << ": " << r.err;
            EXPECT_EQ(without_run_time(r.out), without_run_time(expected.out)) << where;
            EXPECT_EQ(r.err, expected.err) << where;
            EXPECT_EQ(without_run_time(read_file(dir.file("log.txt"))),
                      without_run_time(read_file(alone.file("log.txt"))))
                << where;
            for (const char *file : {"fit.csv", "fit.svg"})
                EXPECT_EQ(read_file(dir.file(file)), read_file(alone.file(file))) << where << ": " << file;
        }
    }
}

TEST(Mpi, EveryProcessDrawsProbabilitiesOutOfRangeAsOdesearchDoes)
{
    // The other processes make their searches of the command line as odesearch does.
    const std::vector<std::string> args = {reference_data_file(), "2", "3", "ne", "1.5", "-0.5", "30", "20",
                                           "CTVERCE", "-s", "9", "-r", "4", "-j", "1"};
    const ProcessResult expected = run_program(ODESEARCH_BIN, args);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    const ProcessResult r = mpirun(job(2, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_time(r.out), without_run_time(expected.out));
    EXPECT_EQ(r.err, expected.err);
}

TEST(Mpi, EveryProcessReadsATableAsOdesearchDoes)
{
    // Uneven times and y' estimated: every process must read the same data.
    const TempDir files;
    std::string table = "cas;signal;teplota\n";
    for (int k = 0; k <= 120; k++) {
        const double t = 0.1 * k + 0.02 * std::sin(3.7 * k);
        std::string row = std::to_string(t) + ";" + std::to_string(std::exp(-0.1 * t) * std::cos(2 * t)) + ";20\n";
        std::replace(row.begin(), row.end(), '.', ',');
        table += row;
    }
    write_file(files.file("table.csv"), table);
    const std::vector<std::string> args =
        search_args(files.file("table.csv"), 30, 10, "CTVERCE", {"-s", "5", "-r", "4", "-j", "1", "-p", "-y", "2"});
    const ProcessResult expected = run_program(ODESEARCH_BIN, args);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    const ProcessResult r = mpirun(job(2, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_time(r.out), without_run_time(expected.out));
    EXPECT_EQ(r.err, expected.err);
}

TEST(Mpi, TheWarningsOfTheCommandLineAndOfTheDataFileAreSaidOnce)
{
    const TempDir files;
    std::string table = "# logger 7\ncas\tsignal\n";
    for (int k = 0; k <= 60; k++)
        table += std::to_string(0.1 * k) + "\t" + (k == 7 ? "" : std::to_string(std::cos(2 * 0.1 * k))) + "\n";
    write_file(files.file("table.tsv"), table);
    const std::vector<std::string> args =
        search_args(files.file("table.tsv"), 30, 10, "CTVERCE", {"-s", "5", "-S", "7", "-r", "4", "-j", "1"});
    const ProcessResult expected = run_program(ODESEARCH_BIN, args);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    ASSERT_EQ(expected.err.rfind("Varovani: neznamy prepinac -S, ignoruji jej\n"
                                 "Varovani: nadbytecny argument 7, ignoruji jej\n"
                                 "Varovani: radek 10 tabulky nema cas nebo signal, preskakuji jej\n",
                                 0),
              0u)
        << expected.err;
    const ProcessResult r = mpirun(job(3, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_run_time(r.out), without_run_time(expected.out));
    EXPECT_EQ(r.err, expected.err);
}

TEST(Mpi, TheHelpIsProcessZerosAndEveryProcessEndsWith0)
{
    const ProcessResult expected = run_program(ODESEARCH_BIN, {"--help"});
    const ProcessResult r = mpirun(job(3, {"--help"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = r.out;
    const size_t at = out.find("odesearch_mpi ");
    ASSERT_NE(at, std::string::npos) << out;
    out.replace(at, 14, "odesearch ");
    EXPECT_EQ(out, expected.out);
    EXPECT_EQ(r.err, "");
}

TEST(Mpi, WithoutASeedEveryProcessRunsOnTheClockSeedOfProcessZero)
{
    const ProcessResult r = mpirun(job(4, reference_args(30, 10, "CTVERCE", {"-r", "8", "-j", "1"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string label = "Semeno generatoru:          ";
    const size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos);
    const std::string seed = r.out.substr(at + label.size(), r.out.find('\n', at) - at - label.size());
    const ProcessResult alone =
        run_program(ODESEARCH_BIN, reference_args(30, 10, "CTVERCE", {"-r", "8", "-j", "2", "-s", seed}));
    EXPECT_EQ(without_run_time(r.out), without_run_time(alone.out));
}

TEST(Mpi, BadInputEndsEveryProcessWithOdesearchsMessageAndExitCode)
{
    const TempDir dir;
    write_file(dir.file("initial.dat"), "0 x\n0.1 0.1\n");
    write_file(dir.file("sample.dat"), "0 0 1\n0.1 x\n");
    write_file(dir.file("empty.dat"), "0 0 1\n");
    const std::string log = dir.file("log.txt");
    struct Case {
        const char *name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"too few arguments", {reference_data_file(), "2", "3"}},
        {"an order that is no number",
         {reference_data_file(), "x", "3", "ne", "0.8", "0.2", "30", "20", "CTVERCE", "-r", "4"}},
        {"no data file", search_args(dir.file("none.dat"), 30, 20, "CTVERCE", {"-r", "4", "-l", log})},
        {"no data file, one run", search_args(dir.file("none.dat"), 30, 20, "CTVERCE", {"-l", log})},
        {"bad initial conditions", search_args(dir.file("initial.dat"), 30, 20, "CTVERCE", {"-r", "4", "-l", log})},
        {"a bad sample", search_args(dir.file("sample.dat"), 30, 20, "CTVERCE", {"-r", "4", "-l", log})},
        {"no samples", search_args(dir.file("empty.dat"), 30, 20, "CTVERCE", {"-r", "4", "-j", "-l", log})},
    };
    for (const Case &c : cases) {
        const ProcessResult expected = run_program(ODESEARCH_BIN, c.args);
        ASSERT_NE(expected.exit_code, 0) << c.name;
        const ProcessResult r = mpirun(job(3, c.args));
        EXPECT_EQ(r.exit_code, expected.exit_code) << c.name;
        // The usage names the program that was run.
        std::string out = r.out;
        for (size_t at; (at = out.find("odesearch_mpi ")) != std::string::npos;)
            out.replace(at, 14, "odesearch ");
        EXPECT_EQ(out, expected.out) << c.name;
        EXPECT_EQ(r.err, expected.err) << c.name;
        EXPECT_FALSE(std::filesystem::exists(log)) << c.name;
    }
}

TEST(Mpi, AProcessThatCannotReadTheDataOfProcessZeroEndsTheJob)
{
    struct Case {
        const char *name;
        /// The data file of the processes after 0, or null for none.
        const char *data;
        int exit_code;
        const char *message;
    };
    const std::string rows = reference_data().substr(0, reference_data().find("\n4.00000e+00") + 1);
    const Case cases[] = {
        {"no file", nullptr, 252, "Proces 1: Vstupni soubor data.dat nelze otevrit!\n"},
        {"other data", rows.c_str(), 250, "Proces 1: vstupni soubor data.dat obsahuje jina data nez v procesu 0!\n"},
        {"a bad sample", "0 0 1\n0.1 x\n", 250, "Proces 1: Chyba pri cteni vstupnich dat!Radek: 0.1 x\n"},
    };
    for (const Case &c : cases) {
        // Two folders hold two files of the same name, one for process 0, one for the others.
        const TempDir first, others;
        write_file(first.file("data.dat"), reference_data());
        if (c.data != nullptr)
            write_file(others.file("data.dat"), c.data);
        const std::vector<std::string> args =
            search_args("data.dat", 30, 20, "CTVERCE", {"-s", "1", "-r", "4", "-l", "log.txt"});
        std::vector<std::string> launch = launcher_options(false);
        for (const auto *folder : {&first, &others}) {
            if (folder == &others)
                launch.push_back(":");
            for (const std::string &a : {std::string("-np"), std::string(folder == &first ? "1" : "2"),
                                         std::string("--wdir"), folder->path(), std::string(ODESEARCH_MPI_BIN)})
                launch.push_back(a);
            launch.insert(launch.end(), args.begin(), args.end());
        }
        const ProcessResult r = mpirun(launch);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(first.file("log.txt"))) << c.name;
    }
}

/// The arguments of a job of `runs` runs on `threads` threads a process, each
/// run longer than the tests wait for a line of the log, with `options`.
std::vector<std::string> long_job(int runs, const std::string &threads, const std::vector<std::string> &options)
{
    std::vector<std::string> all = {"-s", "5", "-r", std::to_string(runs), "-j", threads};
    all.insert(all.end(), options.begin(), options.end());
    return reference_args(30, 1000, "CTVERCE", all);
}

/// Lines of the log of a job of many runs before the table's first line.
constexpr size_t HEADING_LINES = 13;

/// The process of `rank` that mpirun `launcher` started on this host, or -1.
pid_t process_of_rank(pid_t launcher, int rank)
{
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream stat(read_file(entry.path().string() + "/stat"));
        std::string pid, command, state;
        pid_t parent = 0;
        // The command is in parentheses and may hold blanks; the parent follows the state after it.
        std::getline(stat, pid, ' ');
        std::getline(stat, command, ')');
        stat >> state >> parent;
        if (parent != launcher)
            continue;
        std::istringstream environment(read_file(entry.path().string() + "/environ"));
        for (std::string variable; std::getline(environment, variable, '\0');)
            if (variable == wanted)
                return static_cast<pid_t>(std::atoi(name.c_str()));
    }
    return -1;
}

TEST(Mpi, ASignalToMpirunEndsTheJobAndTheLogKeepsEveryRunFinishedBefore)
{
    const TempDir dir;
    const ChildProcess child(MPIEXEC_BIN, job(3, long_job(60, "1", {"-l", dir.file("log.txt")})), dir);
    const std::string log = dir.file("log.txt");
    child.wait_for_log_lines(log, HEADING_LINES + 3);
    child.send(SIGTERM);
    const int status = child.wait_at_most(LONGEST_JOB);
    ASSERT_NE(status, -1) << "the job did not end";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Only whole lines count: the job may have been killed in the middle of one.
    std::string text = read_file(log);
    text = text.substr(0, text.rfind('\n') + 1);
    const std::vector<std::string> lines = table_lines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    const ProcessResult alone = run_program(ODESEARCH_BIN, long_job(run_of(lines.back()), "4", {}));
    const std::vector<std::string> all = table_lines(alone.out);
    for (size_t k = 0; k < lines.size(); k++) {
        ASSERT_EQ(run_of(lines[k]), static_cast<int>(k) + 1) << "runs in run order";
        if (lines[k].find(" (prerusen)") == std::string::npos) {
            EXPECT_EQ(lines[k], all[k]);
        }
    }
}

TEST(Mpi, ASignalToOneProcessStopsTheWholeJobWithTheReport)
{
    const TempDir dir;
    const ChildProcess child(MPIEXEC_BIN, job(3, long_job(60, "1", {"-l", dir.file("log.txt")})), dir);
    child.wait_for_log_lines(dir.file("log.txt"), HEADING_LINES + 2);
    const pid_t worker = process_of_rank(child.id(), 2);
    ASSERT_NE(worker, -1) << "process 2 not found among mpirun's children";
    kill(worker, SIGTERM);
    const ProcessResult r = ended(child, child.wait_at_most(LONGEST_JOB));
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(r.err.rfind("Vypocet prerusen signalem 15 po ", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("\nNejlepsi beh: "), std::string::npos);
    EXPECT_NE(r.out.find(" (prerusen)\n"), std::string::npos);
}

#ifdef __linux__

namespace {

/// Whether process `pid` ignores SIGPIPE (SigIgn in /proc).
bool ignores_broken_pipes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return (std::stoul(line.substr(7), nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
    return false;
}

} // namespace

#endif

// OpenMPI's own threads start before the program's handlers exist and would
// take a signal away from the main thread, which stops the search. A pipe
// whose reader left must make a failed write in every process, not its end.
TEST(Mpi, OnlyTheMainThreadOfEachProcessTakesTheSignals)
{
#ifndef __linux__
    GTEST_SKIP() << "the threads' signal masks are read from /proc";
#else
    const TempDir dir;
    const ChildProcess child(MPIEXEC_BIN, job(2, long_job(60, "1", {"-l", dir.file("log.txt")})), dir);
    // Once a run has ended, every thread of the job is there.
    child.wait_for_log_lines(dir.file("log.txt"), HEADING_LINES + 1);
    for (int rank : {0, 1}) {
        SCOPED_TRACE("process " + std::to_string(rank));
        const pid_t process = process_of_rank(child.id(), rank);
        EXPECT_NE(process, -1) << "not found among mpirun's children";
        // OpenMPI's threads at least, started inside MPI_Init_thread.
        if (process != -1) {
            EXPECT_GE(expect_main_thread_alone_takes_interrupts(process, 2), 1);
            EXPECT_TRUE(ignores_broken_pipes(process));
        }
    }
    child.send(SIGTERM);
    EXPECT_NE(child.wait_at_most(LONGEST_JOB), -1) << "the job did not end";
#endif
}

// Slurm's SIGTERM before its time limit goes to every process: during the
// refinements of -p process 0 ends them, reports and writes the files, and the
// others wait for it instead of ending the job.
TEST(Mpi, ASignalToEveryProcessDuringTheRefinementsEndsThemWithTheReport)
{
    const TempDir dir;
    write_file(dir.file("data.dat"), long_signal(6000));
    const std::string log = dir.file("log.txt"), csv = dir.file("fit.csv");
    const ChildProcess child(MPIEXEC_BIN,
                             job(2, search_args(dir.file("data.dat"), 20, 5, "CTVERCE",
                                                {"-s", "1", "-r", "8", "-j", "1", "-p", "-l", log, "-o", csv}),
                                 true),
                             dir);
    // The refinements of the eight final equations follow the last run's
    // line, on process 0's main thread alone (-j 1), which only dealt before.
    child.wait_for_text(log, "\n8\t8\t");
    wait_until_main_thread_works(process_of_rank(child.id(), 0), 0.1);
    ASSERT_EQ(read_file(log).find("Nejlepsi beh:"), std::string::npos) << "the report came already";
    for (int rank : {0, 1}) {
        const pid_t process = process_of_rank(child.id(), rank);
        EXPECT_NE(process, -1) << "process " << rank << " not found among mpirun's children";
        if (process != -1)
            kill(process, SIGTERM);
    }
    const ProcessResult r = ended(child, child.wait_at_most(LONGEST_JOB));
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_EQ(r.err.rfind("Zpresnovani preruseno signalem 15.\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("exited on signal"), std::string::npos) << "no process was ended by the signal: " << r.err;
    EXPECT_NE(r.out.find("\nZpresnene reseni:\n"), std::string::npos);
    EXPECT_EQ(read_file(csv).rfind("t,namerene,reseni,zpresnene\n", 0), 0u);
}

TEST(Mpi, AProcessThatDiesEndsTheJobWithAMessage)
{
    const TempDir dir;
    const ChildProcess child(MPIEXEC_BIN, job(3, long_job(60, "1", {"-l", dir.file("log.txt")}), true), dir);
    child.wait_for_log_lines(dir.file("log.txt"), HEADING_LINES + 2);
    const pid_t worker = process_of_rank(child.id(), 1);
    ASSERT_NE(worker, -1) << "process 1 not found among mpirun's children";
    kill(worker, SIGKILL);
    const ProcessResult r = ended(child, child.wait_at_most(LONGEST_JOB));
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("rank 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("exited on signal 9"), std::string::npos) << r.err;
}

TEST(Mpi, TimeLimitEndsTheJobWithTheBestFoundSoFar)
{
    // Without the limit the job would run for days.
    const ProcessResult r =
        mpirun(job(2, reference_args(20, 100000000, "CTVERCE", {"-s", "1", "-t", "0.5", "-r", "1000", "-j", "1"})));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Vypocet ukoncen po 0.5 s.\n");
    const std::vector<std::string> lines = table_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 2u) << "runs not started are skipped";
    for (size_t k = 0; k < lines.size(); k++) {
        EXPECT_EQ(run_of(lines[k]), static_cast<int>(k) + 1);
        EXPECT_NE(lines[k].find(" (prerusen)"), std::string::npos) << lines[k];
    }
    EXPECT_NE(r.out.find("Nejlepsi beh: "), std::string::npos);
}

#endif

} // namespace
