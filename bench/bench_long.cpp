// A long search of a noisy signal, with and without a limit on the size of
// the trees: time per generation at generations 10, 100 and 500, the longest
// tree, peak memory and the final least squares. Each setting runs in a
// process of its own, so that peak memory is its own.
// Usage: bench_long [SAMPLES [GENERATIONS [NOISE_SEED [LIMIT...]]]]   (default 5000 500 1 0 64; 0 = no limit)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "io/data_file.h"
#include "search/search.h"

#include "searches.h"

using namespace odesearch;

namespace {

/// `samples` samples at h = 0.1 of y'' = -4 y, y(0) = 1, y'(0) = 0, with
/// normal noise of deviation 0.1 drawn from `noise_seed`.
MeasuredData noisy_signal(int samples, unsigned noise_seed)
{
    std::mt19937 engine(noise_seed);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::ostringstream text;
    text << "0 1 0\n";
    for (int k = 1; k <= samples; k++) {
        const double t = 0.1 * k;
        text << t << " " << std::cos(2 * t) + noise(engine) << "\n";
    }
    std::istringstream in(text.str());
    std::ostringstream err;
    MeasuredData data;
    read_data(in, "noisy", 2, data, err);
    return data;
}

struct Figures {
    double ms_at[3];
    int longest;
    double least_squares;
};

/// The search `2 4 ne 0.8 0.2 500 GENERATIONS CTVERCE -s 1 -j 1 [-m LIMIT]` on `data`.
Figures measure(const MeasuredData &data, int generations, int limit)
{
    SearchConfig p;
    p.depth = 4;
    p.popul_size = 500;
    p.iter_num = generations;
    p.seed = 1;
    p.max_length = limit;
    Figures f{{0, 0, 0}, 0, 0};
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    ScoredObserver observer([&](int iter, Diff_R *const *gener, int n, const GPContext &) {
        const Clock::time_point now = Clock::now();
        const int marks[3] = {10, 100, 500};
        for (int m = 0; m < 3; m++)
            if (iter == marks[m])
                f.ms_at[m] = std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
        for (int k = 0; k < n; k++)
            for (int i = 0; i < gener[k]->get_f_count(); i++)
                f.longest = std::max(f.longest, gener[k]->tree(i).get_length());
    });
    const SearchResult r = quiet_search(p, data, 1, &observer);
    f.least_squares = r.best_fitness.hodn_nejmensi_ctverce;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const int samples = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int generations = argc > 2 ? std::atoi(argv[2]) : 500;
    const unsigned noise_seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;
    std::vector<int> limits;
    for (int k = 4; k < argc; k++)
        limits.push_back(std::atoi(argv[k]));
    if (limits.empty())
        limits = {0, 64};
    const MeasuredData data = noisy_signal(samples, noise_seed);
    std::printf("%d noisy samples of y'' = -4 y (noise seed %u); 2 4 ne 0.8 0.2 500 %d CTVERCE -s 1 -j 1\n", samples,
                noise_seed, generations);
    std::printf("%-10s %12s %12s %12s %10s %12s %14s\n", "-m", "ms at 10", "ms at 100", "ms at 500", "longest",
                "peak MiB", "least squares");
    for (int limit : limits) {
#ifndef _WIN32
        // A process of its own, so that the peak memory is this setting's alone.
        int pipe_fd[2];
        if (pipe(pipe_fd) != 0)
            return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            const Figures f = measure(data, generations, limit);
            if (write(pipe_fd[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
                _exit(1);
            _exit(0);
        }
        Figures f{};
        const bool got = read(pipe_fd[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        if (!got)
            return 1;
        // The peak resident memory of this child alone, in KiB.
        std::printf("%-10s %12.1f %12.1f %12.1f %10d %12.1f %14.6f\n", limit > 0 ? std::to_string(limit).c_str() : "none",
                    f.ms_at[0], f.ms_at[1], f.ms_at[2], f.longest, usage.ru_maxrss / 1024.0, f.least_squares);
#else
        const Figures f = measure(data, generations, limit);
        std::printf("%-10s %12.1f %12.1f %12.1f %10d %12s %14.6f\n", limit > 0 ? std::to_string(limit).c_str() : "none",
                    f.ms_at[0], f.ms_at[1], f.ms_at[2], f.longest, "-", f.least_squares);
#endif
        std::fflush(stdout);
    }
    return 0;
}
