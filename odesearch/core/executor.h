// The threads of a job: started once, shared by every part that works in
// parallel (the scoring of a generation, many runs, the refinements).
#ifndef ODESEARCH_EXECUTOR_H
#define ODESEARCH_EXECUTOR_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace odesearch {

/// Threads to use when none were asked for: one per CPU that this process
/// may run on (its affinity), capped by the cgroup's quota (cgroup_quota_cpus).
int default_threads();

/// The CPUs that the CPU quota of this process's cgroup allows, rounded up,
/// or 0 when none is set: the lowest quota of its cgroup and of those above
/// it, of cgroup v2 (cpu.max) and v1 (cpu.cfs_quota_us over
/// cpu.cfs_period_us). The files /proc/self/cgroup and /proc/self/mountinfo,
/// and the mounts they name, are read under `root` (tests give a copy).
int cgroup_quota_cpus(const std::string &root = "");

/// Counts the tasks of a hand-over down to zero; the thread that handed them
/// over waits for it, spinning first, as work comes back within microseconds.
class Latch {
public:
    explicit Latch(int count) : left(count) {}
    void count_down();
    void wait();
    /// Starts counting anew from `count`; nobody may wait meanwhile.
    void reset(int count);

private:
    std::atomic<int> left;
    std::mutex mutex;
    std::condition_variable zero;
};

class Team;

/// A fixed number of worker threads, started when it is made and joined when
/// it goes. A worker runs one task at a time, handed to it by the thread that
/// leads its team. The workers never take SIGINT and SIGTERM: those go to
/// the thread that made the executor.
class Executor {
public:
    /// Starts `workers` threads (none for 0: the calling thread then does all
    /// the work). When one cannot be started, those started are ended and
    /// joined and the failure is thrown (std::system_error, std::bad_alloc).
    explicit Executor(int workers);
    ~Executor();
    Executor(const Executor &) = delete;
    Executor &operator=(const Executor &) = delete;

    /// Number of worker threads.
    int workers() const { return static_cast<int>(threads.size()); }

    /// The calling thread with every worker as its helpers.
    Team team();
    /// The calling thread with workers first ... first + helpers - 1 as its helpers.
    Team team(int first, int helpers);

    /// Hands `work` (a callable without arguments that outlives the call of
    /// join) to worker `worker`, which must be idle, and returns at once.
    template <typename Work> void start(int worker, Work &work)
    {
        start_task(worker, {[](void *w, int) { (*static_cast<Work *>(w))(); }, &work, 0});
    }
    /// Waits until the task started on `worker` has ended; rethrows what it threw.
    void join(int worker);

private:
    friend class Team;
    /// A piece of work for one thread: call(context, member).
    struct Task {
        void (*call)(void *context, int member);
        void *context;
        int member;
    };
    struct Worker;
    void start_task(int worker, Task task);
    /// Hands `task` to idle worker `worker`; it counts `done` down when it has run.
    void post(int worker, Task task, Latch *done = nullptr);
    /// Takes back the task posted to `worker` if it has not begun it, or
    /// waits until it has ended; true when it was taken back.
    bool revoke(int worker);
    void serve(Worker &w);
    /// Ends and joins every worker.
    void stop();

    std::vector<std::unique_ptr<Worker>> threads;
};

/// The thread that leads it (whichever calls for_each) and some of an
/// executor's workers as its helpers. A team is a view: copied freely, it
/// must not outlive its executor, and two teams that share a worker must not
/// work at the same time.
class Team {
public:
    /// The calling thread alone.
    Team() = default;

    /// Threads in the team, the leading one included.
    int size() const { return helpers + 1; }

    /// This team's leader with its first `members - 1` helpers (at least the leader).
    Team first(int members) const;

    /// Runs body(item, member) for every item in 0 ... n-1 on the team's
    /// threads and returns when all have run; member 0 is the calling thread,
    /// helper k is member k + 1, and no two items run on one member at once.
    /// The first exception that a call throws is rethrown once all have
    /// stopped; items not begun by then are skipped.
    template <typename Body> void for_each(int n, Body &&body);

private:
    friend class Executor;
    Team(Executor *executor, int first_worker, int helpers)
        : executor(executor), first_worker(first_worker), helpers(helpers)
    {
    }

    /// The state of one for_each: the next item, and the first failure.
    struct Round {
        int n;
        void (*call)(void *body, int item, int member);
        void *body;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::exception_ptr failure;
        void run(int member);
    };
    void run(Round &round);

    Executor *executor = nullptr;
    int first_worker = 0;
    int helpers = 0;
};

template <typename Body> void Team::for_each(int n, Body &&body)
{
    using B = std::remove_reference_t<Body>;
    Round round;
    round.n = n;
    round.call = [](void *b, int item, int member) { (*static_cast<B *>(b))(item, member); };
    round.body = const_cast<void *>(static_cast<const void *>(&body));
    run(round);
}

} // namespace odesearch

#endif
