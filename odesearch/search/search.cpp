#include "search/search.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/equation.h"
#include "core/gp.h"
#include "core/grammar.h"
#include "core/prefix.h"
#include "scoring/scorer.h"
#include "scoring/scoring.h"
#include "search/proposal_memo.h"

namespace odesearch {

Comparison comparison_of(const SearchConfig &c)
{
    Comparison comparison;
    comparison.metoda = c.zadana_metoda;
    return comparison;
}

SearchContext::SearchContext(unsigned seed, TMetoda metoda, int num_const) : random(seed), trees(random, num_const)
{
    comparison.metoda = metoda;
}

int Tournament(Diff_R *const * /*gener*/, const Fitness *fitness, int popul_size, int n, float p, Random &random,
               const Comparison &c)
{
    int index1 = random.rand() % popul_size;
    int index2 = random.rand() % popul_size;
    if (fitness[index1].je_lepsi(fitness[index2], c))
        std::swap(index1, index2);
    // index1 holds the worst candidate drawn, index2 the second worst.
    for (int i = 3; i <= n; i++) {
        const int index = random.rand() % popul_size;
        if (fitness[index1].je_lepsi(fitness[index], c)) {
            index2 = index1;
            index1 = index;
        } else if (fitness[index2].je_lepsi(fitness[index], c)) {
            index2 = index;
        }
    }
    const int r = random.rand() % 100;
    return p > r / 100.0 ? index1 : index2;
}

namespace {

/// One generation's candidates, created once and reused by copying contents.
class Population {
public:
    Population(int size, int rad, bool prava_strana)
    {
        members.reserve(static_cast<size_t>(size));
        for (int k = 0; k < size; k++)
            members.push_back(std::make_unique<Diff_R>(rad, prava_strana));
        for (auto &m : members)
            slots.push_back(m.get());
    }
    Diff_R *operator[](int k) const { return slots[static_cast<size_t>(k)]; }
    Diff_R *const *data() const { return slots.data(); }

private:
    std::vector<std::unique_ptr<Diff_R>> members;
    std::vector<Diff_R *> slots;
};

/// Refills old_generation: two copies of the best of new_generation, then
/// tournament picks. Tournament(.., 2, 0.0) returns the better of the two drawn.
void select_parents(const Population &old_generation, const Population &new_generation, const Fitness *fitness,
                    int popul_size, int best_index, SearchContext &ctx)
{
    *old_generation[0] = *new_generation[best_index];
    *old_generation[1] = *new_generation[best_index];
    for (int k = 2; k < popul_size; k++)
        *old_generation[k] = *new_generation[Tournament(new_generation.data(), fitness, popul_size, 2, 0.0f,
                                                        ctx.random, ctx.comparison)];
}

/// The longest tree that crossover and subtree mutation may make.
int longest_tree(const SearchConfig &p)
{
    return p.max_length > 0 ? p.max_length : INT_MAX;
}

/// The depth to which the trees other than f0 are grown.
int other_depth(const SearchConfig &p)
{
    return p.grow_all ? p.depth : 1;
}

/// Fills slots 2 ... popul_size-1 of new_generation by pairing parents of
/// old_generation, crossed with probability Pc, then mutates them.
void breed(const Population &old_generation, const Population &new_generation, int popul_size,
           const SearchConfig &p, SearchContext &ctx)
{
    const int max_length = longest_tree(p);
    for (int k = 2; k < popul_size; k += 2) {
        const int i1 = ctx.random.rand() % popul_size;
        const int i2 = ctx.random.rand() % popul_size;
        const int r = ctx.random.rand() % 100;
        if (r / 100.0 < p.Pc) {
            Crossover(old_generation[i1], old_generation[i2], new_generation[k], new_generation[k + 1], ctx.random,
                      max_length);
        } else {
            *new_generation[k] = *old_generation[i1];
            *new_generation[k + 1] = *old_generation[i2];
        }
    }
    for (int k = 2; k < popul_size; k++) {
        new_generation[k]->Mutation(p.Pm, ctx.trees);
        if (p.subtree_mutation)
            new_generation[k]->subtree_mutation(p.Pm, p.depth, other_depth(p), ctx.trees, max_length);
    }
}

/// Grows slots first ... popul_size-1 of `generation` anew, the first
/// deep_share percent of them with every tree to the depth.
void grow(const Population &generation, int first, int popul_size, const SearchConfig &p, SearchContext &ctx)
{
    const int deep = first + static_cast<int>(static_cast<long>(popul_size - first) * p.deep_share / 100);
    for (int k = first; k < popul_size; k++)
        generation[k]->generate_random(p.depth, ctx.trees, k < deep ? p.depth : other_depth(p));
}

/// The structures that the weak form proposes, handed out a batch at a time.
class Proposals {
public:
    Proposals(const SearchConfig &p, const MeasuredData &data)
        : per_batch(std::min(p.proposals, p.popul_size - 2)),
          all(per_batch > 0 ? proposals_of(data, p.rad, p.prava_strana) : nullptr)
    {
    }
    /// Writes the next batch into the last slots of generation[0 ... popul_size-1].
    void place(const Population &generation, int popul_size)
    {
        if (all == nullptr || all->empty())
            return;
        for (int k = popul_size - per_batch; k < popul_size; k++) {
            to_candidate((*all)[next], *generation[k]);
            next = (next + 1) % all->size();
        }
    }

private:
    const int per_batch;
    const std::shared_ptr<const std::vector<Equation>> all;
    size_t next = 0;
};

/// The best candidate seen so far and its fitness. An update either takes
/// effect whole or, when memory runs out during the copy, not at all.
class BestSoFar {
public:
    BestSoFar(int rad, bool prava_strana)
        : solution(std::make_unique<Diff_R>(rad, prava_strana)), spare(std::make_unique<Diff_R>(rad, prava_strana))
    {
    }
    void update(const Diff_R &candidate, const Fitness &f)
    {
        *spare = candidate;
        std::swap(solution, spare);
        fitness = f;
        found = true;
    }
    const Diff_R &equation() const { return *solution; }
    std::unique_ptr<Diff_R> solution, spare;
    Fitness fitness;
    bool found = false;
};

/// How far `evolve` got.
struct Progress {
    /// Generations run after generation 0.
    int generations = 0;
    /// Whether `stop` ended it before its last generation.
    bool stopped = false;
};

/// Generation 0 and the generations after it, until iter_num is reached, the
/// target is, or `stop` asks; the best candidate found goes into `best`.
Progress evolve(const SearchConfig &p, const MeasuredData &data, Team team, SearchListener &listener,
                const StopRequest &stop, const ScorerFactory &make_scoring, SearchContext &ctx, BestSoFar &best,
                std::vector<double> &convergence)
{
    const int popul_size = p.popul_size;
    Population old_generation(popul_size, p.rad, p.prava_strana);
    Population new_generation(popul_size, p.rad, p.prava_strana);
    std::vector<Fitness> fitness(static_cast<size_t>(popul_size));
    const std::unique_ptr<GenerationScoring> scoring = make_scoring(
        {data, p.rad, ctx.trees, ctx.comparison, team.first(popul_size), [&] { listener.warning(KERNEL_MISMATCH); }});
    const auto score = [&](int iter, const Population &generation) {
        const int best_index = scoring->score_all(generation.data(), fitness.data(), popul_size);
        listener.scored(iter, generation.data(), fitness.data(), popul_size, ctx.trees);
        return best_index;
    };
    CandidateRefiner refiner(p.refinement, data, ctx.trees, ctx.comparison);
    // The refined candidates are scored with the rest of their generation
    // again: those scored before come from the memo of the scoring.
    const auto score_refined = [&](int iter, const Population &generation, int best_index) {
        if (!refiner.due(iter) || refiner.refine_into(generation.data(), fitness.data(), popul_size, team) == 0)
            return best_index;
        return score(iter, generation);
    };

    Proposals proposals(p, data);
    grow(old_generation, 0, popul_size, p, ctx);
    proposals.place(old_generation, popul_size);
    listener.scoring_started();
    int best_index = score(0, old_generation);
    best.update(*old_generation[best_index], fitness[static_cast<size_t>(best_index)]);
    const int grown_best = best_index;
    best_index = score_refined(0, old_generation, best_index);
    if (best_index != grown_best)
        best.update(*old_generation[best_index], fitness[static_cast<size_t>(best_index)]);
    convergence.push_back(best.fitness.hodn_nejmensi_ctverce);
    listener.generation({0, best.fitness, best.fitness, best_index});
    *new_generation[0] = *old_generation[best_index];
    *new_generation[1] = *old_generation[best_index];

    const auto target_reached = [&] { return p.has_target && best.fitness.hodn_nejmensi_ctverce <= p.target; };
    Progress progress;
    // Generations since the best last became better.
    int stale = 0;
    int iter = 1;
    for (; iter <= p.iter_num && !target_reached(); iter++) {
        if (stop.requested()) {
            progress.stopped = true;
            break;
        }
        if (iter != 1) {
            *new_generation[0] = *old_generation[0];
            *new_generation[1] = *old_generation[0];
        }
        if (p.restart_after > 0 && stale >= p.restart_after) {
            grow(new_generation, 2, popul_size, p, ctx);
            proposals.place(new_generation, popul_size);
            stale = 0;
        } else {
            breed(old_generation, new_generation, popul_size, p, ctx);
        }
        best_index = score_refined(iter, new_generation, score(iter, new_generation));
        const Fitness &generation_best = fitness[static_cast<size_t>(best_index)];
        convergence.push_back(generation_best.hodn_nejmensi_ctverce);
        listener.generation({iter, best.fitness, generation_best, best_index});
        stale++;
        if (generation_best.je_lepsi(best.fitness, ctx.comparison)) {
            best.update(*new_generation[best_index], generation_best);
            stale = 0;
        }
        select_parents(old_generation, new_generation, fitness.data(), popul_size, best_index, ctx);
    }
    progress.generations = iter - 1;
    return progress;
}

} // namespace

namespace {

/// Throws std::invalid_argument saying that `setting` must be `what`, unless `holds`.
void require(bool holds, const char *setting, const char *what)
{
    if (!holds)
        throw std::invalid_argument(std::string(setting) + " must be " + what);
}

/// Whether `p` is a probability: within [0, 1], which NaN is not.
bool probability(float p)
{
    return p >= 0 && p <= 1;
}

} // namespace

void check_config(const SearchConfig &c)
{
    require(c.rad >= 1, "the order", "at least 1");
    require(c.depth >= 1, "the depth", "at least 1");
    // Two elite copies, and pairs of offspring after them.
    require(c.popul_size >= 2 && c.popul_size % 2 == 0, "the population", "even and at least 2");
    require(c.iter_num >= 0, "the generations", "at least 0");
    require(probability(c.Pc), "Pc", "within [0, 1]");
    require(probability(c.Pm), "Pm", "within [0, 1]");
    require(c.zadana_metoda == CTVERCE || c.zadana_metoda == KORELACE || c.zadana_metoda == VAZSOUCET,
            "the method", "least squares, correlation or their weighted sum");
    require(c.max_length >= 0, "max_length", "at least 0 (0: no limit)");
    require(!c.has_target || std::isfinite(c.target), "the target", "finite");
    require(c.restart_after >= 0, "restart_after", "at least 0 (0: never)");
    require(c.proposals >= 0, "the proposals", "at least 0 (0: none)");
    require(c.deep_share >= 0 && c.deep_share <= 100, "the deep share", "within 0 ... 100 percent");
    require(c.refinement.every >= 0, "the generations between refinements", "at least 0 (0: never)");
    require(c.refinement.count >= 0, "the candidates refined", "at least 0");
    require(c.refinement.limits.max_iterations >= 0 && c.refinement.limits.max_work >= 0,
            "the bounds of a refinement", "at least 0");
    require(c.num_const >= 1 && c.num_const < OWN_NUMBER, "the table of constants", "1 ... OWN_NUMBER - 1 long");
    require(std::isfinite(c.const_min) && std::isfinite(c.const_max) && c.const_min <= c.const_max,
            "the bounds of the constants", "finite, the lower not above the upper");
    require(std::all_of(c.functions.begin(), c.functions.end(), [](int code) { return arity(code) == 1; }),
            "the functions", "unary functions of the grammar");
}

SearchResult run_search(const SearchConfig &config, const MeasuredData &data, Team team, SearchListener &listener,
                        const StopRequest &stop, const ScorerFactory &scoring)
{
    check_config(config);
    SearchContext ctx(config.seed, config.zadana_metoda, config.num_const);
    ctx.trees.gener_const(config.const_min, config.const_max);
    ctx.trees.P_liter = 0.2f;
    ctx.trees.set_unaries(config.functions);

    SearchResult result;
    // Room for the generations of most searches: the loop need not allocate.
    result.convergence.reserve(static_cast<size_t>(std::clamp(config.iter_num, 0, 1 << 16)) + 1);
    BestSoFar best(config.rad, config.prava_strana);
    const std::time_t start_time = std::time(nullptr);
    try {
        const Progress progress =
            evolve(config, data, team, listener, stop, scoring, ctx, best, result.convergence);
        result.generations = progress.generations;
        result.stopped = progress.stopped;
    } catch (const std::bad_alloc &) {
        // The populations are gone, and with them most of the memory: what
        // was found so far can still be reported.
        if (!best.found)
            throw;
        result.out_of_memory = true;
        result.generations = static_cast<int>(result.convergence.size()) - 1;
    }
    result.run_time = static_cast<long>(std::time(nullptr) - start_time);
    result.best_fitness = best.fitness;
    best.equation().print(result.rovnice, ctx.trees);
    result.best_equation = from_candidate(best.equation(), ctx.trees);
    return result;
}

int search_threads(int popul_size, size_t samples, int cpus)
{
    const double work = static_cast<double>(std::max(popul_size, 1)) * static_cast<double>(samples);
    const double threads = std::floor(work / static_cast<double>(CANDIDATE_STEPS_PER_THREAD));
    return static_cast<int>(std::clamp(threads, 1.0, static_cast<double>(std::max(cpus, 1))));
}

std::vector<double> best_solution(const SearchResult &result, const MeasuredData &data)
{
    std::vector<double> y;
    solve_equation(result.best_equation, data, y);
    return y;
}

} // namespace odesearch
