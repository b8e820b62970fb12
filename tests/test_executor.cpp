// The one team of threads of a job: every item runs once on one member at a
// time, failures come back to the caller, its workers never take Ctrl-C or
// SIGTERM, and a start that fails part way ends the threads it started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

#include "alloc_hook.h"
#include "core/executor.h"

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

} // namespace
