// A single search of a long signal on many threads: the wall and processor
// time of its start (the scoring made: the stepper's times recorded, the
// probe), of generation 0 and of the generations after it, so that a part
// that runs on one thread shows as a share of processor time far below the
// threads. Usage: bench_threads [SAMPLES [GENERATIONS [THREADS [ORIGIN JITTER]]]]
// (default 1000000 10 8 0 0: samples at h = 0.1 of y'' = -4 y with noise,
// from t = ORIGIN, each time moved by up to JITTER steps).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "io/data_file.h"
#include "search/search.h"
#include "searches.h"

using namespace odesearch;

namespace {

/// `samples` samples of cos(2 (t - origin)) with normal noise of deviation
/// 0.01 at origin + 0.1 k, each time moved by up to `jitter` of the step.
MeasuredData long_signal(int samples, double origin, double jitter)
{
    std::mt19937 engine(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::uniform_real_distribution<double> shift(-jitter, jitter);
    MeasuredData data;
    data.y_poc = {1.0, 0.0};
    data.t_dane = {origin};
    data.y_dane = {1.0};
    for (int k = 1; k <= samples; k++) {
        const double t = origin + 0.1 * (k + shift(engine));
        data.t_dane.push_back(t);
        data.y_dane.push_back(std::cos(2 * (t - origin)) + noise(engine));
    }
    return data;
}

/// The wall and processor clocks at the points of a search.
struct Marks : SearchListener {
    using Clock = std::chrono::steady_clock;
    struct Mark {
        Clock::time_point wall;
        std::clock_t cpu;
    };
    std::vector<Mark> marks;
    void mark() { marks.push_back({Clock::now(), std::clock()}); }
    void scoring_started() override { mark(); }
    void scored(int, Diff_R *const *, const Fitness *, int, const GPContext &) override { mark(); }
};

void print_phase(const char *what, const Marks::Mark &from, const Marks::Mark &to)
{
    const double wall = std::chrono::duration<double>(to.wall - from.wall).count();
    const double cpu = static_cast<double>(to.cpu - from.cpu) / CLOCKS_PER_SEC;
    std::printf("%-28s %9.3f s wall %9.3f s processor  %5.2f threads busy\n", what, wall, cpu, cpu / wall);
}

} // namespace

int main(int argc, char **argv)
{
    const int samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int generations = argc > 2 ? std::atoi(argv[2]) : 10;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    const double origin = argc > 4 ? std::atof(argv[4]) : 0.0;
    const double jitter = argc > 5 ? std::atof(argv[5]) : 0.0;
    const MeasuredData data = long_signal(samples, origin, jitter);
    SearchConfig p;
    p.depth = 3;
    p.iter_num = generations;
    p.seed = 7;
    std::printf("%d samples from %g, jitter %g; 2 3 ne 0.8 0.2 100 %d CTVERCE -s 7 -j %d\n", samples, origin, jitter,
                generations, threads);
    Marks marks;
    marks.mark();
    quiet_search(p, data, threads, &marks);
    marks.mark();
    const std::vector<Marks::Mark> &m = marks.marks;
    if (m.size() < 4)
        return 1;
    print_phase("start: the scoring made", m[0], m[1]);
    print_phase("generation 0", m[1], m[2]);
    print_phase("generations 1 on", m[2], m[m.size() - 2]);
    print_phase("the end", m[m.size() - 2], m.back());
    print_phase("the whole search", m[0], m.back());
    return 0;
}
