/*
 * Exercises Router alone with small lambdas as handlers, listeners and hooks, then the two
 * outcomes of staging a file through Integrations. The shutdown tests measure elapsed time and
 * read a HookLog that pool threads write to, so they depend on real clocks and on the log's lock.
 */
#include "integrations/router.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integrations/integrations.h"

namespace zorvi::integrations {
namespace {

using namespace std::chrono_literals;

TEST(Router, DispatchesToTheHandlerWithTheWholeArgumentList) {
    Router router;
    router.register_handler("echo",
                            [](Args args, std::stop_token) { return HandlerResult::value(Json(args)); });
    router.register_handler("quiet", [](Args, std::stop_token) { return HandlerResult::undefined(); });

    // The handler returns its arguments as one JSON array, so a dropped or reordered argument
    // would show up in the comparison.
    EXPECT_EQ(router.dispatch("echo", {Json(1), Json("a")}, {}), HandlerResult::value(Json::array({1, "a"})));
    EXPECT_EQ(router.dispatch("quiet", {}, {}), HandlerResult::undefined());
    EXPECT_TRUE(router.has_handler("echo"));
}

TEST(Router, NamesAreMatchedExactly) {
    Router router;
    router.register_handler("vision", [](Args, std::stop_token) { return HandlerResult::value(nullptr); });
    // The names differ from "vision" by case, a trailing blank, being empty, and a missing last
    // letter; the last would be found by a prefix match.
    for (const std::string channel : {"Vision", "vision ", "", "visio"}) {
        EXPECT_FALSE(router.has_handler(channel));
        EXPECT_EQ(router.dispatch(channel, {}, {}),
                  HandlerResult::error("No handler registered for '" + channel + "'"));
    }
}

TEST(RouterDeathTest, RegisteringAChannelTwiceEndsTheProcess) {
    // The block runs in a child process, and the text is matched against what that process writes
    // to stderr before it dies.
    EXPECT_DEATH(
        {
            Router router;
            router.register_handler("tpp", [](Args, std::stop_token) { return HandlerResult::undefined(); });
            router.register_handler("tpp", [](Args, std::stop_token) { return HandlerResult::undefined(); });
        },
        "a handler for 'tpp' is already registered");
}

TEST(Router, ListenersRunInOrderEachWithItsOwnCopy) {
    Router router;
    std::vector<std::string> seen;
    // Each listener clears its arguments after logging them. If the list were shared, "second"
    // would log an empty array instead of ["x"].
    const auto listener = [&](const std::string& name) {
        return [&seen, name](Args args) {
            seen.push_back(name + ":" + json::write(Json(args)));
            args.clear();
        };
    };
    router.listen("news", listener("first"));
    router.listen("news", listener("second"));
    router.listen("news", listener("first"));

    router.notify_listeners("news", {Json("x")});
    router.notify_listeners("nobody", {Json("y")});

    EXPECT_EQ(seen, (std::vector<std::string>{"first:[\"x\"]", "second:[\"x\"]", "first:[\"x\"]"}));
}

// Records the order in which hooks run; a hook may be told to wait until its stop token is set.
struct HookLog {
    std::mutex mutex;
    std::vector<std::string> runs;

    ShutdownHook hook(const std::string& name, bool stuck = false) {
        return [this, name, stuck](std::stop_token stop) {
            {
                // Released before the wait below, so that snapshot can read the log while a stuck
                // hook is still waiting.
                const std::lock_guard lock(mutex);
                runs.push_back(name);
            }
            if (!stuck)
                return;
            std::mutex wait_mutex;
            std::condition_variable_any woken;
            std::unique_lock lock(wait_mutex);
            // The predicate is never true, so only a stop request ends the wait; a spurious wakeup
            // just waits again.
            woken.wait(lock, stop, [] { return false; });
        };
    }
    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return runs;
    }
};

TEST(Router, ShutdownRunsEveryHookInOrderAndAgainWhenAskedTwice) {
    HookLog log;
    Router router;
    for (const char* name : {"watchers", "partner", "pipe"})
        router.add_shutdown_hook(log.hook(name));

    const auto started = std::chrono::steady_clock::now();
    router.shutdown(3s);
    router.shutdown(3s);

    // Far below the two limits of 3s, which shows that shutdown returns when the hooks are done
    // and does not sit out its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(log.snapshot(),
              (std::vector<std::string>{"watchers", "partner", "pipe", "watchers", "partner", "pipe"}));
}

TEST(Router, AStuckHookIsAbandonedAtTheLimitAndLaterHooksNeverRun) {
    HookLog log;
    Router router;
    router.add_shutdown_hook(log.hook("watchers", /*stuck=*/true));
    router.add_shutdown_hook(log.hook("partner"));

    const auto started = std::chrono::steady_clock::now();
    router.shutdown(100ms);
    const auto took = std::chrono::steady_clock::now() - started;

    // The lower bound holds because the deadline is computed after started was read; the upper one
    // leaves slack for a busy machine.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
    std::this_thread::sleep_for(50ms);  // the abandoned hook has been told to stop; the next must not start
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"watchers"}));
}

TEST(Integrations, StagingGoesThroughTheLocalFilesModule) {
    const auto integrations = setup_integrations({});
    EXPECT_TRUE(integrations->router().has_handler("localFs"));
    // An empty body is refused before anything touches the disk.
    const auto staged = integrations->stage_file({}, "a.pdf", "", {});
    // The refusal is an ordinary answer carrying a message, not the error side of the result; the
    // next test gets the error side.
    ASSERT_TRUE(staged);
    EXPECT_EQ((*staged)["message"], "Missing data");
}

TEST(Integrations, WithoutStagingTheBridgeGetsTheNoHandlerText) {
    const Integrations integrations(std::make_shared<const IntegrationContext>(), Router(), FileStaging());
    // The body is not empty here, so the failure comes from the empty router and not from the
    // check for missing data.
    const auto staged = integrations.stage_file({1, 2, 3}, "a.pdf", "", {});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "No handler registered for 'localFs'");
}

}  // namespace
}  // namespace zorvi::integrations
