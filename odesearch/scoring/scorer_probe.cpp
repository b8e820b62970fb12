// The Scorer's probe: candidates of every shape scored both ways on the first
// samples before a search trusts the lanes, and the fall-back to GSL's stepper.
#include "scoring/scorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/grammar.h"
#include "scoring/scoring.h"

namespace odesearch {

namespace {

/// A fixed sequence of doubles in [0, 1), the same on every run and processor.
class ProbeValues {
public:
    double next()
    {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }

private:
    std::uint64_t state = 0;
};

/// Most steps of a block of the probe: every step of a block is the same
/// arithmetic, and the plain scoring of the probe's samples is its cost.
const int PROBE_BLOCK_STEPS = 16;

/// The probe candidates' shapes: coefficients that change with t (in every
/// tree, or in all but the first), that hold no t, and solutions that overflow.
enum ProbeShape { WAVY, WAVY_ABOVE, STEADY, OVERFLOWING, WAVY_OVERFLOWING, PROBE_SHAPES };

/// Tree `i` of the order-`rad` probe candidate of `shape` (i = rad: g), its
/// numbers drawn from `values` with every bit of their mantissas in use.
void probe_tree(ProbeShape shape, int i, int rad, ProbeValues &values, GPTree &tree)
{
    const double u = values.next(), v = values.next();
    const bool overflowing = shape == OVERFLOWING || shape == WAVY_OVERFLOWING;
    const double scale = overflowing ? (i == 0 ? 1e6 + u : u)
                         : i == rad  ? 0.5 - u
                         : i == 0    ? -1.0 - u
                                     : -0.25 * u;
    const bool wavy = shape == WAVY || shape == WAVY_OVERFLOWING || (shape == WAVY_ABOVE && i > 0);
    if (!wavy) {
        const int code[] = {OWN_NUMBER};
        tree.set_code(code, 1);
        tree.set_own_number(0, scale);
        return;
    }
    // scale + v * sin(t * scale)  or  scale * cos(t + v)
    if (i % 2 == 0) {
        const int code[] = {ADD, OWN_NUMBER, MUL, OWN_NUMBER, SIN, MUL, 0, OWN_NUMBER};
        tree.set_code(code, 8);
        tree.set_own_number(1, scale);
        tree.set_own_number(3, 0.1 * v);
        tree.set_own_number(7, scale);
    } else {
        const int code[] = {MUL, OWN_NUMBER, COS, ADD, 0, OWN_NUMBER};
        tree.set_code(code, 6);
        tree.set_own_number(1, scale);
        tree.set_own_number(5, v);
    }
}

} // namespace

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_, const ScorerOptions &options)
    : Scorer(t_dane_, y_dane_, y_poc_, rad_, ctx_, options, Unprobed{})
{
    if (kernels != nullptr && !probe_agrees(options))
        fall_back_to_gsl(options);
    // The lanes are sure: GSL's stepper, and the slots of its calls, serve no more.
    if (kernels != nullptr) {
        call_slots = std::vector<int>();
        call_blocks = std::vector<SlotRange>();
    }
}

void Scorer::fall_back_to_gsl(const ScorerOptions &options)
{
    if (options.on_mismatch)
        options.on_mismatch();
    kernels = nullptr;
    block_kernels = lane_kernels(VectorUnit::portable);
}

bool Scorer::probe_agrees(const ScorerOptions &options) const
{
    // The first samples make a data set of their own, in two blocks and more
    // (of the length of these, but no longer than the arithmetic of a step
    // needs to show) and in as many passes.
    const int probe_steps = std::min(block_steps, PROBE_BLOCK_STEPS);
    const size_t samples = std::min(t_dane.size(), 2 * static_cast<size_t>(probe_steps) + 2);
    const std::vector<double> t_probe(t_dane.begin(), t_dane.begin() + static_cast<long>(samples));
    const std::vector<double> y_probe(y_dane.begin(),
                                      y_dane.begin() + static_cast<long>(std::min(y_dane.size(), samples)));
    ScorerOptions probe_options(kernels->unit);
    probe_options.block_steps = probe_steps;
    probe_options.kept_samples = two_passes ? static_cast<size_t>(probe_steps) : options.kept_samples;
    const Scorer prefix(t_probe, y_probe, y_poc, rad, ctx, probe_options, Unprobed{});
    if (prefix.kernels != kernels)
        return false;

    ScoringWorkspace ws;
    ProbeValues values;
    for (bool right_side : {false, true}) {
        std::vector<std::unique_ptr<Diff_R>> shapes;
        std::vector<Fitness> plain(PROBE_SHAPES);
        for (int shape = 0; shape < PROBE_SHAPES; shape++) {
            shapes.push_back(std::make_unique<Diff_R>(rad, right_side));
            for (int i = 0; i < shapes.back()->get_f_count(); i++)
                probe_tree(static_cast<ProbeShape>(shape), i, rad, values, shapes.back()->tree(i));
            Calc_fitness(shapes.back().get(), t_probe, y_probe, y_poc, plain[static_cast<size_t>(shape)], ctx);
        }
        // Every count of packs, with t in the coefficients and without.
        for (bool wavy : {true, false}) {
            const std::vector<int> kinds = wavy ? std::vector<int>{WAVY, WAVY_ABOVE, WAVY_OVERFLOWING}
                                                : std::vector<int>{STEADY, OVERFLOWING};
            for (int packs = 1; packs <= kernels->max_packs; packs++) {
                const int count = packs * kernels->width;
                std::vector<const Diff_R *> batch;
                std::vector<int> slots;
                for (int j = 0; j < count; j++) {
                    batch.push_back(shapes[static_cast<size_t>(kinds[static_cast<size_t>(j) % kinds.size()])].get());
                    slots.push_back(j);
                }
                std::vector<Fitness> fast(static_cast<size_t>(count));
                prefix.score_batch(batch.data(), fast.data(), slots.data(), count, ws);
                if (options.spoil_probe)
                    fast[0].hodn_nejmensi_ctverce = std::nextafter(fast[0].hodn_nejmensi_ctverce, 0.0);
                for (int j = 0; j < count; j++) {
                    const Fitness &expected = plain[static_cast<size_t>(kinds[static_cast<size_t>(j) % kinds.size()])];
                    if (std::memcmp(&fast[static_cast<size_t>(j)], &expected, sizeof(Fitness)) != 0)
                        return false;
                }
            }
        }
    }
    return true;
}

} // namespace odesearch
