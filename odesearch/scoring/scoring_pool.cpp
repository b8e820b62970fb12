#include "scoring/scoring_pool.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "scoring/scoring.h"

namespace odesearch {

ScoringPool::ScoringPool(const Scorer &scorer_, Team team_, const Comparison &comparison_)
    : scorer(scorer_), comparison(comparison_), team(team_), workspaces(static_cast<size_t>(team_.size()))
{
}

void ScoringPool::deal_batches(int size)
{
    // Like cards: each batch gets long and short candidates in turn, so that
    // the batches cost about the same.
    const size_t batches = (jobs.size() + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
    dealt.clear();
    batch_start.clear();
    for (size_t b = 0; b < batches; b++) {
        batch_start.push_back(static_cast<int>(dealt.size()));
        for (size_t j = b; j < jobs.size(); j += batches)
            dealt.push_back(jobs[j]);
    }
    batch_start.push_back(static_cast<int>(dealt.size()));
}

int ScoringPool::score_all(Diff_R *const *gener, Fitness *fitness, int n)
{
    // Each distinct code new to this generation is integrated once; the other
    // slots take the score of the slot or the previous candidate they equal.
    std::vector<std::string> keys(static_cast<size_t>(n));
    std::unordered_map<std::string_view, int> first_slot;
    std::vector<std::pair<int, int>> copies;
    jobs.clear();
    for (int k = 0; k < n; k++) {
        std::string &key = keys[static_cast<size_t>(k)];
        key = candidate_key(*gener[k]);
        const auto known = previous.find(key);
        if (known != previous.end()) {
            fitness[k] = known->second;
            continue;
        }
        const auto first = first_slot.emplace(key, k);
        if (first.second)
            jobs.push_back(k);
        else
            copies.emplace_back(k, first.first->second);
    }
    // The longest candidates first, so that no thread is left with a long
    // one at the end while the others wait.
    std::stable_sort(jobs.begin(), jobs.end(), [&](int a, int b) { return keys[a].size() > keys[b].size(); });
    deal_batches(scorer.batch_size(static_cast<int>(jobs.size()), threads()));
    const int batches = static_cast<int>(batch_start.size()) - 1;
    team.for_each(batches, [&](int b, int member) {
        const int first = batch_start[static_cast<size_t>(b)];
        scorer.score_batch(gener, fitness, dealt.data() + first, batch_start[static_cast<size_t>(b) + 1] - first,
                           workspaces[static_cast<size_t>(member)]);
    });
    integrated += static_cast<long>(jobs.size());
    for (const auto &c : copies)
        fitness[c.first] = fitness[c.second];

    previous.clear();
    for (int k = 0; k < n; k++)
        previous.emplace(std::move(keys[static_cast<size_t>(k)]), fitness[k]);

    return best_of(fitness, n, comparison);
}

std::string candidate_key(const Diff_R &dr)
{
    std::string key;
    const auto append = [&key](const void *bytes, size_t size) {
        key.append(static_cast<const char *>(bytes), size);
    };
    const int header[3] = {dr.get_degree(), dr.has_right_side() ? 1 : 0, dr.get_f_count()};
    append(header, sizeof header);
    for (int i = 0; i < dr.get_f_count(); i++) {
        const GPTree &tree = dr.tree(i);
        const int length = tree.get_length();
        append(&length, sizeof length);
        append(tree.get_buffer(), sizeof(int) * static_cast<size_t>(length));
        for (int k = 0; k < length; k++)
            if (tree.get_buffer()[k] == OWN_NUMBER)
                append(tree.get_numbers() + k, sizeof(double));
    }
    return key;
}

namespace {

/// A Scorer on a ScoringPool, built for one search.
class FastScoring : public GenerationScoring {
public:
    FastScoring(const ScoringSetup &s, const ScorerOptions &options)
        : scorer(s.data.t_dane, s.data.y_dane, s.data.y_poc.data(), s.rad, s.trees, options),
          pool(scorer, s.team, s.comparison)
    {
    }
    int score_all(Diff_R *const *gener, Fitness *fitness, int n) override { return pool.score_all(gener, fitness, n); }

private:
    const Scorer scorer;
    ScoringPool pool;
};

class PlainScoring : public GenerationScoring {
public:
    explicit PlainScoring(const ScoringSetup &s) : data(s.data), trees(s.trees), comparison(s.comparison) {}
    int score_all(Diff_R *const *gener, Fitness *fitness, int n) override
    {
        return Calc_all_fitness(gener, data.t_dane, data.y_dane, data.y_poc.data(), fitness, n, trees, comparison);
    }

private:
    const MeasuredData &data;
    const GPContext &trees;
    const Comparison &comparison;
};

} // namespace

ScorerFactory fast_scoring(VectorUnit widest, bool spoil_probe)
{
    return [widest, spoil_probe](const ScoringSetup &s) -> std::unique_ptr<GenerationScoring> {
        ScorerOptions options(widest);
        options.spoil_probe = spoil_probe;
        options.on_mismatch = s.on_mismatch;
        return std::make_unique<FastScoring>(s, options);
    };
}

ScorerFactory plain_scoring()
{
    return [](const ScoringSetup &s) -> std::unique_ptr<GenerationScoring> { return std::make_unique<PlainScoring>(s); };
}

} // namespace odesearch
