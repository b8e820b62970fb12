// The structures that the weak form proposes (-w): its fit recovers the
// numbers of known laws from their exact data, a fit written as trees is the
// equation fitted, and a search takes the proposals without drawing for them.
#include <gtest/gtest.h>

#include <gsl/gsl_sf_airy.h>
#include <gsl/gsl_sf_bessel.h>
#include <gsl/gsl_sf_hyperg.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/dif_rce.h"
#include "core/equation.h"
#include "core/gp.h"
#include "fit/proposals.h"
#include "fit/weak_form.h"
#include "search/multi_run.h"
#include "search/proposal_memo.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

/// `y` at t0, t0 + h, ... (`count` samples), with `start` as y(t0), y'(t0), ...
/// and each time moved by `jitter` steps times sin k (the k-th sample after the first).
MeasuredData samples(const std::function<double(double)> &y, double t0, double h, int count,
                     std::vector<double> start, double jitter = 0)
{
    // The values in `start` are stored as given and are not computed from `y`. The laws below pass
    // zeros, one for each order, so their checks must not rest on a match between `y_poc` and
    // `y_dane`.
    MeasuredData d;
    d.y_poc = std::move(start);
    for (int k = 0; k < count; k++) {
        // The first and last samples keep their places, so the span stays t0 to t0 + (count - 1)
        // h. Sines of neighbouring integers differ by less than 0.96, so a jitter of 0.3 shortens
        // a step by less than 0.29 h and the times still increase. `y` is taken at the moved time,
        // which keeps the values exact.
        const double t = t0 + k * h + (k > 0 && k + 1 < count ? jitter * h * std::sin(k) : 0.0);
        d.t_dane.push_back(t);
        d.y_dane.push_back(y(t));
    }
    return d;
}

// Slots 0 to the order stand for the derivatives of y, and slot order + 1 stands for g. So
// `power(3, 2)` is t^2 on the right side of a law of order 2, but t^2 y''' in one of order 3.
WeakTerm power(int slot, int p)
{
    return {slot, p, Wave::none, 0};
}

WeakTerm wave(int slot, int p, Wave w, double frequency)
{
    return {slot, p, w, frequency};
}

/// A law sum_i p_i y^(i) = q as its terms and their numbers.
struct Law {
    const char *name;
    int order;
    bool with_g;
    // Terms of y and its derivatives carry their sign on the left side, those of g their sign on
    // the right. The first number must not be zero, because the fit is scaled by it.
    std::vector<std::pair<WeakTerm, double>> terms;
    MeasuredData data;
    /// How close the fitted numbers, scaled as the law's, come.
    double tolerance;
};

// Tests pick laws by position (0 Bessel, 2 Airy, 3 Kummer, 4 forced), so a new law belongs at the
// end. The samples are computed afresh on each call.
std::vector<Law> known_laws()
{
    // With these numbers Kummer's law reads t y'' + 1.5 y' - t y' + 0.5 y = 0, which is why its
    // last term below is -a. Its samples and those of Bessel start above t = 0, where the factor
    // of y'' vanishes.
    const double a = -0.5, b = 1.5;
    return {
        {"Bessel J1: t^2 y'' + t y' + (t^2 - 1) y = 0", 2, false,
         {{power(2, 2), 1}, {power(1, 1), 1}, {power(0, 2), 1}, {power(0, 0), -1}},
         samples([](double t) { return gsl_sf_bessel_J1(t); }, 1, 0.05, 401, {0, 0}), 1e-6},
        {"Bessel J1 on jittered times", 2, false,
         {{power(2, 2), 1}, {power(1, 1), 1}, {power(0, 2), 1}, {power(0, 0), -1}},
         samples([](double t) { return gsl_sf_bessel_J1(t); }, 1, 0.05, 401, {0, 0}, 0.3), 1e-5},
        {"Airy: y'' - t y = 0", 2, false, {{power(2, 0), 1}, {power(0, 1), -1}},
         samples([](double t) { return gsl_sf_airy_Ai(t, GSL_PREC_DOUBLE); }, -8, 0.025, 401, {0, 0}), 1e-6},
        {"Kummer: t y'' + (b - t) y' - a y = 0", 2, false,
         {{power(2, 1), 1}, {power(1, 0), b}, {power(1, 1), -1}, {power(0, 0), -a}},
         samples([=](double t) { return gsl_sf_hyperg_1F1(a, b, t); }, 0.5, 0.02, 401, {0, 0}), 1e-6},
        {"forced: y'' + y = t^2 + 2, y = t^2 + cos t", 2, true,
         {{power(2, 0), 1}, {power(0, 0), 1}, {power(3, 2), 1}, {power(3, 0), 2}},
         samples([](double t) { return t * t + std::cos(t); }, 0, 0.05, 401, {0, 0}), 1e-6},
        {"a wave in the coefficient: y' - cos(t) y = 0, y = exp(sin t)", 1, false,
         {{power(1, 0), 1}, {wave(0, 0, Wave::cosine, 1), -1}},
         samples([](double t) { return std::exp(std::sin(t)); }, 0, 0.05, 401, {0}), 1e-6},
    };
}

int column_of(const std::vector<WeakTerm> &library, const WeakTerm &term)
{
    for (size_t k = 0; k < library.size(); k++)
        if (library[k] == term)
            return static_cast<int>(k);
    // This records a failure without leaving the test, since a fatal assertion cannot be used in a
    // function that returns a value. The caller goes on with column 0, but the test has already
    // failed.
    ADD_FAILURE() << "the library lacks a term of the law";
    return 0;
}

/// The value of tree `i` of `e` at `t`.
double tree_at(const Equation &e, int i, double t)
{
    const std::vector<int> &code = e.trees[static_cast<size_t>(i)];
    // The trees of an equation share one parameter array, so the whole of `params` is passed
    // whichever tree is evaluated.
    return evaluate_code(code.data(), static_cast<int>(code.size()), t, e.params.data());
}

/// p of slot `slot` of `fit` at `t`.
double slot_at(const WeakFit &fit, const std::vector<WeakTerm> &library, int slot, double t)
{
    // A slot without a term sums to 0, which is what the test of written trees expects of a g that
    // has no term.
    double sum = 0;
    for (size_t c = 0; c < fit.columns.size(); c++)
        if (library[static_cast<size_t>(fit.columns[c])].slot == slot)
            sum += fit.coefficients[c] * term_value(library[static_cast<size_t>(fit.columns[c])], t);
    return sum;
}

} // namespace

TEST(WeakForm, TheFitOfALawsTermsIsTheLawOnItsExactData)
{
    // The range keeps the returned vector alive for the whole loop, so `law` stays valid.
    for (const Law &law : known_laws()) {
        SCOPED_TRACE(law.name);
        const std::vector<WeakTerm> library = proposal_library(law.order, law.with_g, ProposalSettings());
        const WeakSystem system(law.data, law.order, library);
        ASSERT_TRUE(system.usable());
        // Columns are gathered in the order of the law's terms, so `coefficients[k]` belongs to
        // `terms[k]` in the comparison below.
        std::vector<int> columns;
        for (const auto &[term, number] : law.terms)
            columns.push_back(column_of(library, term));
        const WeakFit fit = system.fit(columns);
        EXPECT_LT(fit.residual, 1e-5);
        // The fit is the law times a number: that of the law's first term.
        const double scale = fit.coefficients[0] / law.terms[0].second;
        // An equation multiplied by a number is the same equation, so only ratios can be compared.
        // If Bessel's four terms were fitted as 0.5, 0.5, 0.5, -0.5, the scale would be 0.5 and
        // the compared numbers 1, 1, 1, -1.
        for (size_t k = 0; k < law.terms.size(); k++)
            EXPECT_NEAR(fit.coefficients[k] / scale, law.terms[k].second, law.tolerance) << "term " << k;
    }
}

TEST(WeakForm, ALawLeftIncompleteFitsFarWorse)
{
    // The law is copied because the vector it comes from is gone at the end of this statement.
    const Law law = known_laws()[0];
    const WeakSystem system(law.data, law.order, proposal_library(2, false, ProposalSettings()));
    // Bessel's equation without its 1/t^2 term, and with the terms of y alone.
    const std::vector<WeakTerm> library = system.library();
    const double without = system.residual(
        {column_of(library, power(2, 2)), column_of(library, power(1, 1)), column_of(library, power(0, 2))});
    // The full law must stay below 1e-5, so a missing term has to raise the residual by more than
    // a factor of 100.
    EXPECT_GT(without, 1e-3);
    // Columns that hold terms of y but none of its derivatives make no differential equation, and
    // the residual reports that as infinite.
    EXPECT_EQ(system.residual({column_of(library, power(0, 2)), column_of(library, power(0, 0))}), HUGE_VAL);
}

TEST(WeakForm, DataThatHoldNoTestFunctionAreUnusable)
{
    const std::vector<WeakTerm> library = proposal_library(2, false, ProposalSettings());
    // Twelve samples cover just t = 0 to 1.1, while the zero data below are long enough but carry
    // no signal. Both must yield an empty list of proposals, not an error.
    const MeasuredData few = samples([](double t) { return std::sin(t); }, 0, 0.1, 12, {0, 1});
    const MeasuredData zero = samples([](double) { return 0.0; }, 0, 0.1, 400, {0, 0});
    EXPECT_FALSE(WeakSystem(few, 2, library).usable());
    EXPECT_FALSE(WeakSystem(zero, 2, library).usable());
    EXPECT_TRUE(propose_structures(few, 2, false).empty());
    EXPECT_TRUE(propose_structures(zero, 2, false).empty());
}

TEST(Proposals, AFitWrittenAsTreesIsTheEquationFitted)
{
    // No data are needed here: the fit is put together by hand, so what is tested is the writing
    // of trees and not the fitting.
    struct Case {
        const char *name;
        int order;
        bool with_g;
        std::vector<std::pair<WeakTerm, double>> terms;
    };
    const Case cases[] = {
        {"a power of t as the denominator", 2, false,
         {{power(2, 2), 2}, {power(1, 1), 3}, {power(0, 2), 1}, {power(0, 0), -5}}},
        {"a denominator of two terms", 2, false,
         {{power(2, 1), 1}, {power(2, 2), -1}, {power(1, 0), 2.5}, {power(1, 1), -3}, {power(0, 0), -0.75}}},
        {"waves, and g", 2, true,
         {{power(2, 0), 1},
          {power(2, 1), 1},
          {power(0, 0), 0.5},
          {wave(0, 0, Wave::cosine, 2), 1},
          {wave(3, 4, Wave::sine, 1), 1},
          {wave(3, 0, Wave::cosine, 3), -2}}},
        {"a constant denominator, g without a term", 3, true,
         {{power(3, 0), -4}, {power(1, 0), 1}, {power(0, 3), 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WeakTerm> library = proposal_library(c.order, c.with_g, ProposalSettings());
        WeakFit fit;
        for (const auto &[term, number] : c.terms) {
            fit.columns.push_back(column_of(library, term));
            fit.coefficients.push_back(number);
        }
        const Equation e = fitted_equation(fit, library, c.order, c.with_g);
        // There is one tree for each derivative below the order and one more for g. The check is
        // fatal because the loops below index the trees.
        ASSERT_EQ(e.trees.size(), static_cast<size_t>(c.order + (c.with_g ? 1 : 0)));
        // The times avoid zeros of the leading coefficient. For the second case that is t - t^2,
        // which vanishes at t = 1 and is 0.21, -1.19 and -5.51 here.
        for (double t : {0.3, 1.7, 2.9})
            for (int i = 0; i < static_cast<int>(e.trees.size()); i++) {
                // Tree number `order` is g, but slot `order` is the leading coefficient, so g is
                // read from the slot after it.
                const double p = slot_at(fit, library, i == c.order ? c.order + 1 : i, t);
                // Solving for the highest derivative moves the lower terms to the right, hence
                // their minus sign, while g keeps its own. In the first case tree 1 is -3t /
                // (2t^2), about -0.882 at t = 1.7.
                const double want = (i == c.order ? p : -p) / slot_at(fit, library, c.order, t);
                // The tolerance is relative for values above 1 in size and absolute below, so a
                // value of zero can be checked too.
                EXPECT_NEAR(tree_at(e, i, t), want, 1e-12 * std::max(1.0, std::fabs(want))) << "tree " << i << ", t " << t;
            }
        // Each tree is the grammar's code, its numbers parameters of their own.
        Diff_R candidate(c.order, c.with_g);
        to_candidate(e, candidate);
        // Walking from the first node must end exactly at the length of the code, so a tree is
        // neither cut short nor followed by leftovers.
        for (int i = 0; i < candidate.get_f_count(); i++)
            EXPECT_EQ(candidate.tree(i).traverse(0), candidate.tree(i).get_length());
    }
}

TEST(Proposals, TheLawIsAmongTheFirstAndNoneIsSingularAtTheSamples)
{
    const Law law = known_laws()[0];
    const std::vector<Equation> proposals = propose_structures(law.data, 2, false);
    ASSERT_GE(proposals.size(), 20u);
    // This is a rank counted from 1, and 0 means not found yet, which also keeps the loop running.
    int first = 0;
    for (size_t k = 0; k < proposals.size() && first == 0; k++) {
        // Bessel's equation solved for y'' is -(1/t) y' + (1/t^2 - 1) y, so at t = 2 tree 1 should
        // be -0.5 and tree 0 should be -0.75. The largest error over the samples decides, so a
        // match at a few times is not enough.
        double worst = 0;
        for (double t : law.data.t_dane)
            worst = std::max({worst, std::fabs(tree_at(proposals[k], 1, t) + 1 / t),
                              std::fabs(tree_at(proposals[k], 0, t) - (1 / (t * t) - 1))});
        if (worst < 1e-6)
            first = static_cast<int>(k) + 1;
    }
    // Without this check a law that was not found, with rank 0, would pass the upper bound below.
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 5);
    for (const Equation &e : proposals)
        for (double t : law.data.t_dane)
            for (int i = 0; i < 2; i++)
                ASSERT_TRUE(std::isfinite(tree_at(e, i, t)));
}

TEST(Proposals, AJobMakesThemOnceForItsData)
{
    const Law law = known_laws()[2];
    const auto first = proposals_of(law.data, 2, false);
    // The handles are compared, not the equations behind them, so equality means that the same
    // stored list came back. Asking with g must give another list, since the answer depends on
    // that flag as well.
    EXPECT_EQ(proposals_of(law.data, 2, false), first);
    EXPECT_NE(proposals_of(law.data, 2, true), first);
    EXPECT_EQ(first->size(), propose_structures(law.data, 2, false).size());
}

namespace {

/// The candidates of generation `iter` of `config` on `data`, as their text.
std::vector<std::string> generation_of(const SearchConfig &config, const MeasuredData &data, int iter)
{
    std::vector<std::string> texts;
    Observer observer;
    observer.on_scored = [&](int at, Diff_R *const *gener, const Fitness *, int n, const GPContext &trees) {
        // Once a generation has been taken, later reports under the same number are ignored, so
        // the texts come from a single generation.
        if (at != iter || !texts.empty())
            return;
        for (int k = 0; k < n; k++) {
            std::string s;
            gener[k]->print(s, trees);
            texts.push_back(s);
        }
    };
    search_with(config, data, 1, &observer);
    return texts;
}

SearchConfig small_search()
{
    SearchConfig p;
    p.depth = 3;
    // The tests of the slots count on this size: with 6 proposals, 24 - 6 = 18 is the first slot
    // they take.
    p.popul_size = 24;
    p.iter_num = 12;
    // A fixed seed lets two searches be compared text by text, so that a difference comes from the
    // setting under test.
    p.seed = 4;
    return p;
}

/// The text of `e` as a candidate of a search prints it.
std::string candidate_text(const Equation &e)
{
    // These objects serve the printing. The result is compared with texts from a search that has
    // another seed, so it must not depend on the seed given here.
    Random random(1);
    GPContext trees(random, 1);
    Diff_R candidate(e.degree, e.right_side);
    to_candidate(e, candidate);
    std::string s;
    candidate.print(s, trees);
    return s;
}

} // namespace

TEST(ProposalsInASearch, TheLastSlotsTakeThemAndTheOthersAreGrownAsWithout)
{
    const MeasuredData data = known_laws()[0].data;
    SearchConfig with = small_search();
    with.proposals = 6;
    const std::vector<std::string> plain = generation_of(small_search(), data, 0);
    const std::vector<std::string> proposed = generation_of(with, data, 0);
    const auto all = proposals_of(data, 2, false);
    ASSERT_EQ(proposed.size(), plain.size());
    // Slots 0 to 17 must equal those of the plain search, which fails if taking proposals uses up
    // random draws. Slots 18 to 23 hold proposals 0 to 5.
    for (size_t k = 0; k < plain.size(); k++)
        EXPECT_EQ(proposed[k], k < 18 ? plain[k] : candidate_text((*all)[k - 18])) << "slot " << k;
}

TEST(ProposalsInASearch, EachRestartTakesTheNextOnes)
{
    const MeasuredData data = known_laws()[0].data;
    SearchConfig p = small_search();
    p.proposals = 6;
    p.restart_after = 1;
    const auto all = proposals_of(data, 2, false);
    std::vector<std::string> seen;
    Observer observer;
    observer.on_scored = [&](int, Diff_R *const *gener, const Fitness *, int n, const GPContext &trees) {
        std::string s;
        // The last slot alone tells which batch was taken: it holds proposal 5 at the start and
        // proposal 11 after the first restart, when the next six go in.
        gener[n - 1]->print(s, trees);
        seen.push_back(s);
    };
    search_with(p, data, 1, &observer);
    EXPECT_EQ(seen.front(), candidate_text((*all)[5]));
    // The generation in which a restart falls depends on how the search goes, so the text is
    // looked for anywhere in the record.
    EXPECT_NE(std::find(seen.begin(), seen.end(), candidate_text((*all)[11])), seen.end());
}

TEST(ProposalsInASearch, ASeededSearchWithThemPrintsTheSameWhateverTheThreads)
{
    SearchConfig p = small_search();
    // Proposals, deep growth, refinement and restarts are switched on together, so each of them
    // takes part in the comparison between 1 and 3 threads.
    p.proposals = 8;
    p.deep_share = 30;
    p.refinement.every = 4;
    p.restart_after = 3;
    const MeasuredData data = known_laws()[3].data;
    const PrintedSearch alone = printed_search(p, data, 1);
    const PrintedSearch shared = printed_search(p, data, 3);
    EXPECT_EQ(shared.out, alone.out);
    EXPECT_EQ(shared.result.rovnice, alone.result.rovnice);
}

TEST(DeepGrowth, AllOfTheGrownIsEveryTreeToTheDepthAndNoneIsAsWithout)
{
    const MeasuredData &data = reference_measured();
    SearchConfig all = small_search(), none = small_search(), every = small_search();
    // The two ends of the share are pinned to known behaviour: 100 must equal `grow_all`, and 0
    // must equal a search that leaves the share unset. The share of 50 further down must differ
    // from the latter, which shows that the setting has an effect.
    all.deep_share = 100;
    none.deep_share = 0;
    every.grow_all = true;
    EXPECT_EQ(generation_of(all, data, 0), generation_of(every, data, 0));
    EXPECT_EQ(generation_of(none, data, 0), generation_of(small_search(), data, 0));
    SearchConfig some = small_search();
    some.deep_share = 50;
    EXPECT_NE(generation_of(some, data, 0), generation_of(small_search(), data, 0));
}

TEST(ProposalsInASearch, EveryRunOfAJobFindsWhatItsSeedFindsAlone)
{
    // The runs share the proposals of their data, made by whichever asks first.
    SearchConfig forced = small_search();
    forced.proposals = 5;
    forced.restart_after = 2;
    forced.prava_strana = true;
    const MeasuredData data = known_laws()[4].data;
    std::vector<RunOutcome> outcomes;
    RunObserver listener;
    listener.on_finished = [&](const RunOutcome &o) { outcomes.push_back(o); };
    // The count is checked first, because with no finished run the loop below would compare
    // nothing and pass.
    ASSERT_EQ(runs_with(forced, 4, 3, data, StopRequest(), listener), 4);
    for (const RunOutcome &o : outcomes) {
        SearchConfig single = forced;
        // Each outcome brings its own seed, so the comparison does not depend on the order in
        // which the runs finish. Equality is exact, for the equation and for the whole convergence
        // record.
        single.seed = o.seed;
        const SearchResult alone = search_with(single, data, 1);
        EXPECT_EQ(o.result.rovnice, alone.rovnice) << "run " << o.run;
        EXPECT_EQ(o.result.convergence, alone.convergence) << "run " << o.run;
    }
}
