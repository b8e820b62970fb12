#include "scoring/tree_program.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/grammar.h"
#include "core/prefix.h"
#include "scoring/scoring_workspace.h"

namespace odesearch {

namespace {

/// Longest subtree whose values are kept: longer ones are rare, and their keys dear.
const int CACHED_SUBTREE_MAX = 64;
/// The least work of a subtree that is worth keeping, in operations of the
/// lanes as the grammar weighs its nodes (a subtree of one operation costs as
/// much to keep as to evaluate again).
const int CACHED_WORK_MIN = 2;
/// Doubles of the stack of a program: a very high one goes in shorter runs of times.
const size_t STACK_DOUBLES = size_t{1} << 18;

/// For every position of `tree`: where its subtree ends, the work of
/// evaluating it over the times and whether t occurs in it; returns the whole's.
SubtreeInfo index_subtrees(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (ws.subtrees.size() < static_cast<size_t>(length))
        ws.subtrees.resize(static_cast<size_t>(length));
    const auto record = [&](int i, SubtreeInfo s) { return ws.subtrees[static_cast<size_t>(i)] = s; };
    return walk_prefix<SubtreeInfo>(
        code, length, ws.walk, [&](int i) { return record(i, {i + 1, 0, code[i] == 0}); },
        [&](int i, SubtreeInfo a, SubtreeInfo b) {
            const int n = arity(code[i]);
            if (n == 0)
                return record(i, {i + 1, 0, false});
            const bool t = a.has_t || (n == 2 && b.has_t);
            const int own = t ? primitive(code[i]).work : 0;
            return record(i, {n == 2 ? b.end : a.end, a.work + (n == 2 ? b.work : 0) + own, t});
        },
        SubtreeInfo{0, 0, false});
}

/// Whether the values of the subtree at `i` are worth keeping.
bool cacheable(const GPTree &tree, int i, const ScoringWorkspace &ws)
{
    const SubtreeInfo &s = ws.subtrees[static_cast<size_t>(i)];
    return s.has_t && s.work >= CACHED_WORK_MIN && s.end - i <= CACHED_SUBTREE_MAX && arity(tree.get_buffer()[i]) > 0;
}

/// The key of codes start ... end-1 of `tree` into ws.key (the codes, and the
/// tree's own numbers among them), and its hash.
std::uint64_t make_key(const GPTree &tree, int start, int end, ScoringWorkspace &ws)
{
    ws.key.clear();
    KeyWords key{ws.key};
    key.add_codes(tree, start, end);
    return key.finished();
}

} // namespace

int tree_work(const GPTree &tree, ScoringWorkspace &ws)
{
    return index_subtrees(tree, ws).work;
}

TreeProgram compile_tree(const GPTree &tree, const double *constants, ScoringWorkspace &ws)
{
    TreeProgram p{&tree, true, true, false, false, 0.0, static_cast<int>(ws.steps.size()), 0, 1};
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (length == 0 || tree.traverse(0) != length) {
        p.well_formed = false;
        return p;
    }
    // Only a subtree with t is kept.
    const bool caching = ws.cache.usable() && std::find(code, code + length, 0) != code + length;
    ws.hits.clear();
    if (caching) {
        index_subtrees(tree, ws);
        // The outermost subtrees that the cache holds, left to right.
        for (int i = 0; i < length; i++) {
            if (!cacheable(tree, i, ws))
                continue;
            const int end = ws.subtrees[static_cast<size_t>(i)].end;
            const std::uint64_t hash = make_key(tree, i, end, ws);
            const int entry = ws.cache.find(ws.key.data(), ws.key.size(), hash);
            if (entry >= 0) {
                ws.hits.push_back({i, end - 1, entry});
                i = end - 1;
            }
        }
    }
    p.reads = !ws.hits.empty();
    const auto emit = [&](TreeStep step) { ws.steps.push_back(step); };
    // The operation just emitted writes its values into the cache.
    const auto store = [&](int i) {
        if (!caching || !cacheable(tree, i, ws))
            return;
        const std::uint64_t hash = make_key(tree, i, ws.subtrees[static_cast<size_t>(i)].end, ws);
        ws.steps.back().entry = ws.cache.add(ws.key.data(), ws.key.size(), hash);
        p.stores = p.stores || ws.steps.back().entry >= 0;
    };

    // Backwards, with the values of the stack as numbers or as "varies".
    if (ws.folding.size() < static_cast<size_t>(length) + 1)
        ws.folding.resize(static_cast<size_t>(length) + 1);
    std::pair<bool, double> *const folding = ws.folding.data();
    int top = 0, varying = 0;
    auto hit = ws.hits.rbegin();
    for (int i = length - 1; i >= 0; i--) {
        const int c = code[i];
        if (hit != ws.hits.rend() && i == hit->last) {
            emit({TreeStep::CACHED, BlockOp::add, false, false, hit->entry, 0.0, nullptr});
            folding[top++] = {true, 0.0};
            varying++;
            i = hit->start;
            ++hit;
        } else if (c == 0) {
            emit({TreeStep::TIMES, BlockOp::add, false, false, 0, 0.0, nullptr});
            folding[top++] = {true, 0.0};
            varying++;
        } else if (c < FCE_START) {
            folding[top++] = {false, c == OWN_NUMBER ? tree.get_numbers()[i] : constants[c - 1]};
        } else if (const Primitive &f = primitive(c); f.arity == 2) {
            const std::pair<bool, double> a = folding[top - 1], b = folding[top - 2];
            top -= 2;
            if (!a.first && !b.first) {
                folding[top++] = {false, apply_function(c, a.second, b.second)};
                continue;
            }
            emit({TreeStep::BINARY, f.op, a.first, b.first, -1, a.first ? b.second : a.second, nullptr});
            if (a.first && b.first)
                varying--;
            folding[top++] = {true, 0.0};
            store(i);
        } else if (f.arity == 1) {
            std::pair<bool, double> &a = folding[top - 1];
            if (!a.first) {
                a.second = apply_function(c, a.second, 0.0);
                continue;
            }
            emit({TreeStep::UNARY, BlockOp::add, false, false, -1, 0.0, f.over_block});
            store(i);
        } else {
            folding[top++] = {false, apply_function(c, 0.0, 0.0)};
        }
        p.height = std::max(p.height, varying);
    }
    p.varies = folding[0].first;
    p.value = folding[0].second;
    p.count = static_cast<int>(ws.steps.size()) - p.first;
    return p;
}

const double *run_program(const TreeProgram &program, const TreeStep *steps, const double *times, SlotRange range,
                          const GPContext &ctx, const LaneKernels &block_kernels, ScoringWorkspace &ws, double *row)
{
    const size_t m_all = static_cast<size_t>(range.last - range.first + 1);
    if (!program.well_formed || !program.varies) {
        for (size_t j = 0; j < m_all; j++)
            row[j] = program.well_formed ? program.value
                                         : program.tree->evaluate(times[static_cast<size_t>(range.first) + j], ctx);
        return row;
    }
    const size_t height = static_cast<size_t>(program.height);
    const size_t chunk = std::clamp<size_t>(STACK_DOUBLES / height / BLOCK_ALIGN * BLOCK_ALIGN, BLOCK_ALIGN,
                                            padded(m_all));
    double *const levels = aligned_block(ws.levels, height * chunk);
    if (ws.operands.size() < height)
        ws.operands.resize(height);
    const double **const operand = ws.operands.data();
    const TreeStep *const first_step = steps + program.first;
    const TreeStep *const last_step = first_step + program.count - 1;
    for (size_t c0 = 0; c0 < m_all; c0 += chunk) {
        const size_t m = std::min(chunk, m_all - c0);
        const size_t mp = padded(m);
        const size_t s0 = static_cast<size_t>(range.first) + c0;
        size_t top = 0;
        // An operation's values go into the cache when it keeps them, the
        // last one's into the row, the others' into their level of the stack.
        const auto target = [&](const TreeStep *step, size_t level) {
            return step->entry >= 0 ? ws.cache.values(step->entry) + s0
                   : step == last_step ? row + c0
                                       : levels + level * chunk;
        };
        for (const TreeStep *step = first_step; step <= last_step; ++step) {
            switch (step->kind) {
            case TreeStep::TIMES: operand[top++] = times + s0; break;
            case TreeStep::CACHED: operand[top++] = ws.cache.values(step->entry) + s0; break;
            case TreeStep::BINARY: {
                // The first operand is on top; the result takes the second's place.
                const bool both = step->first_varies && step->second_varies;
                top -= both ? 1 : 0;
                double *result = target(step, top - 1);
                const double *a = step->first_varies ? operand[both ? top : top - 1] : nullptr;
                const double *b = step->second_varies ? operand[top - 1] : nullptr;
                block_kernels.binary(step->op, a, step->value, b, step->value, result, mp);
                operand[top - 1] = result;
                break;
            }
            case TreeStep::UNARY: {
                double *result = target(step, top - 1);
                step->unary(operand[top - 1], result, m);
                operand[top - 1] = result;
                break;
            }
            }
        }
        if (chunk >= m_all)
            return operand[0];
        if (operand[0] != row + c0)
            std::copy(operand[0], operand[0] + m, row + c0);
    }
    return row;
}

} // namespace odesearch
