// An engine with nothing to do must not keep waking its thread: the desktop program holds several for its
// whole run. The engine's thread is told from the test's and the peer's by the moment it appears.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/curl_engine.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::net {
namespace {

using namespace std::chrono_literals;

// The threads of this process.
std::set<std::string> threads() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// Context switches so far of the given threads.
long switches(const std::set<std::string>& ids) {
    long total = 0;
    for (const auto& id : ids) {
        std::ifstream status("/proc/self/task/" + id + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The answer's status, or the engine's words for the failure.
std::string outcome_of(const TransferOutcome& outcome) {
    if (const auto* answer = std::get_if<TransferAnswer>(&outcome))
        return std::to_string(answer->status);
    if (const auto* failure = std::get_if<TransferFailure>(&outcome))
        return failure->detail;
    return "cancelled";
}

TEST(CurlEngine, IdleLoopSleepsUntilWorkComes) {
    peers::ScriptedHttpPeer peer(
        peers::answering([](const peers::RecordedRequest&) { return peers::http_answer(200, "ok"); }));
    const std::set<std::string> existing = threads();
    CurlEngine engine(EngineSettings{true, std::nullopt, 1024});
    std::set<std::string> engine_threads;
    std::ranges::set_difference(threads(), existing, std::inserter(engine_threads, engine_threads.end()));
    ASSERT_FALSE(engine_threads.empty());
    Transfer transfer{"GET", peer.url("/"), {}, nullptr, std::nullopt, 5s};
    ASSERT_EQ(outcome_of(engine.run(transfer, {})), "200");
    std::this_thread::sleep_for(200ms);

    // The loop used to look at its clocks twice a second even with no transfer at all.
    const long before = switches(engine_threads);
    std::this_thread::sleep_for(1800ms);
    EXPECT_LE(switches(engine_threads) - before, 1);

    // And it still wakes at once for the next transfer.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(outcome_of(engine.run(transfer, {})), "200");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
}

}  // namespace
}  // namespace zorvi::net
