// Comparison of fitness records under the three methods, and tournament
// selection driven by a seeded random sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/fitness.h"
#include "core/random.h"
#include "search/search.h"

using namespace odesearch;

namespace {

// A record that failed is written {INF, -INF} in these tests: infinite least squares and the
// lowest possible correlation, so it loses to a finite record under each method.
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

/// The comparison that each test sets up for itself.
class FitnessTest : public ::testing::Test {
protected:
    Comparison cmp;
};

// Each pair is compared in both directions. A row with false twice means that neither record wins,
// which is the required answer for equal records and also for a NaN, since ordered comparisons
// with NaN are false.
TEST_F(FitnessTest, JeLepsiIsAStrictOrderedComparisonUnderEachMethod)
{
    // 3 lies outside the enumerators but inside the values the enumeration can
    // hold, so it is a defined value that no method claims.
    const TMetoda unknown = static_cast<TMetoda>(3);
    struct Case {
        const char *what;
        TMetoda metoda;
        Fitness a;
        Fitness b;
        bool a_better;
        bool b_better;
    };
    // The sums in the VAZSOUCET rows are w1 * least squares + w2 / |correlation| with both weights
    // 1. So {2, -0.5} gives 2 + 2 = 4 and {1, 0.25} gives 1 + 4 = 5. A zero correlation makes the
    // second term infinite, while {1e300, 1e-300} still adds up to a finite 2e300 and beats a
    // failed record.
    const Case cases[] = {
        {"smaller least squares, worse correlation", CTVERCE, {1, 0.1}, {2, 0.9}, true, false},
        {"equal least squares", CTVERCE, {2, 0.1}, {2, 0.9}, false, false},
        {"NaN least squares", CTVERCE, {NaN, 0.9}, {1, 0.1}, false, false},
        {"failed against finite", CTVERCE, {INF, -INF}, {1e300, 0.0}, false, true},
        {"two failed", CTVERCE, {INF, -INF}, {INF, -INF}, false, false},

        {"larger correlation, worse least squares", KORELACE, {9, 0.9}, {1, 0.5}, true, false},
        {"negative correlation counts by sign", KORELACE, {1, -0.9}, {1, 0.5}, false, true},
        {"equal correlation", KORELACE, {1, 0.5}, {9, 0.5}, false, false},
        {"NaN correlation", KORELACE, {1, NaN}, {1, 0.5}, false, false},
        {"+inf correlation", KORELACE, {1, INF}, {1, 1e300}, true, false},
        {"failed against finite", KORELACE, {INF, -INF}, {1, -1e300}, false, true},
        {"two failed", KORELACE, {INF, -INF}, {INF, -INF}, false, false},

        {"sum 4 (2, -0.5) beats sum 5 (1, 0.25)", VAZSOUCET, {2, -0.5}, {1, 0.25}, true, false},
        {"correlation by magnitude: equal sums", VAZSOUCET, {2, 0.5}, {2, -0.5}, false, false},
        {"zero correlation is an infinite term", VAZSOUCET, {0, 0.0}, {1000, 0.001}, false, true},
        {"two zero correlations", VAZSOUCET, {0, 0.0}, {5, -0.0}, false, false},
        {"failed against finite", VAZSOUCET, {INF, -INF}, {1e300, 1e-300}, false, true},
        {"failed against zero correlation: both infinite", VAZSOUCET, {INF, -INF}, {1, 0.0}, false, false},
        {"NaN least squares", VAZSOUCET, {NaN, 0.5}, {1, 0.5}, false, false},
        {"NaN correlation", VAZSOUCET, {1, NaN}, {1, 0.5}, false, false},

        {"unknown method compares least squares", unknown, {1, 0.1}, {2, 0.9}, true, false},
        {"unknown method, equal least squares", unknown, {2, 0.1}, {2, 0.9}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(c.metoda) << ": " << c.what);
        // Only the method changes between rows; the weights keep their default values, on which
        // the sums in the VAZSOUCET rows depend.
        cmp.metoda = c.metoda;
        EXPECT_EQ(c.a.je_lepsi(c.b, cmp), c.a_better);
        EXPECT_EQ(c.b.je_lepsi(c.a, cmp), c.b_better);
        EXPECT_FALSE(c.a.je_lepsi(c.a, cmp)) << "a record is never better than itself";
    }
}

// With weights 10 and 1 the sums are a = 20 + 2 = 22 and b = 10 + 4 = 14, so b wins. With 1 and 10
// they are a = 2 + 20 = 22 and b = 1 + 40 = 41, so a wins. Swapped or ignored weights would fail
// one of the two checks.
TEST_F(FitnessTest, VazsoucetUsesTheWeights)
{
    cmp.metoda = VAZSOUCET;
    const Fitness a{2, -0.5}; // 2 w1 + 2 w2
    const Fitness b{1, 0.25}; // w1 + 4 w2
    cmp.w1 = 10.0;
    cmp.w2 = 1.0;
    EXPECT_TRUE(b.je_lepsi(a, cmp));
    cmp.w1 = 1.0;
    cmp.w2 = 10.0;
    EXPECT_TRUE(a.je_lepsi(b, cmp));
}

/// The first `count` values of the sequence of `seed`.
std::vector<int> draws(unsigned seed, int count)
{
    // A generator of its own lets a test look ahead in a sequence without moving the generator
    // that the tournament uses.
    Random rng(seed);
    std::vector<int> d;
    for (int k = 0; k < count; k++)
        d.push_back(rng.rand());
    return d;
}

/// The first seed whose first `count` draws satisfy `pred`.
template <typename Pred> unsigned seed_where(int count, Pred pred)
{
    // The search has no upper limit, so `pred` must be one that some seed can satisfy; otherwise
    // the test never ends.
    for (unsigned seed = 1;; seed++)
        if (pred(draws(seed, count)))
            return seed;
}

/// Tournament on the sequence of `seed` under `c`, with the check that it drew max(n, 2) + 1 values.
int tournament_at(unsigned seed, const std::vector<Fitness> &fitness, int n, float p, const Comparison &c = {})
{
    const int size = static_cast<int>(fitness.size());
    Random rng(seed);
    const int chosen = Tournament(nullptr, fitness.data(), size, n, p, rng, c);
    const int next = rng.rand();
    // After max(n, 2) + 1 draws the next number must be value max(n, 2) + 2 of the sequence. For n
    // = 2 the tournament takes three and `next` is the fourth; n = 0 and n = 1 count as 2.
    EXPECT_EQ(next, draws(seed, std::max(n, 2) + 2).back()) << "draws for n = " << n;
    return chosen;
}

TEST_F(FitnessTest, TournamentOfTwoReturnsTheWorseOrTheBetterOfThePair)
{
    // Slots 0 and 2 tie under both methods; the methods rank the others in
    // opposite orders, so a wrong comparison picks the wrong slot.
    const std::vector<Fitness> fitness = {{5, 0.2}, {3, 0.1}, {5, 0.2}, {1, 0.9}, {4, 0.4}};
    const int size = static_cast<int>(fitness.size());
    struct Case {
        TMetoda metoda;
        float p;
        bool worse; // else the better one
        // Larger means worse under the row's method: the least squares themselves, or the
        // correlation with its sign turned.
        std::vector<double> badness;
    };
    const Case cases[] = {
        {CTVERCE, 1.0f, true, {5, 3, 5, 1, 4}},
        {CTVERCE, 0.0f, false, {5, 3, 5, 1, 4}},
        {KORELACE, 1.0f, true, {-0.2, -0.1, -0.2, -0.9, -0.4}},
        {KORELACE, 0.0f, false, {-0.2, -0.1, -0.2, -0.9, -0.4}},
    };
    for (const Case &c : cases) {
        cmp.metoda = c.metoda;
        int ties = 0;
        for (unsigned seed = 1; seed <= 400; seed++) {
            SCOPED_TRACE(testing::Message() << "method " << c.metoda << ", p " << c.p << ", seed " << seed);
            const std::vector<int> d = draws(seed, 2);
            const int first = d[0] % size;
            const int second = d[1] % size;
            const double b1 = c.badness[static_cast<size_t>(first)];
            const double b2 = c.badness[static_cast<size_t>(second)];
            int expected;
            if (b1 == b2) {
                // On a tie the first slot drawn counts as the worse one and the second as the
                // better one, so the answer depends on the order of the draws.
                expected = c.worse ? first : second;
                // Drawing the same slot twice is a tie too, but both answers then coincide and
                // show nothing, so only ties of different slots are counted.
                ties += first != second;
            } else {
                // The first slot is expected when it is worse and the worse is wanted, or when it
                // is better and the better is wanted. With slots 1 and 3 under CTVERCE the badness
                // is 3 and 1, so p = 1 gives slot 1 and p = 0 gives slot 3.
                expected = (b1 > b2) == c.worse ? first : second;
            }
            EXPECT_EQ(tournament_at(seed, fitness, 2, c.p, cmp), expected);
        }
        EXPECT_GT(ties, 0) << "no seed drew the two tied slots";
    }
}

TEST_F(FitnessTest, TournamentWidensPToDoubleAgainstRPercent)
{
    // The drawn pair is slot 0 (least squares 2, the better) and slot 1 (the
    // worse), in either order; r = third draw % 100.
    const std::vector<Fitness> fitness = {{2, 0}, {8, 0}};
    struct Case {
        float p;
        int r;
        bool worse;
    };
    // The worse one is returned when p * 100 > r. In double 0.8f * 100 is about 80.000001, so r =
    // 80 passes; a product rounded to float would be 80 and fail.
    const Case cases[] = {
        {0.5f, 49, true}, {0.5f, 50, false}, {0.8f, 80, true}, {0.8f, 81, false}, {1.0f, 99, true}, {0.0f, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << ", r " << c.r);
        const unsigned seed = seed_where(3, [&](const std::vector<int> &d) {
            return d[0] % 2 != d[1] % 2 && d[2] % 100 == c.r;
        });
        // No comparison is passed, so the default one has to rank by least squares: the two
        // correlations are equal.
        EXPECT_EQ(tournament_at(seed, fitness, 2, c.p), c.worse ? 1 : 0);
    }
}

TEST_F(FitnessTest, TournamentOfMoreKeepsTheWorstAndTheSecondWorst)
{
    const std::vector<Fitness> fitness = {{3, 0}, {7, 0}, {5, 0}, {9, 0}};
    struct Case {
        const char *what;
        std::vector<int> slots; // drawn in this order
        int worst;
        int second_worst;
    };
    // In the second row slots 0 and 1 start as second worst (3) and worst (7). The 5 of slot 2
    // lies between them, so it displaces the 3 and leaves the 7 in place.
    const Case cases[] = {
        {"3, 7, 5, 9: a new worst pushes the old one to second", {0, 1, 2, 3}, 3, 1},
        {"3, 7, 5: the 5 replaces the second worst", {0, 1, 2}, 1, 2},
        {"9, 3, 7, 5: better ones change nothing", {3, 0, 1, 2}, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.slots.size());
        const unsigned seed = seed_where(n, [&](const std::vector<int> &d) {
            for (int k = 0; k < n; k++)
                if (d[static_cast<size_t>(k)] % 4 != c.slots[static_cast<size_t>(k)])
                    return false;
            return true;
        });
        // Both calls replay one seed, so they see the same slots; p = 1 always returns the worst
        // and p = 0 always the second worst.
        EXPECT_EQ(tournament_at(seed, fitness, n, 1.0f), c.worst);
        EXPECT_EQ(tournament_at(seed, fitness, n, 0.0f), c.second_worst);
    }
}

TEST_F(FitnessTest, TournamentOverOneSlotAlwaysReturnsIt)
{
    const std::vector<Fitness> fitness = {{1, 0.5}};
    // Any draw % 1 is 0, so the slot is certain. What remains to check is that n below 2 is
    // accepted and that `tournament_at` still counts the right number of draws.
    for (int n : {0, 1, 2, 3, 5})
        for (float p : {0.0f, 0.5f, 1.0f})
            for (unsigned seed = 1; seed <= 20; seed++)
                EXPECT_EQ(tournament_at(seed, fitness, n, p), 0) << "n " << n << ", p " << p << ", seed " << seed;
}

} // namespace
