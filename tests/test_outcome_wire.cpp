// A finished run read back from its bytes is the run that was written, every
// field of it; bytes that are not such a run are refused, never read past.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "io/data_file.h"
#include "search/outcome_wire.h"
#include "search/search.h"
#include "support.h"

using namespace odesearch;

namespace {

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_doubles(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_bits);
}

/// Every field of `a` equals that of `b`, numbers to the last bit.
::testing::AssertionResult same_outcome(const RunOutcome &a, const RunOutcome &b)
{
    const SearchResult &x = a.result, &y = b.result;
    const std::pair<bool, const char *> fields[] = {
        {a.run == b.run, "run"},
        {a.seed == b.seed, "seed"},
        {same_bits(x.best_fitness.hodn_nejmensi_ctverce, y.best_fitness.hodn_nejmensi_ctverce), "least squares"},
        {same_bits(x.best_fitness.hodn_korelace, y.best_fitness.hodn_korelace), "correlation"},
        {x.rovnice == y.rovnice, "rovnice"},
        {x.run_time == y.run_time, "run_time"},
        {same_doubles(x.convergence, y.convergence), "convergence"},
        {x.generations == y.generations, "generations"},
        {x.stopped == y.stopped, "stopped"},
        {x.out_of_memory == y.out_of_memory, "out_of_memory"},
        {x.best_equation.degree == y.best_equation.degree, "degree"},
        {x.best_equation.right_side == y.best_equation.right_side, "right_side"},
        {x.best_equation.trees == y.best_equation.trees, "trees"},
        {same_doubles(x.best_equation.params, y.best_equation.params), "params"},
    };
    for (const auto &f : fields)
        if (!f.first)
            return ::testing::AssertionFailure() << f.second << " differs";
    return ::testing::AssertionSuccess();
}

/// An outcome whose every field differs from that of a default one.
RunOutcome every_field_set()
{
    RunOutcome o{2147483647, 4294967295u, {}};
    SearchResult &r = o.result;
    r.best_fitness.hodn_nejmensi_ctverce = std::numeric_limits<double>::infinity();
    r.best_fitness.hodn_korelace = -std::numeric_limits<double>::denorm_min();
    r.rovnice = std::string("sin(t)*y(1)\0\n\xff", 14);
    r.run_time = 86401;
    r.convergence = {15.6599, std::nan("7"), -0.0, 0.1839};
    r.generations = 100;
    r.stopped = true;
    r.out_of_memory = true;
    r.best_equation.degree = 3;
    r.best_equation.right_side = true;
    r.best_equation.trees = {{5, -1, 2}, {}, {1}, {-7, 3}};
    r.best_equation.params = {-13.2, 0.5};
    return o;
}

/// A real run of the reference data.
RunOutcome searched()
{
    SearchConfig p;
    p.depth = 3;
    p.popul_size = 20;
    p.iter_num = 5;
    p.seed = 11;
    return {3, 11, search_with(p, reference_measured())};
}

/// Reads `bytes` from a buffer of exactly their size, so that a read past them shows.
bool read_back(const std::vector<char> &bytes, RunOutcome &into)
{
    const std::unique_ptr<char[]> exact(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return deserialize_outcome(exact.get(), bytes.size(), into);
}

TEST(OutcomeWire, EveryFieldComesBack)
{
    const RunOutcome searched_run = searched();
    ASSERT_FALSE(searched_run.result.best_equation.trees.empty()) << "a search keeps its equation";
    struct Case {
        const char *name;
        RunOutcome outcome;
        /// What is read into: a field that is not read keeps its value and shows.
        RunOutcome before;
    };
    // The flags apart from one another, so that one written in the place of another shows.
    RunOutcome flags_apart = every_field_set();
    flags_apart.result.stopped = false;
    flags_apart.result.best_equation.right_side = false;
    RunOutcome other_flags_apart = flags_apart;
    other_flags_apart.result.stopped = true;
    other_flags_apart.result.out_of_memory = false;
    const Case cases[] = {
        {"every field set", every_field_set(), RunOutcome{}},
        {"every field empty", RunOutcome{}, every_field_set()},
        {"a real run", searched_run, every_field_set()},
        {"flags apart", flags_apart, RunOutcome{}},
        {"other flags apart", other_flags_apart, RunOutcome{}},
    };
    for (const Case &c : cases) {
        RunOutcome back = c.before;
        ASSERT_TRUE(read_back(serialize_outcome(c.outcome), back)) << c.name;
        EXPECT_TRUE(same_outcome(back, c.outcome)) << c.name;
    }
}

TEST(OutcomeWire, BytesThatAreNoRunAreRefused)
{
    const std::vector<char> whole = serialize_outcome(every_field_set());
    RunOutcome into;
    for (size_t size = 0; size < whole.size(); size++)
        EXPECT_FALSE(read_back({whole.begin(), whole.begin() + static_cast<long>(size)}, into)) << size << " bytes";
    std::vector<char> longer = whole;
    longer.push_back('\0');
    EXPECT_FALSE(read_back(longer, into));

    // Any byte changed is refused or read as the outcome that writes exactly
    // these bytes: a length, a count or a flag that does not fit shows.
    for (size_t at = 0; at < whole.size(); at++) {
        for (const unsigned char value : {0x02, 0x7f, 0xff}) {
            std::vector<char> changed = whole;
            changed[at] = static_cast<char>(value);
            RunOutcome back;
            if (read_back(changed, back)) {
                EXPECT_EQ(serialize_outcome(back), changed) << "byte " << at << " = " << int(value);
            }
        }
    }
}

} // namespace
