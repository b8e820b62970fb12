// One search: the generational loop over a population of candidate equations.
#ifndef ODESEARCH_SEARCH_H
#define ODESEARCH_SEARCH_H

#include <vector>

#include "core/dif_rce.h"
#include "core/executor.h"
#include "core/fitness.h"
#include "core/gp.h"
#include "core/grammar.h"
#include "core/random.h"
#include "core/stop_request.h"
#include "io/data_file.h"
#include "scoring/scoring_pool.h"
#include "search/constant_refinement.h"
#include "search/search_result.h"

namespace odesearch {

/// Proposals of the weak form put into generation 0 and each restart by the
/// recommended job (-a), and the percent of the grown candidates with every
/// tree grown to the depth: the first ranks of every size go into generation
/// 0, and a fifth grown deep finds coefficients beyond the proposals' terms
/// without a loss elsewhere, on the textbook equations of bench/bench_textbook
/// and the known ones of bench/bench_constants (docs/benchmarks.md).
const int DEFAULT_PROPOSALS = 30;
const int DEFAULT_DEEP_SHARE = 20;

/// Runs of the recommended job (-a): more than its time allows, so that its
/// time limit alone ends it.
const int RECOMMENDED_RUNS = 1000000;

/// What a search decides by: its settings and its seed, never a file.
struct SearchConfig {
    /// Order of the equations.
    int rad = 2;
    /// Depth to which tree f0 is grown (every other tree to depth 1, or to
    /// `depth` too with grow_all).
    int depth = 2;
    /// Whether the equations carry g(t); in a job that alternates it, what its odd runs do.
    bool prava_strana = false;
    /// Whether the runs of a job of many runs try the equations both with and
    /// without g (-a): each run as run_right_side says. A single search is run
    /// 1 and goes as prava_strana says.
    bool alternate_g = false;
    float Pc = 0.8f;
    float Pm = 0.2f;
    int popul_size = 100;
    /// Generations after generation 0.
    int iter_num = 100;
    TMetoda zadana_metoda = CTVERCE;
    /// The seed of the search's random sequence.
    unsigned seed = 0;
    /// The table of constants that growth and mutation draw from: `num_const`
    /// of them (1 ... OWN_NUMBER - 1), each const_min + (r / 100) * (const_max
    /// - const_min) for r drawn in 0 ... 99.
    int num_const = 500;
    double const_min = -20.0;
    double const_max = 20.0;
    /// Longest tree, in codes, that crossover may make; 0 for no limit.
    int max_length = 0;
    /// Whether a search ends once its best least squares is `target` or less.
    bool has_target = false;
    double target = 0;
    /// The refinement of the best candidates' numbers during the search (-c); by default none.
    ConstantRefinement refinement;
    /// Generations without a better best after which every candidate but the
    /// two elite copies is grown anew; 0 for never (-n).
    int restart_after = 0;
    /// Whether every tree, not only f0, is grown to `depth` (-h).
    bool grow_all = false;
    /// Whether mutation also replaces, with probability Pm, a random subtree
    /// of a random tree of each candidate by a grown one (-b).
    bool subtree_mutation = false;
    /// Structures that the weak form proposes (propose_structures, -w) put
    /// into generation 0 and into every restart as candidates with numbers
    /// of their own, this many at a time in the last slots (at most all but
    /// two): the first ones into generation 0, the next ones into each
    /// restart, from the first again after the last; 0: none. They draw
    /// nothing from the search's random sequence.
    int proposals = 0;
    /// Percent of the candidates grown anew (generation 0, restarts) whose
    /// every tree, g too, is grown to `depth`, the first slots after the
    /// elite (-k); 0: none, 100: as grow_all.
    int deep_share = 0;
    /// The unary functions of the trees (codes of the grammar's unaries, -f);
    /// the arithmetic and PI are always there. Growth and mutation take them
    /// in the grammar's order, so their order here changes nothing.
    std::vector<int> functions = default_unaries();
};

/// Everything one search draws from and decides by, owned by that search:
/// its random sequence, its trees' constants and settings, its comparison.
/// How a search by `c` compares two fitness values: by its method.
Comparison comparison_of(const SearchConfig &c);

struct SearchContext {
    /// The context of a search seeded with `seed` that compares by `metoda`,
    /// with a table of `num_const` constants.
    SearchContext(unsigned seed, TMetoda metoda, int num_const);
    SearchContext(const SearchContext &) = delete;
    SearchContext &operator=(const SearchContext &) = delete;

    Random random;
    GPContext trees;
    Comparison comparison;
};

/// Draws max(n, 2) candidates of fitness[0 ... popul_size-1] from `random` and
/// returns the worst of them under `c` with probability p, else the second
/// worst. `gener` is not read.
int Tournament(Diff_R *const *gener, const Fitness *fitness, int popul_size, int n, float p, Random &random,
               const Comparison &c);

/// A scored generation as the progress table shows it.
struct GenerationSummary {
    /// 0 for generation 0.
    int iter;
    /// The best fitness seen before this generation (for generation 0: its own best).
    const Fitness &best_before;
    /// The best fitness of this generation.
    const Fitness &generation_best;
    /// Its slot.
    int best_index;
};

/// What a search tells while it runs, always on the thread that runs it.
class SearchListener {
public:
    virtual ~SearchListener() = default;
    /// Generation 0 has been grown; its scoring starts.
    virtual void scoring_started() {}
    /// A generation has been scored and the best so far updated.
    virtual void generation(const GenerationSummary &summary) { (void)summary; }
    /// Every scoring whole, for tests and benchmarks: the generation number,
    /// the scored candidates, their fitness and the context of their trees.
    /// A generation into which refined candidates went is told again with them.
    virtual void scored(int iter, Diff_R *const *generation, const Fitness *fitness, int n, const GPContext &trees)
    {
        (void)iter, (void)generation, (void)fitness, (void)n, (void)trees;
    }
    /// Something the user should know, as one line with its line feed: the
    /// vector integration differs from GSL's stepper (KERNEL_MISMATCH).
    virtual void warning(const char *message) { (void)message; }
};

/// Throws std::invalid_argument, naming the setting and what it must be,
/// unless `config` is one that a search can run: an order and a depth of at
/// least 1, an even population of at least 2, no fewer than 0 generations,
/// Pc and Pm within [0, 1], one of the comparisons, a max_length, restart
/// and refinement (every, count, limits) of at least 0, a finite target, and
/// a table of 1 ... OWN_NUMBER - 1 constants between finite bounds in order.
void check_config(const SearchConfig &config);

/// Runs the generational loop on `data` with the settings `config`, seeded
/// with config.seed, scoring on the threads of `team` with the scoring that
/// `scoring` makes, and telling `listener` how it goes. It ends early after
/// the generation in which its best least squares reaches config.target
/// (with config.has_target), and when `stop` asks it to (looked at before
/// every generation after generation 0). When memory runs
/// out after generation 0 has been scored, the result is the best found
/// before, with out_of_memory set; before that, std::bad_alloc is thrown.
/// The refinement of config.refinement works on the threads of `team` and
/// draws nothing from the search's random sequence, so the result depends on
/// the seed and the settings alone. Settings that check_config refuses throw
/// its std::invalid_argument before anything is drawn.
SearchResult run_search(const SearchConfig &config, const MeasuredData &data, Team team, SearchListener &listener,
                        const StopRequest &stop = StopRequest(), const ScorerFactory &scoring = fast_scoring());

/// Candidate-steps (new candidates of a generation times the steps of each
/// integration) that a scoring thread must have before it pays for itself:
/// about a millisecond of scoring a generation, against the hand-over and the
/// serial part of a generation, and the cores of others on a shared machine.
const long CANDIDATE_STEPS_PER_THREAD = 1L << 17;

/// The threads of a single search of `popul_size` candidates on `samples`
/// samples when none were asked for, on `cpus` CPUs: one for every
/// CANDIDATE_STEPS_PER_THREAD of a generation, at least one, at most `cpus`.
int search_threads(int popul_size, size_t samples, int cpus);

/// The solution of the best equation of `result` at the sample times of
/// `data`, as the scoring computes it: y(0), then y after every step; it
/// ends before the first step that failed.
std::vector<double> best_solution(const SearchResult &result, const MeasuredData &data);

} // namespace odesearch

#endif
