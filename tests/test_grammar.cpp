// The grammar's table row by row: its order, each unary's routine over a
// block against its evaluation, the safe logarithm, and the names by which
// the unaries are chosen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/grammar.h"

using namespace odesearch;

namespace {

// Checks the grammar's table of primitives through its lookup functions, with no search run. The
// first test ties each row to its code and arity. The next two compare numeric results by their
// bits through one shared helper, so that a changed sign of zero fails as much as a wrong value.
// The last two follow the choice of unaries from a list of names to codes in table order, and on
// to the set of functions that growth draws from.
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN equal a NaN of the same bits.
bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using Codes = std::vector<int>;

TEST(Grammar, RowsStandAtTheirCodesAndTheRangesOfCodesTellTheirArity)
{
    for (int code = FCE_START; code <= FCE_END; code++) {
        const Primitive &p = primitive(code);
        SCOPED_TRACE(p.key);
        EXPECT_EQ(p.code, code);
        EXPECT_EQ(arity(code), p.arity);
        EXPECT_NE(std::string(p.symbol), "");
        EXPECT_NE(std::string(p.sympy), "");
        // Exactly the unaries carry the two function pointers, so a caller may use them once the
        // arity is known to be 1.
        EXPECT_EQ(p.over_block != nullptr, p.arity == 1);
        EXPECT_EQ(p.unary != nullptr, p.arity == 1);
        if (p.arity == 2) {
            EXPECT_EQ(p.op, binary_op(code));
        }
    }
    // Codes outside the table count as leaves, and applying one past its end gives 0.0 instead of
    // reading beyond the rows.
    EXPECT_EQ(arity(0), 0);
    EXPECT_EQ(arity(OWN_NUMBER), 0);
    EXPECT_EQ(arity(FCE_END + 1), 0);
    EXPECT_EQ(apply_function(FCE_END + 1, 1.0, 2.0), 0.0);
    EXPECT_EQ(apply_function(PI, 1.0, 2.0), PI_HODNOTA);
    EXPECT_EQ(binary_codes(), (Codes{ADD, SUB, MUL, DIV}));
    EXPECT_EQ(unary_codes(), (Codes{SIN, COS, EXP, LOG}));
}

// What the scorer's programs run over a block is what every evaluation
// computes, bit for bit, at values that stretch each function.
TEST(Grammar, EachUnaryOverABlockGivesTheBitsOfItsEvaluation)
{
    // The values around 710 and -745 straddle the limits of exp: 709.7 is still finite and 709.8
    // overflows to infinity, while -745 gives a subnormal and -746 gives zero.
    const std::vector<double> values = {0.0,  -0.0,   1.0,    -1.0,  0.5,    -2.5,    3.0,   1e-310, -1e-310, 1e308,
                                        -1e308, 709.7, 709.8, 710.0, -745.0, -746.0, 1e22, INF,     -INF,    NaN};
    for (int code : unary_codes()) {
        const Primitive &p = primitive(code);
        SCOPED_TRACE(p.key);
        std::vector<double> out(values.size()), in_place = values;
        p.over_block(values.data(), out.data(), values.size());
        // Input and output may be the same array, so a routine must not read an element after
        // overwriting it.
        p.over_block(in_place.data(), in_place.data(), in_place.size());
        for (size_t j = 0; j < values.size(); j++) {
            const double want = apply_function(code, values[j], 0.0);
            EXPECT_TRUE(same_bits(out[j], want)) << values[j];
            EXPECT_TRUE(same_bits(in_place[j], want)) << values[j];
        }
    }
}

TEST(Grammar, TheLogarithmIsDefinedEverywhereAsTheDivisionIs)
{
    struct Case {
        double x, value;
    };
    const Case cases[] = {{0.0, 0.0}, {-0.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}, {7.5, std::log(7.5)}, {-7.5, std::log(7.5)},
                          {INF, INF}, {-INF, INF}, {4.9e-324, std::log(4.9e-324)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(same_bits(apply_function(LOG, c.x, 0.0), c.value)) << apply_function(LOG, c.x, 0.0);
    }
    // Tested with isnan, as the bits of a NaN are not fixed.
    EXPECT_TRUE(std::isnan(apply_function(LOG, NaN, 0.0)));
    // Never -0: its zeros are those of log(1) and of x = 0.
    EXPECT_FALSE(std::signbit(apply_function(LOG, -1.0, 0.0)));
    EXPECT_FALSE(std::signbit(apply_function(LOG, -0.0, 0.0)));
}

TEST(Grammar, UnariesAreChosenByNameInTheTablesOrder)
{
    struct Case {
        const char *list;
        bool good;
        Codes codes;
    };
    const Case cases[] = {
        {"sin,cos", true, {SIN, COS}},
        {"cos,sin", true, {SIN, COS}},
        {"log,exp,sin", true, {SIN, EXP, LOG}},
        {"exp,exp", true, {EXP}},
        {"log", true, {LOG}},
        {"", false, {}},
        {"tan", false, {}},
        {"sin,", false, {}},
        {",sin", false, {}},
        {"sin,,cos", false, {}},
        {"SIN", false, {}},
        {"sin cos", false, {}},
        {"pi", false, {}},
        {"+", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        // ADD is no unary, so it shows both outcomes: a good list must replace it ("exp,exp"
        // leaves just EXP) and a refused one must leave it.
        Codes codes = {ADD};
        EXPECT_EQ(unaries_listed(c.list, codes), c.good);
        EXPECT_EQ(codes, c.good ? c.codes : Codes{ADD}) << "a list that cannot be used leaves the codes";
    }
    EXPECT_EQ(unary_list(unary_codes()), "sin,cos,exp,log");
    EXPECT_EQ(unary_list(default_unaries()), "sin,cos");
    EXPECT_EQ(unary_named("exp"), EXP);
    // Names are case-sensitive, and 0 stands for no such unary.
    EXPECT_EQ(unary_named("PI"), 0);
    Codes codes;
    EXPECT_FALSE(unaries_named({}, codes));
}

TEST(Grammar, GrowthDrawsTheArithmeticTheChosenUnariesAndPi)
{
    // The default list is the one whose draws every seeded run is made of.
    EXPECT_EQ(growth_functions(default_unaries()), (Codes{ADD, SUB, MUL, DIV, SIN, COS, PI}));
    // The order given does not matter: LOG, EXP comes out as EXP, LOG. An empty list is accepted
    // here, though unaries_named refuses one.
    EXPECT_EQ(growth_functions({LOG, EXP}), (Codes{ADD, SUB, MUL, DIV, EXP, LOG, PI}));
    EXPECT_EQ(growth_functions({}), (Codes{ADD, SUB, MUL, DIV, PI}));
}

} // namespace
