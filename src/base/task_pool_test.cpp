#include "base/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>

namespace zorvi {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ABlockedJobHoldsUpNoOther) {
    TaskPool pool;
    std::latch release(1);
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        pool.post([&](std::stop_token) {
            release.wait();
            ++done;
        });
    }
    std::latch last(1);
    pool.post([&](std::stop_token) { last.count_down(); });
    last.wait();  // ran although eight jobs are still blocked
    EXPECT_GE(pool.thread_count(), 9u);
    release.count_down();
    EXPECT_TRUE(pool.wait_idle(10s));
    EXPECT_EQ(done, 8);
}

TEST(TaskPool, IdleThreadsAreReusedAndEnd) {
    TaskPool pool(50ms);
    for (int i = 0; i < 3; ++i) {
        pool.post([](std::stop_token) {});
        EXPECT_TRUE(pool.wait_idle(10s));
    }
    EXPECT_LE(pool.thread_count(), 1u);
    for (int i = 0; i < 200 && pool.thread_count() > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(TaskPool, DestructionSignalsRunningJobsWithoutWaiting) {
    std::atomic<bool> stopped{false};
    std::latch started(1);
    {
        TaskPool pool;
        pool.post([&](std::stop_token stop) {
            started.count_down();
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            stopped = true;
        });
        started.wait();
    }
    for (int i = 0; i < 1000 && !stopped; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(stopped);
}

// The stop token is set from the thread that destroys the pool while the job waits on it. The standard
// library of the Windows build once now and then lost the wake-up of such a wait for good, so it is tried
// many times.
TEST(TaskPool, AJobWaitingOnItsStopTokenEndsWithThePool) {
    for (int round = 0; round < 500; ++round) {
        auto ended = std::make_shared<std::promise<void>>();
        auto end = ended->get_future();
        {
            TaskPool pool;
            std::promise<void> waiting;
            pool.post([ended, &waiting](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                waiting.set_value();
                wake.wait(lock, stop, [] { return false; });
                ended->set_value();
            });
            waiting.get_future().wait();
        }
        ASSERT_EQ(end.wait_for(5s), std::future_status::ready)
            << "the job of round " << round << " never ended";
    }
}

}  // namespace
}  // namespace zorvi
