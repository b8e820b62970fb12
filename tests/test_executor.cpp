// The one team of threads of a job: every item runs once on one member at a
// time, failures come back to the caller, its workers never take Ctrl-C or
// SIGTERM, and a start that fails part way ends the threads it started; by
// default as many as the CPUs the process may use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/wait.h>
#endif

#include "alloc_hook.h"
#include "core/executor.h"
#include "support.h"

using namespace odesearch;

namespace {

TEST(Executor, EveryItemRunsOnceAndNoMemberRunsTwoAtOnce)
{
    struct Case {
        int workers, helpers, items;
    };
    // No helper, fewer items than members, many more, and none at all.
    const Case cases[] = {{0, 0, 5}, {3, 3, 2}, {3, 3, 1000}, {4, 2, 64}, {2, 2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.helpers << " helpers, " << c.items
                                        << " items");
        Executor executor(c.workers);
        Team team = executor.team(0, c.helpers);
        ASSERT_EQ(team.size(), c.helpers + 1);
        for (int round = 0; round < 3; round++) {
            std::vector<std::atomic<int>> runs(static_cast<size_t>(c.items));
            std::vector<std::atomic<int>> busy(static_cast<size_t>(team.size()));
            std::atomic<bool> overlapped{false}, outside{false};
            team.for_each(c.items, [&](int item, int member) {
                if (member < 0 || member >= team.size()) {
                    outside = true;
                    return;
                }
                if (busy[static_cast<size_t>(member)]++ != 0)
                    overlapped = true;
                runs[static_cast<size_t>(item)]++;
                busy[static_cast<size_t>(member)]--;
            });
            EXPECT_FALSE(outside);
            EXPECT_FALSE(overlapped);
            for (int k = 0; k < c.items; k++)
                ASSERT_EQ(runs[static_cast<size_t>(k)].load(), 1) << "item " << k;
        }
    }
}

TEST(Executor, TheFirstFailureComesBackAndTheItemsNotBegunAreSkipped)
{
    for (int helpers : {0, 3}) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        Executor executor(helpers);
        std::atomic<int> begun{0};
        try {
            executor.team().for_each(100000, [&](int item, int) {
                begun++;
                if (item == 10)
                    throw std::runtime_error("item 10");
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "item 10");
        }
        // Alone, the calling thread stops at once; with helpers, those that
        // already took an item finish it, however late they are scheduled.
        if (helpers == 0) {
            EXPECT_EQ(begun.load(), 11);
        }
        // The team works on after a failure.
        std::atomic<int> after{0};
        executor.team().for_each(50, [&](int, int) { after++; });
        EXPECT_EQ(after.load(), 50);
    }
}

TEST(Executor, TeamsOnDisjointWorkersWorkAtTheSameTime)
{
    // Two places, each led by a worker of its own with one helper.
    Executor executor(4);
    std::atomic<int> inside{0};
    std::atomic<bool> together{false};
    std::atomic<int> items{0};
    struct Place {
        Team team;
        std::atomic<int> *inside, *items;
        std::atomic<bool> *together;
        void operator()()
        {
            team.for_each(8, [this](int, int) {
                (*items)++;
                // Both places are seen inside at once, or the test gives up after a second.
                const int now = ++*inside;
                for (int spin = 0; spin < 1000 && !*together; spin++) {
                    if (now == 2 || inside->load() >= 2)
                        *together = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                --*inside;
            });
        }
    };
    Place first{executor.team(1, 1), &inside, &items, &together};
    Place second{executor.team(3, 1), &inside, &items, &together};
    executor.start(0, first);
    executor.start(2, second);
    executor.join(0);
    executor.join(2);
    EXPECT_EQ(items.load(), 16);
    EXPECT_TRUE(together.load());
}

/// The processor time the calling thread has used so far, in seconds, or -1
/// where the system does not tell.
double thread_cpu_seconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return -1;
    const auto seconds = [](const FILETIME &f) {
        return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#elif defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return -1;
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
#else
    return -1;
#endif
}

// An item of the answers may run for seconds on a helper after the leader
// has run out of items: the leader then waits asleep, not spinning a core.
TEST(Executor, TheLeaderSleepsWhileAHelperEndsALongItem)
{
    if (thread_cpu_seconds() < 0)
        GTEST_SKIP() << "no clock of a thread's processor time here";
    Executor executor(1);
    std::atomic<bool> helper_holds_an_item{false}, leader_done{false}, let_go{false};
    // Lets the helper's item end a while after the leader has begun to wait.
    std::thread releaser([&] {
        while (!leader_done)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        let_go = true;
    });
    double cpu_before = 0;
    std::chrono::steady_clock::time_point wall_before;
    executor.team().for_each(2, [&](int, int member) {
        if (member != 0) {
            helper_holds_an_item = true;
            while (!let_go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        // The leader's own item ends once the helper holds the other one.
        while (!helper_holds_an_item)
            std::this_thread::yield();
        cpu_before = thread_cpu_seconds();
        wall_before = std::chrono::steady_clock::now();
        leader_done = true;
    });
    const double cpu = thread_cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    releaser.join();
    EXPECT_TRUE(let_go.load()) << "for_each returned before the helper's item ended";
    // Asleep, the leader uses a short spin and a wake-up, well under a tenth
    // of the 100 ms or more that it waited however loaded the machine; a
    // loop that waits awake uses all of it but for what others take of its core.
    EXPECT_LT(cpu, wall / 10) << cpu << " s of processor time in " << wall << " s";
}

TEST(Executor, WhatAStartedTaskThrowsComesBackFromJoin)
{
    Executor executor(1);
    auto failing = [] { throw std::runtime_error("place failed"); };
    executor.start(0, failing);
    EXPECT_THROW(executor.join(0), std::runtime_error);
    int ran = 0;
    auto fine = [&] { ran++; };
    executor.start(0, fine);
    executor.join(0);
    EXPECT_EQ(ran, 1);
}

#ifndef _WIN32
TEST(Executor, WorkersNeverTakeInterrupts)
{
    Executor executor(3);
    for (int worker = 0; worker < executor.workers(); worker++) {
        bool both_blocked = false;
        auto look = [&] {
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            both_blocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        };
        executor.start(worker, look);
        executor.join(worker);
        EXPECT_TRUE(both_blocked) << "worker " << worker;
    }
    // The thread that made the executor still takes them.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}
#endif

// Fail the first allocation of the constructor, then the second, and so on,
// until it gets through: every failure after a thread has started would end
// the program if that thread were left running.
TEST(Executor, AnAllocationFailingWhileThreadsStartEndsThemAndIsThrown)
{
    int failures = 0;
    for (long n = 1; n < 1000; n++) {
        fail_allocation_after(n);
        try {
            Executor executor(4);
            fail_allocation_after(0);
            EXPECT_EQ(executor.workers(), 4);
            std::atomic<int> items{0};
            executor.team().for_each(20, [&](int, int) { items++; });
            EXPECT_EQ(items.load(), 20);
            break;
        } catch (const std::bad_alloc &) {
            fail_allocation_after(0);
            failures++;
        }
    }
    // At least the room for the workers and the first two of them failed: the
    // second with the first one running.
    EXPECT_GE(failures, 3);
}

TEST(Executor, DefaultThreadsAreAtLeastOneAndNoMoreThanTheMachineHas)
{
    const int threads = default_threads();
    EXPECT_GE(threads, 1);
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware > 0) {
        EXPECT_LE(threads, static_cast<int>(hardware));
    }
}

/// A copy of the files that tell a process's cgroup and its CPU quota.
struct CgroupCase {
    const char *name;
    const char *cgroup;    ///< /proc/self/cgroup
    const char *mountinfo; ///< /proc/self/mountinfo
    /// Files of the cgroup hierarchies, as path and content.
    std::vector<std::pair<const char *, const char *>> files;
    int cpus;
};

TEST(DefaultThreads, TheQuotaIsTheLowestOfTheCgroupAndThoseAboveIt)
{
    const char *v2_mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
    const char *v1_mounts = "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
                            "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
                            "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
    const CgroupCase cases[] = {
        {"v2, the quota of a cgroup above", "0::/job/step\n", v2_mount,
         {{"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}, {"sys/fs/cgroup/job/step/cpu.max", "max 100000\n"}},
         2},
        {"v2, the lower of two", "0::/a/b\n", v2_mount,
         {{"sys/fs/cgroup/a/cpu.max", "200000 100000\n"}, {"sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}},
         2},
        {"v2 without a quota", "0::/\n", v2_mount, {{"sys/fs/cgroup/cpu.max", "max 100000\n"}}, 0},
        {"v2 with the process's own cgroup mounted as the top", "0::/docker/abc\n",
         "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
        {"v1 beside a v2 without the cpu controller", "4:cpu,cpuacct:/slurm/job1\n0::/slurm/job1\n", v1_mounts,
         {{"sys/fs/cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_quota_us", "300000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/slurm/job1/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 without a quota", "4:cpu,cpuacct:/\n", v1_mounts,
         {{"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 and v2 quotas: the lower", "4:cpu,cpuacct:/x\n0::/x\n", v1_mounts,
         {{"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "700000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/unified/x/cpu.max", "250000 100000\n"}},
         3},
        {"no cgroup files at all", "", "", {}, 0},
    };
    for (const CgroupCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::filesystem::create_directories(root.file("proc/self"));
        write_file(root.file("proc/self/cgroup"), c.cgroup);
        write_file(root.file("proc/self/mountinfo"), c.mountinfo);
        for (const auto &[path, content] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
            write_file(root.file(path), content);
        }
        EXPECT_EQ(cgroup_quota_cpus(root.path()), c.cpus);
    }
}

#ifdef __linux__

/// The threads of process `pid` now.
int threads_of(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

/// The threads of odesearch running a long search with `options` on CPU `cpu`
/// alone (taskset), counted once its log holds `started` (the threads are
/// there before the table's heading).
int threads_on_one_cpu(int cpu, const std::vector<std::string> &options, const std::string &started)
{
    TempDir dir;
    write_file(dir.file("data.dat"), reference_data());
    std::vector<std::string> args = {"-c", std::to_string(cpu), ODESEARCH_BIN, dir.file("data.dat"), "2", "3", "ne",
                                     "0.8", "0.2", "100", "1000000", "CTVERCE", "-s", "1", "-l", dir.file("log.txt")};
    args.insert(args.end(), options.begin(), options.end());
    const ChildProcess child("/usr/bin/taskset", args, dir);
    // taskset becomes odesearch, in the same process.
    child.wait_for_text(dir.file("log.txt"), started);
    const int threads = threads_of(child.id());
    EXPECT_GE(threads, 1) << "it was no longer running";
    child.send(SIGKILL);
    child.wait();
    return threads;
}

#endif

// A process bound to one CPU (taskset) makes by default as many threads as with -j 1.
TEST(DefaultThreads, AProcessOnOneCpuRunsAsWithOneThread)
{
#ifndef __linux__
    GTEST_SKIP() << "the threads of a process are counted in /proc";
#else
    if (!std::filesystem::exists("/usr/bin/taskset"))
        GTEST_SKIP() << "no taskset";
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &set))
        cpu++;
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *heading;
    };
    const Case cases[] = {{"one search", {}, "\nGener.\t"}, {"many runs", {"-r", "100"}, "\nBeh\t"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> one = c.options;
        one.insert(one.end(), {"-j", "1"});
        EXPECT_EQ(threads_on_one_cpu(cpu, c.options, c.heading), threads_on_one_cpu(cpu, one, c.heading));
    }
#endif
}

} // namespace
