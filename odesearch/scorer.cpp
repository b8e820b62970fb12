#include "scorer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>
#if defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

#include <gsl/gsl_errno.h>

#include "integration.h"
#include "interrupt.h"
#include "scoring.h"

namespace {

/// Height of the evaluation stack of a backwards pass over `tree`, or -1 when
/// the code is not a well-formed tree (such a tree is left to GPTree::evaluate).
int stack_height(const GPTree &tree)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    if (length == 0 || tree.traverse(0) != length)
        return -1;
    int height = 0, top = 0;
    for (int i = length - 1; i >= 0; i--) {
        top += 1 - arity(code[i]);
        height = std::max(height, top);
    }
    return height;
}

template <typename Op> void apply_unary(EvaluationSlot &a, double *A, int m, Op op)
{
    if (!a.varies) {
        a.value = op(a.value);
        return;
    }
    for (int j = 0; j < m; j++)
        A[j] = op(A[j]);
}

/// Applies op(first, second) with the first operand `a` on top of the stack and
/// the second `b` below it; the result takes the place of `b`.
template <typename Op>
void apply_binary(const EvaluationSlot &a, const double *A, EvaluationSlot &b, double *B, int m, Op op)
{
    if (!a.varies && !b.varies) {
        b.value = op(a.value, b.value);
    } else if (!a.varies) {
        for (int j = 0; j < m; j++)
            B[j] = op(a.value, B[j]);
    } else if (!b.varies) {
        for (int j = 0; j < m; j++)
            B[j] = op(A[j], b.value);
    } else {
        for (int j = 0; j < m; j++)
            B[j] = op(A[j], B[j]);
    }
    b.varies = a.varies || b.varies;
}

/// Longest subtree whose values are kept: longer ones are rare, and their keys dear.
const int CACHED_SUBTREE_MAX = 64;

std::string code_key(const int *code, int start, int end)
{
    return std::string(reinterpret_cast<const char *>(code + start),
                       sizeof(int) * static_cast<size_t>(end - start));
}

/// For every position of `tree`: where its subtree ends and whether t occurs in it.
void index_subtrees(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    const int length = tree.get_length();
    ws.subtree_end.resize(static_cast<size_t>(length));
    ws.has_t.resize(static_cast<size_t>(length));
    // A backwards pass like the evaluation, with (end, has t) in place of values.
    std::vector<std::pair<int, char>> &stack = ws.subtrees;
    stack.clear();
    for (int i = length - 1; i >= 0; i--) {
        std::pair<int, char> node{i + 1, code[i] == 0};
        for (int k = 0; k < arity(code[i]); k++) {
            node.first = stack.back().first;
            node.second |= stack.back().second;
            stack.pop_back();
        }
        stack.push_back(node);
        ws.subtree_end[static_cast<size_t>(i)] = node.first;
        ws.has_t[static_cast<size_t>(i)] = node.second;
    }
}

bool cacheable(const int *code, int i, const ScoringWorkspace &ws)
{
    return (code[i] == SIN || code[i] == COS) && ws.has_t[static_cast<size_t>(i)] &&
           ws.subtree_end[static_cast<size_t>(i)] - i <= CACHED_SUBTREE_MAX;
}

/// The outermost cached subtrees of `tree`, left to right.
void find_hits(const GPTree &tree, ScoringWorkspace &ws)
{
    const int *code = tree.get_buffer();
    ws.hits.clear();
    for (int i = 0; i < tree.get_length(); i++) {
        if (!cacheable(code, i, ws))
            continue;
        const int end = ws.subtree_end[static_cast<size_t>(i)];
        if (const std::vector<double> *values = ws.cache.find(code_key(code, i, end))) {
            ws.hits.push_back({i, end - 1, values});
            i = end - 1;
        }
    }
}

/// Evaluates `tree` at times[0 ... m-1] into out[0], out[stride], ... with the
/// same arithmetic as GPTree::evaluate: a backwards pass over the code in
/// which every stack level owns `m` doubles of `storage`. With `use_cache`
/// (m is then every time), cached subtrees are taken from the cache and new
/// ones stored in it.
void evaluate_block(const GPTree &tree, const double *constants, const double *times, int m, ScoringWorkspace &ws,
                    bool use_cache, double *out, size_t stride)
{
    std::vector<EvaluationSlot> &slots = ws.slots;
    const int *code = tree.get_buffer();
    double *const storage = ws.stack.data();
    if (use_cache) {
        // Room is made before the hits are taken: they point into the cache.
        ws.cache.make_room();
        index_subtrees(tree, ws);
        find_hits(tree, ws);
    }
    auto hit = ws.hits.rbegin();
    const auto no_hit = use_cache ? ws.hits.rend() : hit;
    int top = 0;
    for (int i = tree.get_length() - 1; i >= 0; i--) {
        const int c = code[i];
        double *level = storage + static_cast<size_t>(top) * static_cast<size_t>(m);
        if (hit != no_hit && i == hit->last) {
            slots[top++] = {true, 0.0};
            std::copy(hit->values->begin(), hit->values->end(), level);
            i = hit->start;
            ++hit;
        } else if (c == 0) {
            slots[top++] = {true, 0.0};
            std::copy(times, times + m, level);
        } else if (c < FCE_START) {
            slots[top++] = {false, constants[c - 1]};
        } else if (c <= DIV) {
            EvaluationSlot &a = slots[top - 1];
            EvaluationSlot &b = slots[top - 2];
            const double *A = level - m;
            double *B = level - 2 * m;
            switch (c) {
            case ADD: apply_binary(a, A, b, B, m, [](double x, double y) { return x + y; }); break;
            case SUB: apply_binary(a, A, b, B, m, [](double x, double y) { return x - y; }); break;
            case MUL: apply_binary(a, A, b, B, m, [](double x, double y) { return x * y; }); break;
            default: apply_binary(a, A, b, B, m, protected_div); break;
            }
            top--;
        } else if (c <= COS) {
            if (c == SIN)
                apply_unary(slots[top - 1], level - m, m, [](double x) { return std::sin(x); });
            else
                apply_unary(slots[top - 1], level - m, m, [](double x) { return std::cos(x); });
            if (use_cache && cacheable(code, i, ws))
                ws.cache.insert(code_key(code, i, ws.subtree_end[static_cast<size_t>(i)]), level - m,
                                static_cast<size_t>(m));
        } else {
            slots[top++] = {false, c == PI ? PI_HODNOTA : 0.0};
        }
    }
    for (int j = 0; j < m; j++)
        out[static_cast<size_t>(j) * stride] = slots[0].varies ? storage[j] : slots[0].value;
}

/// Evaluates `tree` at every one of `times` into out[0], out[stride], ...
void evaluate_at_times(const GPTree &tree, const GPContext &ctx, const std::vector<double> &times,
                       ScoringWorkspace &ws, double *out, size_t stride)
{
    const int height = stack_height(tree);
    const size_t n = times.size();
    if (height < 0) {
        for (size_t d = 0; d < n; d++)
            out[d * stride] = tree.evaluate(times[d], ctx);
        return;
    }
    // All times in one pass while the stack stays small; a very high stack
    // goes in blocks of times instead, without the cache.
    const size_t budget = 1 << 18;
    const bool whole = static_cast<size_t>(height) * n <= budget;
    const size_t block = whole ? n : std::clamp<size_t>(budget / static_cast<size_t>(height), 1, 256);
    ws.stack.resize(block * static_cast<size_t>(height));
    ws.slots.resize(static_cast<size_t>(height));
    for (size_t d0 = 0; d0 < n; d0 += block) {
        const int m = static_cast<int>(std::min(block, n - d0));
        evaluate_block(tree, ctx.get_constants(), times.data() + d0, m, ws, whole, out + d0 * stride, stride);
    }
}

} // namespace

const std::vector<double> *SubtreeCache::find(const std::string &key) const
{
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

void SubtreeCache::insert(std::string key, const double *values, size_t n)
{
    entries[std::move(key)].assign(values, values + n);
}

void SubtreeCache::serve(unsigned long scorer_id)
{
    if (owner != scorer_id)
        entries.clear();
    owner = scorer_id;
}

void SubtreeCache::make_room()
{
    const size_t capacity = 64;
    if (entries.size() >= capacity)
        entries.clear();
}

namespace {

/// The right-hand side of a candidate whose tree values are known at the
/// recorded call times; a call at any other time evaluates the trees directly.
struct CachedSystem {
    const Diff_R *dr;
    const GPContext *ctx;
    const double *values; ///< f_count values per distinct time
    size_t f_count;
    const double *call_times;
    const int *call_slots;
    size_t calls;
    size_t next;
};

/// The sum of Diff_R::evaluate from the known tree values `v`, in its order.
/// Written out for the small orders: a vectorised load of y, which the stepper
/// has just stored element by element, stalls on every call.
template <int DEGREE> double known_sum(const double *v, const double *y, int degree, bool right_side)
{
    double sum = 0.0;
    if constexpr (DEGREE == 1) {
        sum += v[0] * y[0];
    } else if constexpr (DEGREE == 2) {
        sum += v[1] * y[1];
        sum += v[0] * y[0];
    } else {
        for (int i = degree - 1; i >= 0; i--)
            sum += v[i] * y[i];
    }
    if (right_side)
        sum += v[degree];
    return sum;
}

template <int DEGREE> int cached_func(double t, const double y[], double f[], void *params)
{
    CachedSystem &c = *static_cast<CachedSystem *>(params);
    const int degree = DEGREE > 0 ? DEGREE : c.dr->get_degree();
    for (int i = 0; i < degree - 1; i++)
        f[i] = y[i + 1];
    const size_t j = c.next++;
    if (j < c.calls && c.call_times[j] == t) {
        const double *v = c.values + static_cast<size_t>(c.call_slots[j]) * c.f_count;
        f[degree - 1] = known_sum<DEGREE>(v, y, degree, c.dr->has_right_side());
    } else {
        f[degree - 1] = c.dr->evaluate(t, y, *c.ctx);
    }
    return GSL_SUCCESS;
}

/// The right-hand side for candidates of order `degree`.
int (*cached_function(int degree))(double, const double *, double *, void *)
{
    switch (degree) {
    case 1: return cached_func<1>;
    case 2: return cached_func<2>;
    default: return cached_func<0>;
    }
}

unsigned long next_scorer_id()
{
    static std::atomic<unsigned long> scorers{0};
    return ++scorers;
}

int record_time(double t, const double * /*y*/, double f[], void *params)
{
    auto &rec = *static_cast<std::pair<std::vector<double> *, size_t> *>(params);
    rec.first->push_back(t);
    std::fill(f, f + rec.second, 0.0);
    return GSL_SUCCESS;
}

} // namespace

Scorer::Scorer(const std::vector<double> &t_dane_, const std::vector<double> &y_dane_, const double *y_poc_, int rad_,
               const GPContext &ctx_)
    : t_dane(t_dane_), y_dane(y_dane_), y_poc(y_poc_), rad(rad_), ctx(ctx_), id(next_scorer_id())
{
    // The stepper's call times follow from t, h and the number of steps alone.
    std::pair<std::vector<double> *, size_t> rec{&call_times, static_cast<size_t>(rad)};
    gsl_odeiv_system probe = {record_time, nullptr, static_cast<size_t>(rad), &rec};
    std::vector<double> y_res;
    integrate_rk4(probe, t_dane, y_poc, y_res);

    times = call_times;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    call_slots.reserve(call_times.size());
    for (double t : call_times)
        call_slots.push_back(static_cast<int>(std::lower_bound(times.begin(), times.end(), t) - times.begin()));
    normalise_signal(y_dane, y_norm_dane);
}

void Scorer::score(const Diff_R *dr, Fitness &fitn, ScoringWorkspace &ws) const
{
    ws.cache.serve(id);
    const size_t f_count = static_cast<size_t>(dr->get_f_count());
    ws.coefficients.resize(times.size() * f_count);
    for (size_t i = 0; i < f_count; i++)
        evaluate_at_times(dr->tree(static_cast<int>(i)), ctx, times, ws, ws.coefficients.data() + i, f_count);

    CachedSystem cached = {dr, &ctx, ws.coefficients.data(), f_count, call_times.data(), call_slots.data(),
                           call_times.size(), 0};
    gsl_odeiv_system sys = {cached_function(rad), nullptr, static_cast<size_t>(rad), &cached};
    try {
        if (!integrate_rk4(sys, t_dane, y_poc, ws.y_res, y_dane.size())) {
            set_failed(fitn);
            return;
        }
        compare_solution(y_dane, y_norm_dane, ws.y_res, ws.y_norm_res, fitn);
    } catch (const ERR_evolve &) {
        set_failed(fitn);
    }
}

int default_threads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

ScoringPool::ScoringPool(const Scorer &scorer_, int threads, const Comparison &comparison_)
    : scorer(scorer_), comparison(comparison_)
{
    workspaces.resize(static_cast<size_t>(std::max(threads, 1)));
    // Room first: a vector that grew with a thread running would destroy it
    // joinable if the growth failed.
    workers.reserve(workspaces.size() - 1);
    // The workers inherit the mask: Ctrl-C and SIGTERM go to the calling thread.
    const InterruptsHeld held;
    try {
        for (size_t id = 1; id < workspaces.size(); id++)
            workers.emplace_back(&ScoringPool::worker_loop, this, id);
    } catch (const std::system_error &) {
        // Fewer threads than asked for score the same, only slower.
    } catch (...) {
        stop_workers();
        throw;
    }
}

ScoringPool::~ScoringPool()
{
    stop_workers();
}

void ScoringPool::stop_workers()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto &w : workers)
        w.join();
    workers.clear();
}

void ScoringPool::work(ScoringWorkspace &ws)
{
    try {
        for (int i = next.fetch_add(1); i < job_n; i = next.fetch_add(1)) {
            const int k = jobs[static_cast<size_t>(i)];
            scorer.score(job_gener[k], job_fitness[k], ws);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure)
            failure = std::current_exception();
        next = job_n;
    }
}

namespace {

/// Tells the processor that this is a spin loop.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

/// Spins for a short while until `ready()` holds. The work of the next
/// generation comes within a millisecond or so, sooner than a sleeping thread
/// is woken, so a thread spins first and sleeps only when it does not.
template <typename Ready> bool spin_until(Ready ready)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    for (unsigned i = 1;; i++) {
        if (ready())
            return true;
        cpu_relax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > limit)
            return false;
    }
}

} // namespace

void ScoringPool::worker_loop(size_t id)
{
    unsigned long seen = 0;
    for (;;) {
        if (!spin_until([&] { return generation.load() != seen; })) {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation.load() != seen; });
            if (stopping)
                return;
        }
        seen = generation.load();
        work(workspaces[id]);
        if (busy.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_one();
        }
    }
}

void ScoringPool::run_jobs()
{
    if (jobs.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        job_n = static_cast<int>(jobs.size());
        next = 0;
        busy = static_cast<int>(workers.size());
        generation++;
    }
    wake.notify_all();
    work(workspaces[0]);
    if (!spin_until([&] { return busy.load() == 0; })) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return busy.load() == 0; });
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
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
    job_gener = gener;
    job_fitness = fitness;
    run_jobs();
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
    }
    return key;
}
