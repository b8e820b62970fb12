// Helpers shared by the tests: running the real programs, temporary folders.
#ifndef ODESEARCH_TESTS_SUPPORT_H
#define ODESEARCH_TESTS_SUPPORT_H

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/equation.h"
#include "fit/answer.h"
#include "io/data_file.h"
#include "search/multi_run.h"
#include "search/search.h"

/// What a finished process left behind.
struct ProcessResult {
    /// The exit status as the shell sees it (0 ... 255), or -1 when it did not exit normally.
    int exit_code;
    std::string out;
    std::string err;
};

/// Runs `program` with `args` in the folder `workdir` (the current one when
/// empty), with standard input from /dev/null, and collects its output.
ProcessResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &workdir = "");

/// The exit status the shell sees for `main` returning `code`.
inline int shell_status(int code) { return code & 0xff; }

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string &path);

/// Everything written to the open file `f` from its start; `f` is then closed.
std::string drained(std::FILE *f);

/// Writes `content` to `path` as it stands (no newline translation).
void write_file(const std::string &path, const std::string &content);

/// A fresh folder that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    /// `name` inside the folder.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/// True in a build under a sanitizer whose shadow memory reserves more address
/// space than a test's `ulimit -v` leaves (AddressSanitizer, ThreadSanitizer).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif
#else
constexpr bool kShadowMemory = false;
#endif

/// Skips the test where a limit of the address space cannot be tested:
/// Windows has no `ulimit -v`, and a sanitizer's shadow memory needs more
/// address space than the limit leaves.
#ifdef _WIN32
#define SKIP_WITHOUT_ADDRESS_LIMIT() GTEST_SKIP() << "address-space limits are POSIX here"
#else
#define SKIP_WITHOUT_ADDRESS_LIMIT()                                                                          \
    if (!kShadowMemory) {                                                                                      \
    } else                                                                                                     \
        GTEST_SKIP() << "the sanitizer's shadow memory does not run under a limit of the address space"
#endif

/// Runs odesearch with `args` under `ulimit -v kib`.
ProcessResult run_search_limited(long kib, const std::vector<std::string> &args);

/// The number of line feeds in `s`.
size_t count_lines(const std::string &s);

#ifndef _WIN32

/// Stops the child process `pid` (SIGSTOP) and returns once it has stopped:
/// signals sent to it meanwhile wait, and once it gets SIGCONT it takes all
/// of them, the lower number first, before it goes on with anything else.
/// False when it ended instead.
bool stop_child(int pid);

/// Waits until the main thread of process `pid` has spent `cpu_seconds` of
/// processor time more than when called (or a minute passed): it works, as
/// /proc shows on Linux; elsewhere it waits half a second.
void wait_until_main_thread_works(int pid, double cpu_seconds);

/// A program running as a child process, with standard input from /dev/null
/// and its output in the files "out" and "err" of `dir`.
class ChildProcess {
public:
    /// Starts `program` (a path, not looked up in PATH) with `args`; throws
    /// std::runtime_error, with the reason, when it cannot be started.
    ChildProcess(const std::string &program, const std::vector<std::string> &args, const TempDir &dir);
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    /// Waits until the file `log` holds at least `lines` lines (or a minute passed).
    void wait_for_log_lines(const std::string &log, size_t lines) const;
    /// Waits until the file `name` holds `text` (or a minute passed).
    void wait_for_text(const std::string &name, const std::string &text) const;
    void send(int sig) const;
    /// stop_child of the process.
    bool stop() const { return stop_child(pid); }
    /// Waits until the process's main thread sleeps in the system, blocked on
    /// something outside it (opening a pipe that nobody reads, say), as /proc
    /// shows on Linux, or a minute passed; elsewhere it returns at once.
    void wait_until_blocked() const;
    /// wait_until_main_thread_works of the process.
    void wait_until_main_thread_works(double cpu_seconds) const { ::wait_until_main_thread_works(pid, cpu_seconds); }
    /// The raw wait status.
    int wait() const;
    /// The raw wait status once the process ended within `seconds`; else it
    /// is ended (SIGTERM, then SIGKILL) and the result is -1.
    int wait_at_most(int seconds) const;
    int id() const { return pid; }
    std::string out() const { return read_file(dir.file("out")); }
    std::string err() const { return read_file(dir.file("err")); }

private:
    const TempDir &dir;
    int pid;
};

#endif

#ifdef __linux__

/// Expects of process `pid` that its main thread alone takes SIGINT and
/// SIGTERM and every other thread blocks both (SigBlk in /proc), looked at
/// once it has at least `threads` threads and its main thread no longer holds
/// them back as it does for a moment while it starts threads (ten seconds at
/// most). Returns the number of its threads besides the main one.
int expect_main_thread_alone_takes_interrupts(int pid, size_t threads);

#endif

/// A data file of a noisy damped oscillation, `samples` samples at a step of
/// 0.1: on so many samples a refinement takes long.
std::string long_signal(int samples);

/// The output of odesample, generated once per test program.
const std::string &reference_data();

/// The measured data of order `rad` in `text`, which must read without an
/// error; data off the grid draw a warning, which is not checked.
odesearch::MeasuredData parsed_data(const std::string &text, int rad);

/// The data of the equation `e` from the start `y0` as odesample writes them
/// (RK4 at h = 0.1 up to t = 40, numbers with %.5e), read back as the search
/// reads a file; with `noise`, normal noise of that share of the signal's
/// root mean square added (the same draws every time).
odesearch::MeasuredData sampled_equation(const odesearch::Equation &e, const std::vector<double> &y0,
                                         double noise = 0);

/// Data as people measure them: `values(t)` (the exact signal) at t0 + k*step
/// for k = 1 ... count, each with normal noise of `share` of its value (the
/// same draws for the same seed), in a plain file of order `rad` whose line 1
/// holds t0 and the exact start `start`, numbers with ten digits.
odesearch::MeasuredData measured_signal(const std::function<double(double)> &values, double t0, double step, int count,
                                        const std::vector<double> &start, double share = 0, unsigned seed = 1);

/// reference_data() as the search reads it with order `rad`, read once.
const odesearch::MeasuredData &reference_measured(int rad = 2);

/// A file that holds reference_data(), written once per test program.
const std::string &reference_data_file();

/// odesearch on reference_data_file() with order 2, depth 3, no g, Pc 0.8,
/// Pm 0.2 and least squares, N candidates, I generations and `options`, run
/// in `workdir` (the current folder when empty).
ProcessResult search_reference(int N, int I, const std::vector<std::string> &options, const std::string &workdir = "");

/// Hands what a search tells to the functions that are set.
struct Observer : odesearch::SearchListener {
    std::function<void(int iter, odesearch::Diff_R *const *gener, const odesearch::Fitness *fitness, int n,
                       const odesearch::GPContext &trees)>
        on_scored;
    std::function<void(const char *message)> on_warning;
    void scored(int iter, odesearch::Diff_R *const *gener, const odesearch::Fitness *fitness, int n,
                const odesearch::GPContext &trees) override
    {
        if (on_scored)
            on_scored(iter, gener, fitness, n, trees);
    }
    void warning(const char *message) override
    {
        if (on_warning)
            on_warning(message);
    }
};

/// Hands what a job of many runs tells to the functions that are set.
struct RunObserver : odesearch::RunListener {
    std::function<void(const odesearch::RunOutcome &outcome)> on_arrived, on_finished;
    std::function<void()> on_waiting;
    std::function<void(const char *message)> on_warning;
    void arrived(const odesearch::RunOutcome &o) override
    {
        if (on_arrived)
            on_arrived(o);
    }
    void finished(const odesearch::RunOutcome &o) override
    {
        if (on_finished)
            on_finished(o);
    }
    void waiting() override
    {
        if (on_waiting)
            on_waiting();
    }
    void warning(const char *message) override
    {
        if (on_warning)
            on_warning(message);
    }
};

/// run_searches of `runs` runs of `config` on `threads` workers of an executor of its own.
int runs_with(const odesearch::SearchConfig &config, int runs, int threads, const odesearch::MeasuredData &data,
              const odesearch::StopRequest &stop, odesearch::RunListener &listener,
              const odesearch::ScorerFactory &scoring = odesearch::fast_scoring());

/// The search of `config` on `data`, scored on `threads` threads (an executor
/// of its own), telling `listener` (none: nothing is told).
odesearch::SearchResult search_with(const odesearch::SearchConfig &config, const odesearch::MeasuredData &data,
                                    int threads = 1, odesearch::SearchListener *listener = nullptr,
                                    const odesearch::StopRequest &stop = odesearch::StopRequest(),
                                    const odesearch::ScorerFactory &scoring = odesearch::fast_scoring());

/// What a seeded search leaves: its result, and what odesearch prints of it
/// on the console and into the log (the table, then the report), run-time lines dropped.
struct PrintedSearch {
    odesearch::SearchResult result;
    std::string out;
    std::string log;
};

/// search_with, printed as odesearch prints a search; `observer` also hears every call.
PrintedSearch printed_search(const odesearch::SearchConfig &config, const odesearch::MeasuredData &data, int threads = 1,
                       const odesearch::ScorerFactory &scoring = odesearch::fast_scoring(),
                       odesearch::SearchListener *observer = nullptr);

/// `text` without its run-time line ("Cas behu: ..."), the one part of a seeded run that varies.
std::string without_run_time(const std::string &text);

/// Standard error without what -p says of its answer's fit (the warnings that
/// it fits far above the noise or is an RK4 artefact): for tests of other things.
std::string without_answer_warning(const std::string &err);

/// The equation of order `degree` whose trees hold `trees` (g after the
/// coefficients when there is one more), a terminal k >= 1 standing for numbers[k - 1].
odesearch::Equation numbered_equation(int degree, std::vector<std::vector<int>> trees,
                                      const std::vector<double> &numbers);

/// Draws of a normal distribution that are the same everywhere (the
/// distributions of <random> are not).
struct Normal {
    explicit Normal(unsigned seed) : draws(seed) {}
    double operator()();
    std::mt19937_64 draws;
};

/// The least squares of `e`'s solution on `data`, as the search scores it.
double least_squares_of(const odesearch::Equation &e, const odesearch::MeasuredData &data);

/// The answer of `starts` (each ended at by one run, 1, 2, ...) on one thread.
odesearch::Answer answer(const std::vector<odesearch::Equation> &starts, const odesearch::MeasuredData &data,
                         const odesearch::AnswerSettings &settings = {});

/// The text of the answer's chosen row.
std::string chosen_text(const odesearch::Answer &a);

#endif
