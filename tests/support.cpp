/*
 * Gives the tests their processes, input data and in-process searches. Programs run either to
 * their end through the shell, their output captured in a temporary folder, or as a child process
 * that a test signals and watches by polling its files and, on Linux, /proc. Test signals are
 * written as text and read back by the data reader, so they carry the rounding and the layout of a
 * data file. The polling waits give up silently when their time is over, so a test must check for
 * itself that what it waited for came.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/search_report.h"
#include "core/equation.h"
#include "core/executor.h"
#include "scoring/scoring.h"

using namespace odesearch;

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawn_redirected passes it on so that the child
// gets the tests' environment.
extern char **environ;
#endif

namespace {

// `s` as one word for a POSIX shell. Nothing is special between single quotes but the quote
// itself, which closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace

// A file that cannot be opened reads as empty; the waits below rely on this while a child has not
// yet made its file.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Takes over `f`: it is closed here and must not be used afterwards.
std::string drained(std::FILE *f)
{
    std::rewind(f);
    std::string text;
    // `ch` is an int so that EOF stays distinct from a byte of 255.
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(f);
    return text;
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

TempDir::TempDir()
{
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; attempt++) {
        auto candidate = base / ("odesearch-test-" + std::to_string(rd()));
        // False means that the name is taken, perhaps by a test program running at the same time,
        // and another is tried; other failures throw from here.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failures here instead of throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Waits for the program to end. `capture` removes its folder on return, so both outputs are read
// into the result before that.
ProcessResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &workdir)
{
    TempDir capture;
    std::string command;
    if (!workdir.empty())
        command += "cd " + quote(workdir) + " && ";
    command += quote(program);
    for (const auto &a : args)
        command += " " + quote(a);
    // The redirections belong to the program, not to the cd: when cd fails, neither file is made
    // and both outputs read as empty. Input from /dev/null ends at once instead of waiting for a
    // terminal.
    command += " </dev/null >" + quote(capture.file("out")) + " 2>" + quote(capture.file("err"));
    const int status = std::system(command.c_str());
    ProcessResult r;
#ifdef _WIN32
    r.exit_code = status;
#else
    // -1 stands for an end by a signal, which has no exit code.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    r.out = read_file(capture.file("out"));
    r.err = read_file(capture.file("err"));
    return r;
}

ProcessResult run_search_limited(long kib, const std::vector<std::string> &args)
{
    // The inner shell limits its own address space and then becomes the search program, so the
    // tests themselves stay unlimited. The program is $0 and `args` are "$@", which pass through
    // without a second round of quoting.
    std::vector<std::string> shell = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                                      ODESEARCH_BIN};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell);
}

const std::string &reference_data()
{
    // The program runs at the first call only; later calls share its output.
    static const std::string data = run_program(ODESAMPLE_BIN, {}).out;
    return data;
}

// The first line holds the time 0 and the values 1 and 0 there; `samples` lines follow, 0.1 apart.
// The small sine of 37.1 k is a fixed disturbance, so the same count gives the same text.
std::string long_signal(int samples)
{
    std::string text = "0 1 0\n";
    char line[64];
    for (int k = 1; k <= samples; k++) {
        const double t = 0.1 * k;
        std::snprintf(line, sizeof line, "%g\t%.6e\n", t,
                      std::cos(2 * t) * std::exp(-0.01 * t) + 0.05 * std::sin(37.1 * k));
        text += line;
    }
    return text;
}

const std::string &reference_data_file()
{
    // `dir` must come before `path`, whose initialiser writes into it. Being static, the folder
    // stays until the test program exits and is then removed.
    static const TempDir dir;
    static const std::string path = [] {
        const std::string p = dir.file("data.dat");
        write_file(p, reference_data());
        return p;
    }();
    return path;
}

std::string without_run_time(const std::string &text)
{
    const size_t at = text.find("Cas behu: ");
    if (at == std::string::npos)
        return text;
    // Cuts from the label through its line feed: "a\nCas behu: 3\nb" becomes "a\nb". Without a
    // line feed everything from the label on goes.
    const size_t end = text.find('\n', at);
    return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + 1));
}

std::string without_answer_warning(const std::string &err)
{
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        // One past the line feed or, for a last line without one, the end of the text: for "ab"
        // find gives npos, min gives 1, and `end` is 2.
        const size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
        const std::string line = err.substr(at, end - at);
        if (line.rfind("Varovani: rezidua ", 0) != 0 && line.rfind("Varovani: reseni rovnice je artefakt", 0) != 0 &&
            line.rfind("Varovani: sum dat roste", 0) != 0)
            kept += line;
        at = end;
    }
    return kept;
}

// `options` come after the nine fixed arguments.
ProcessResult search_reference(int N, int I, const std::vector<std::string> &options, const std::string &workdir)
{
    std::vector<std::string> args = {reference_data_file(), "2", "3", "ne", "0.8", "0.2", std::to_string(N),
                                     std::to_string(I), "CTVERCE"};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(ODESEARCH_BIN, args, workdir);
}

size_t count_lines(const std::string &s)
{
    // Counts line feeds, so a last line still being written does not count.
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

#ifndef _WIN32

namespace {

/// Throws std::runtime_error with `what` and the text of the error number
/// `code`, unless `code` is 0.
void throw_on_error(int code, const std::string &what)
{
    // The posix_spawn family returns its error number instead of setting errno.
    if (code != 0)
        throw std::runtime_error(what + ": " + std::strerror(code));
}

/// Starts `argv[0]` with standard input from /dev/null and its output in the
/// files "out" and "err" of `dir`; the id of the process it started.
pid_t spawn_redirected(const std::vector<char *> &argv, const TempDir &dir)
{
    // Each step runs only while `code` is 0, so the first error is the one reported.
    posix_spawn_file_actions_t actions;
    throw_on_error(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const int written = O_WRONLY | O_CREAT | O_TRUNC;
    int code = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (code == 0)
        code = posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(), written, 0644);
    if (code == 0)
        code = posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), written, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. Without attributes the child
    // inherits the signal mask of the calling thread.
    if (code == 0)
        code = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // Destroyed before the check, which may throw.
    posix_spawn_file_actions_destroy(&actions);
    throw_on_error(code, std::string("cannot start ") + argv[0]);
    return pid;
}

/// `program` and `args` as the argument vector of a new process; the strings
/// must outlive it.
std::vector<char *> argument_vector(const std::string &program, const std::vector<std::string> &args)
{
    // The casts only satisfy the signature of posix_spawn, which does not write to the strings.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // The null pointer marks the end of the arguments.
    argv.push_back(nullptr);
    return argv;
}

} // namespace

// A failed start throws rather than keep an id of -1, for which kill() would
// signal every process that the tests may signal.
ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args, const TempDir &dir_)
    : dir(dir_), pid(spawn_redirected(argument_vector(program, args), dir_))
{
}

// Polls every 10 ms, 6000 times, so for about a minute at least, then returns whatever the log
// holds.
void ChildProcess::wait_for_log_lines(const std::string &log, size_t lines) const
{
    for (int i = 0; i < 6000 && count_lines(read_file(log)) < lines; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// `name` is a path as read_file takes it, not a name within `dir`.
void ChildProcess::wait_for_text(const std::string &name, const std::string &text) const
{
    for (int i = 0; i < 6000 && read_file(name).find(text) == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Must come before the wait that reaps the process: after that its id may belong to another one.
void ChildProcess::send(int sig) const
{
    kill(pid, sig);
}

// Returns only once the stop has taken effect, which kill alone does not wait for. `pid` must be a
// child of the tests. If it ended instead, it is reaped here and a later wait finds nothing.
bool stop_child(int pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, WUNTRACED) == pid)
        if (WIFSTOPPED(status))
            return true;
        else if (WIFEXITED(status) || WIFSIGNALED(status))
            return false;
    return false;
}

void wait_until_main_thread_works(int pid, double cpu_seconds)
{
#ifdef __linux__
    // utime and stime, the 14th and 15th fields of the thread's stat, in clock ticks.
    const std::string stat_file = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
    const auto cpu = [&] {
        const std::string stat = read_file(stat_file);
        // The name in parentheses may itself hold spaces and parentheses, so fields are counted
        // from the last one.
        const size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            return -1.0;
        std::istringstream fields(stat.substr(name_end + 2));
        std::string field;
        double ticks = 0;
        // The text now starts at the third field, hence k = 3. With 100 ticks a second, 20 and 5
        // ticks make 0.25 s.
        for (int k = 3; k <= 15 && fields >> field; k++)
            if (k >= 14)
                ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    const double start = cpu();
    // The time is measured from the call, not from the start of the process; a negative value,
    // from a process that is gone, ends the wait.
    for (int i = 0; i < 6000 && cpu() >= 0 && cpu() < start + cpu_seconds; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#else
    (void)pid, (void)cpu_seconds;
    // Without /proc both arguments are ignored and a fixed half second has to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
#endif
}

void ChildProcess::wait_until_blocked() const
{
#ifdef __linux__
    // The state is the third field of /proc/PID/stat, after "(NAME)": S for a sleep that a signal ends.
    const auto asleep = [this] {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t name_end = stat.rfind(')');
        return name_end != std::string::npos && stat.compare(name_end, 4, ") S ") == 0;
    };
    // A process that has ended never reads as asleep, so the wait then lasts its full length.
    for (int i = 0; i < 6000 && !asleep(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
}

// Gives the raw status for WIFEXITED and its kin, not an exit code.
int ChildProcess::wait() const
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The raw status when the process ends in time, else -1, even if it then ends properly on SIGTERM.
// Either way it has been reaped on return.
int ChildProcess::wait_at_most(int seconds) const
{
    // 100 polls of 10 ms a second: 2 seconds make 200.
    for (int i = 0; i < seconds * 100; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A launcher ends what it started on SIGTERM; SIGKILL would leave that running.
    send(SIGTERM);
    // Five seconds to end on SIGTERM before SIGKILL, which cannot be caught, so that the last wait
    // returns.
    for (int i = 0; i < 500; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    send(SIGKILL);
    wait();
    return -1;
}

#endif

#ifdef __linux__

namespace {

/// SIGINT and SIGTERM as bits of a thread's mask of signals in /proc.
constexpr unsigned long kInterruptBits = (1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1));

/// The mask of signals that each thread of process `pid` blocks now, by thread id.
std::map<std::string, unsigned long> signal_masks(int pid)
{
    std::map<std::string, unsigned long> masks;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        // A thread that ended after the listing yields no lines and is left out of the map.
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                masks[task.path().filename().string()] = std::stoul(line.substr(7), nullptr, 16);
    }
    return masks;
}

/// signal_masks once there are at least `threads` threads and the main one
/// takes SIGINT and SIGTERM, or after ten seconds.
std::map<std::string, unsigned long> settled_signal_masks(int pid, size_t threads)
{
    std::map<std::string, unsigned long> masks;
    for (int attempt = 0; attempt < 200; attempt++) {
        masks = signal_masks(pid);
        // Read too early, some threads may not exist yet, or the main one may still block the
        // signals while it starts them.
        if (masks.size() >= threads && (masks[std::to_string(pid)] & kInterruptBits) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return masks;
}

} // namespace

// Returns how many other threads were checked, since after the time limit there may be fewer than
// `threads`; the caller can tell from it that the check was not empty.
int expect_main_thread_alone_takes_interrupts(int pid, size_t threads)
{
    int others = 0;
    for (const auto &[task, blocked] : settled_signal_masks(pid, threads)) {
        const bool main_thread = task == std::to_string(pid);
        SCOPED_TRACE("thread " + task);
        EXPECT_EQ(blocked & kInterruptBits, main_thread ? 0 : kInterruptBits);
        others += main_thread ? 0 : 1;
    }
    return others;
}

#endif

MeasuredData parsed_data(const std::string &text, int rad)
{
    std::istringstream in(text);
    std::ostringstream err;
    MeasuredData data;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failure the test goes on with whatever `data` holds.
    EXPECT_EQ(read_data(in, "data", rad, data, err), 0) << err.str();
    return data;
}

// The order of the data is the number of values in `start`. The noise is proportional to each
// value, with `share` as its relative standard deviation, so it vanishes where the signal is zero.
MeasuredData measured_signal(const std::function<double(double)> &values, double t0, double step, int count,
                             const std::vector<double> &start, double share, unsigned seed)
{
    std::mt19937_64 draws(seed);
    // The top 53 bits of a draw, divided by 2^53. The added half keeps the result above 0, where
    // the logarithm below is finite.
    const auto uniform = [&] { return (static_cast<double>(draws() >> 11) + 0.5) / 9007199254740992.0; };
    // The Box-Muller transform: two uniform draws make one standard normal value.
    const auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); };
    char line[100];
    std::snprintf(line, sizeof line, "%.10g", t0);
    std::string text = line;
    for (double v : start) {
        std::snprintf(line, sizeof line, " %.10g", v);
        text += line;
    }
    text += "\n";
    for (int k = 1; k <= count; k++) {
        const double t = t0 + step * k, v = values(t);
        std::snprintf(line, sizeof line, "%.10g %.10g\n", t, v + (share > 0 ? share * v * normal() : 0.0));
        text += line;
    }
    return parsed_data(text, static_cast<int>(start.size()));
}

// Solves `e` at 401 times from 0 to 40 and reads the solution back as data. `noise` is a share of
// the root mean square of the whole solution, unlike in measured_signal: 0.01 with an rms of 2
// gives a standard deviation of 0.02 everywhere. `y0` needs one value for each order of `e`.
MeasuredData sampled_equation(const Equation &e, const std::vector<double> &y0, double noise)
{
    MeasuredData grid;
    grid.y_poc = y0;
    // Multiplied rather than summed, so rounding errors do not pile up along the grid.
    for (int k = 0; k <= 400; k++)
        grid.t_dane.push_back(k * 0.1);
    std::vector<double> y;
    // Called for the solution it leaves in `y`; the grid has no measured values, and the score is
    // dropped.
    score_equation(e, grid, y);
    double rms = 0;
    for (double v : y)
        rms += v * v;
    rms = std::sqrt(rms / static_cast<double>(y.size()));
    // mt19937_64's draws are the same everywhere; the distributions of <random> are not.
    std::mt19937_64 draws(2024);
    const auto uniform = [&] { return (static_cast<double>(draws() >> 11) + 0.5) / 9007199254740992.0; };
    const auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); };
    char line[100];
    std::snprintf(line, sizeof line, "%.5e", 0.0);
    std::string text = line;
    for (double v : y0) {
        std::snprintf(line, sizeof line, " %.5e", v);
        text += line;
    }
    text += "\n";
    // Starts at 1 because the first line already holds `y0`, without noise.
    for (size_t k = 1; k < y.size(); k++) {
        std::snprintf(line, sizeof line, "%.5e\t%.5e \n", grid.t_dane[k], y[k] + (noise > 0 ? noise * rms * normal() : 0.0));
        text += line;
    }
    return parsed_data(text, e.degree);
}

// Parses the data once for each order. The lock covers the lookup and the insertion, and map
// entries do not move, so references handed out earlier stay valid when another order is added.
const MeasuredData &reference_measured(int rad)
{
    static std::mutex mutex;
    static std::map<int, MeasuredData> read;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = read.find(rad);
    if (it == read.end())
        it = read.emplace(rad, parsed_data(reference_data(), rad)).first;
    return it->second;
}

SearchResult search_with(const SearchConfig &config, const MeasuredData &data, int threads, SearchListener *listener,
                         const StopRequest &stop, const ScorerFactory &scoring)
{
    // One less than `threads`, so 0 for a single thread; runs_with passes its count unchanged.
    Executor executor(threads - 1);
    // Takes the place of a null `listener`, as run_search needs a reference.
    SearchListener quiet;
    return run_search(config, data, executor.team(), listener != nullptr ? *listener : quiet, stop, scoring);
}

// Runs one search with two tables attached, one set up as the console and one as the log, and
// returns both texts without the run time, which would differ between equal searches.
PrintedSearch printed_search(const SearchConfig &config, const MeasuredData &data, int threads, const ScorerFactory &scoring,
                       SearchListener *observer)
{
    std::FILE *out = std::tmpfile();
    std::FILE *log = std::tmpfile();
    TableListener console(out, true), table(log, false);
    std::vector<SearchListener *> listeners = {&console, &table};
    if (observer != nullptr)
        listeners.push_back(observer);
    ListenerList all(listeners);
    PrintedSearch printed;
    printed.result = search_with(config, data, threads, &all, StopRequest(), scoring);
    print_report(out, printed.result);
    print_report(log, printed.result);
    // The reports must be printed by now: drained closes the files, and temporary files vanish
    // with that.
    printed.out = without_run_time(drained(out));
    printed.log = without_run_time(drained(log));
    return printed;
}

int runs_with(const SearchConfig &config, int runs, int threads, const MeasuredData &data, const StopRequest &stop,
              RunListener &listener, const ScorerFactory &scoring)
{
    Executor executor(threads);
    return run_searches(config, runs, data, executor, stop, listener, scoring);
}

odesearch::Equation numbered_equation(int degree, std::vector<std::vector<int>> trees,
                                      const std::vector<double> &numbers)
{
    odesearch::Equation e;
    e.degree = degree;
    // One tree more than the degree is the right side: degree 2 with 3 trees has one, with 2 trees
    // none. This must be read before `trees` is moved away.
    e.right_side = static_cast<int>(trees.size()) > degree;
    e.trees = std::move(trees);
    odesearch::number_parameters(e, numbers);
    return e;
}

double Normal::operator()()
{
    const auto uniform = [&] { return (static_cast<double>(draws() >> 11) + 0.5) / 9007199254740992.0; };
    // Drawn in a statement of its own because the operands of a product may be evaluated in either
    // order; this fixes which draw goes into the logarithm.
    const double u = uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * uniform());
}

double least_squares_of(const odesearch::Equation &e, const odesearch::MeasuredData &data)
{
    std::vector<double> y;
    return odesearch::score_equation(e, data, y).hodn_nejmensi_ctverce;
}

odesearch::Answer answer(const std::vector<odesearch::Equation> &starts, const odesearch::MeasuredData &data,
                         const odesearch::AnswerSettings &settings)
{
    std::vector<odesearch::FinalEquation> finals;
    // Each start is scored on `data` here and numbered from 1 by its place in `starts`.
    for (size_t k = 0; k < starts.size(); k++)
        finals.push_back({starts[k], least_squares_of(starts[k], data), {static_cast<int>(k) + 1}});
    return odesearch::answer_of(finals, data, odesearch::Team(), {}, settings);
}

std::string chosen_text(const odesearch::Answer &a)
{
    // at() throws when the chosen row is not in the front, as with an empty one.
    return a.front.at(a.chosen_row).text;
}
