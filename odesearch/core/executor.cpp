#include "core/executor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#if defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "core/signals.h"

namespace odesearch {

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

/// A hierarchy of cgroups as mounted: where, and which of its cgroups is there.
struct CgroupMount {
    std::string point;
    std::string root;
};

/// `text` of /proc/self/mountinfo with its escapes (\040 for a blank) undone.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (size_t k = 0; k < text.size(); k++) {
        const std::string code = text.substr(k + 1, 3);
        if (text[k] == '\\' && code.size() == 3 && code.find_first_not_of("01234567") == std::string::npos) {
            out += static_cast<char>(std::stoi(code, nullptr, 8));
            k += 3;
        } else {
            out += text[k];
        }
    }
    return out;
}

/// Whether the comma-separated `list` holds `word`.
bool listed(const std::string &list, const std::string &word)
{
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');)
        if (item == word)
            return true;
    return false;
}

/// The mount of the cgroup v2 hierarchy (`v2`), or of the v1 hierarchy with
/// the cpu controller, in the mountinfo file `path`.
std::optional<CgroupMount> cgroup_mount(const std::string &path, bool v2)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS ...] - TYPE SOURCE SUPER-OPTIONS
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word, type, source, options;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        fields >> type >> source >> options;
        if (v2 ? type == "cgroup2" : type == "cgroup" && listed(options, "cpu"))
            return CgroupMount{unescaped(point), unescaped(root)};
    }
    return std::nullopt;
}

/// The path of this process's cgroup in the v2 hierarchy (`v2`) or in the
/// v1 hierarchy of the cpu controller, from the file `path` (/proc/self/cgroup).
std::optional<std::string> cgroup_path(const std::string &path, bool v2)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // ID:CONTROLLERS:PATH, with ID 0 and no controllers for v2.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : listed(controllers, "cpu"))
            return line.substr(second + 1);
    }
    return std::nullopt;
}

/// The quota in CPUs set in the cgroup folder `dir`, or 0 when none is.
double quota_in(const std::filesystem::path &dir, bool v2)
{
    double quota = 0, period = 0;
    if (v2) {
        // "QUOTA PERIOD", with QUOTA "max" for none.
        std::ifstream in(dir / "cpu.max");
        std::string text;
        if (!(in >> text >> period) || text == "max")
            return 0;
        quota = std::atof(text.c_str());
    } else {
        // -1 for none.
        std::ifstream q(dir / "cpu.cfs_quota_us"), t(dir / "cpu.cfs_period_us");
        if (!(q >> quota) || !(t >> period))
            return 0;
    }
    return quota > 0 && period > 0 ? quota / period : 0;
}

/// Lowers `least` (0 for none yet) to `quota` when that is set (above 0) and lower.
void keep_lowest(double &least, double quota)
{
    if (quota > 0 && (least == 0 || quota < least))
        least = quota;
}

/// The lowest quota in CPUs of this process's cgroup and the cgroups above
/// it in one hierarchy, or 0 when none is set.
double hierarchy_quota(const std::string &root, bool v2)
{
    const std::optional<CgroupMount> mount = cgroup_mount(root + "/proc/self/mountinfo", v2);
    std::optional<std::string> path = cgroup_path(root + "/proc/self/cgroup", v2);
    if (!mount || !path)
        return 0;
    // The mount shows the hierarchy from its root on (a container's own cgroup, say).
    if (mount->root != "/") {
        if (path->compare(0, mount->root.size(), mount->root) != 0)
            return 0;
        path->erase(0, mount->root.size());
    }
    const std::filesystem::path top = std::filesystem::path(root + mount->point).lexically_normal();
    std::filesystem::path dir = (top / std::filesystem::path(*path).relative_path()).lexically_normal();
    double least = 0;
    for (;;) {
        keep_lowest(least, quota_in(dir, v2));
        if (dir == top || !dir.has_relative_path() || dir.parent_path() == dir)
            return least;
        dir = dir.parent_path();
    }
}

/// The CPUs this process may run on, or 0 when the system does not say.
int affinity_cpus()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return 0;
}

} // namespace

int cgroup_quota_cpus(const std::string &root)
{
    double least = 0;
    for (const bool v2 : {true, false})
        keep_lowest(least, hierarchy_quota(root, v2));
    return static_cast<int>(std::ceil(least));
}

int default_threads()
{
    int cpus = affinity_cpus();
    if (cpus <= 0)
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (const int quota = cgroup_quota_cpus(); quota > 0)
        cpus = cpus > 0 ? std::min(cpus, quota) : quota;
    return std::max(cpus, 1);
}

void Latch::count_down()
{
    // The last count is taken under the lock, so that a waiter that sees zero
    // and then takes the lock knows that nobody touches the latch any more.
    std::lock_guard<std::mutex> lock(mutex);
    if (left.fetch_sub(1) == 1)
        zero.notify_all();
}

void Latch::wait()
{
    spin_until([this] { return left.load() == 0; });
    std::unique_lock<std::mutex> lock(mutex);
    zero.wait(lock, [this] { return left.load() == 0; });
}

void Latch::reset(int count)
{
    left = count;
}

/// One worker thread and the task handed to it.
struct Executor::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    /// Tasks handed over so far: a new value means a new task.
    std::atomic<unsigned long> posted{0};
    /// Who holds the task: nobody (IDLE), the worker once it takes a POSTED
    /// one (RUNNING), or nobody again when the leader took it back (REVOKED)
    /// before the worker came to it.
    enum Claim { IDLE, POSTED, RUNNING, REVOKED };
    std::atomic<int> claim{IDLE};
    /// The leader sleeps until the task it could not take back has ended:
    /// set while it does, so that the worker wakes it (under `mutex`).
    std::atomic<bool> awaited{false};
    std::condition_variable ended;
    bool stopping = false;
    Task task{};
    Latch *done = nullptr;
    /// What a started task threw, for join.
    std::exception_ptr failure;
    /// Counts the task of start down.
    Latch finished{0};
};

Executor::Executor(int workers)
{
    threads.reserve(static_cast<size_t>(std::max(workers, 0)));
    // The workers inherit the mask: Ctrl-C and SIGTERM go to the calling thread.
    const InterruptsHeld held;
    try {
        for (int k = 0; k < workers; k++) {
            threads.push_back(std::make_unique<Worker>());
            Worker &w = *threads.back();
            w.thread = std::thread(&Executor::serve, this, std::ref(w));
        }
    } catch (...) {
        stop();
        throw;
    }
}

Executor::~Executor()
{
    stop();
}

void Executor::stop()
{
    for (const auto &w : threads) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stopping = true;
        }
        w->wake.notify_one();
    }
    for (const auto &w : threads)
        if (w->thread.joinable())
            w->thread.join();
    threads.clear();
}

Team Executor::team()
{
    return {this, 0, workers()};
}

Team Executor::team(int first, int helpers)
{
    return {this, first, helpers};
}

void Executor::post(int worker, Task task, Latch *done)
{
    Worker &w = *threads[static_cast<size_t>(worker)];
    w.task = task;
    w.done = done;
    w.claim.store(Worker::POSTED);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.posted++;
    }
    w.wake.notify_one();
}

bool Executor::revoke(int worker)
{
    Worker &w = *threads[static_cast<size_t>(worker)];
    int expected = Worker::POSTED;
    if (w.claim.compare_exchange_strong(expected, Worker::REVOKED))
        return true;
    // It runs the task, which is short once no item is left: the end of a
    // scoring's item comes within microseconds, while an item of the answers
    // may take seconds, for which the leader sleeps.
    const auto task_ended = [&] { return w.claim.load() != Worker::RUNNING; };
    if (spin_until(task_ended))
        return false;
    // Announced before the claim is looked at again: the worker either sees it
    // and wakes the leader, or the leader sees that the task has ended.
    w.awaited.store(true);
    {
        std::unique_lock<std::mutex> lock(w.mutex);
        w.ended.wait(lock, task_ended);
    }
    w.awaited.store(false);
    return false;
}

void Executor::join(int worker)
{
    Worker &w = *threads[static_cast<size_t>(worker)];
    w.finished.wait();
    if (w.failure)
        std::rethrow_exception(std::exchange(w.failure, nullptr));
}

void Executor::serve(Worker &w)
{
    unsigned long seen = 0;
    for (;;) {
        if (!spin_until([&] { return w.posted.load() != seen; })) {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.wake.wait(lock, [&] { return w.stopping || w.posted.load() != seen; });
            if (w.posted.load() == seen)
                return;
        }
        seen = w.posted.load();
        // A task taken back by its leader is left; one posted since is taken.
        int expected = Worker::POSTED;
        if (!w.claim.compare_exchange_strong(expected, Worker::RUNNING)) {
            expected = Worker::REVOKED;
            w.claim.compare_exchange_strong(expected, Worker::IDLE);
            continue;
        }
        const Task task = w.task;
        Latch *done = w.done;
        try {
            task.call(task.context, task.member);
        } catch (...) {
            w.failure = std::current_exception();
        }
        // Idle before the latch opens: the thread that waits on it may post the next task at once.
        w.claim.store(Worker::IDLE);
        if (w.awaited.load()) {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.ended.notify_one();
        }
        if (done != nullptr)
            done->count_down();
    }
}

void Executor::start_task(int worker, Task task)
{
    Worker &w = *threads[static_cast<size_t>(worker)];
    w.finished.reset(1);
    post(worker, task, &w.finished);
}

Team Team::first(int members) const
{
    return {executor, first_worker, std::clamp(members - 1, 0, helpers)};
}

void Team::Round::run(int member)
{
    for (int item = next++; item < n; item = next++) {
        try {
            call(body, item, member);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            next = n;
        }
    }
}

void Team::run(Round &round)
{
    const int used = std::min(helpers, round.n - 1);
    if (used <= 0) {
        for (int item = 0; item < round.n; item++)
            round.call(round.body, item, 0);
        return;
    }
    for (int k = 0; k < used; k++)
        executor->post(first_worker + k, {[](void *r, int member) { static_cast<Round *>(r)->run(member); }, &round, k + 1});
    round.run(0);
    // Every item has been taken: a helper still to come is not waited for
    // (on a busy machine it may not run for a while), one at work is.
    for (int k = 0; k < used; k++)
        executor->revoke(first_worker + k);
    if (round.failure)
        std::rethrow_exception(round.failure);
}

} // namespace odesearch
