#include "window_shell/linux/single_instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace zorvi::window_shell::gtk {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fresh_folder() {
    auto folder = std::filesystem::temp_directory_path() / ("zorvi-instance-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    return folder;
}

TEST(InstanceLock, SecondStartHandsItsArgumentsToTheFirst) {
    const InstanceSpec spec{"com.zorvihealth", fresh_folder(), 2000ms};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<SecondStart> starts;
    InstanceLock first([&](SecondStart start) {
        std::lock_guard lock(mutex);
        starts.push_back(std::move(start));
        arrived.notify_all();
    });
    ASSERT_EQ(first.claim(spec, {{"zorvi"}, "/"}), InstanceRole::first);

    InstanceLock second([](const SecondStart&) { ADD_FAILURE() << "the second start received a start"; });
    auto role = second.claim(spec, {{"zorvi", "zorvi://host/x/y?z=1"}, "/home/user"});
    ASSERT_TRUE(role) << role.error();
    EXPECT_EQ(*role, InstanceRole::handed_over);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 2s, [&] { return !starts.empty(); }));
        EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"zorvi", "zorvi://host/x/y?z=1"}));
        EXPECT_EQ(starts[0].working_folder, "/home/user");
    }

    // Once the first lets go, the next start is first itself.
    first.release();
    InstanceLock third([](const SecondStart&) {});
    EXPECT_EQ(third.claim(spec, {{"zorvi"}, "/"}), InstanceRole::first);
    third.release();
    std::filesystem::remove_all(spec.rendezvous_folder);
}

TEST(InstanceLock, AHolderThatNeverListensIsReportedNotWaitedOnForEver) {
    const InstanceSpec spec{"com.zorvihealth", fresh_folder(), 300ms};
    std::filesystem::create_directories(spec.rendezvous_folder);
    // Somebody holds the lock but has no socket: the hand-over fails in time instead of succeeding.
    EXPECT_FALSE(InstanceLock::held_elsewhere(spec)) << "no lock file yet";
    InstanceLock holder([](const SecondStart&) {});
    ASSERT_EQ(holder.claim(spec, {{"zorvi"}, "/"}), InstanceRole::first);
    std::filesystem::remove(spec.rendezvous_folder / "com.zorvihealth.sock");
    // What a second start looks at before it tries to hand over: the lock is held, and looking takes nothing.
    EXPECT_TRUE(InstanceLock::held_elsewhere(spec));
    EXPECT_TRUE(InstanceLock::held_elsewhere(spec));
    InstanceLock second([](const SecondStart&) {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.claim(spec, {{"zorvi"}, "/"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    holder.release();
    EXPECT_FALSE(InstanceLock::held_elsewhere(spec));
    std::filesystem::remove_all(spec.rendezvous_folder);
}

}  // namespace
}  // namespace zorvi::window_shell::gtk
