/*
 * Checks the log sink alone, then the whole module over a pipe to a test peer, with requests sent
 * through the router. A recording host keeps what was broadcast and logged. The service test is
 * one sequence in which steps build on the state left by earlier ones, from the first connection
 * to the second shutdown.
 */
#include "integrations/emis_pipes/service.h"

#include <gtest/gtest.h>

#include "peers/emis_pipe_peer.h"

namespace zorvi::emis_pipes {
namespace {

using namespace std::chrono_literals;

class RecordingHost final : public integrations::DesktopHost {
  public:
    void emit_to_main(std::string_view, const integrations::Args&) override {}
    void broadcast(std::string_view channel, const integrations::Args& args) override {
        std::lock_guard lock(mutex);
        // at(0) throws if a broadcast comes without an argument, so an empty argument list cannot
        // pass unnoticed.
        events.emplace_back(channel, args.at(0));
    }
    std::size_t show_dialog(const integrations::DialogSpec& spec) override { return spec.cancel_result; }
    std::vector<std::string> window_titles() override { return {}; }
    void log(std::string_view message) override {
        std::lock_guard lock(mutex);
        shell_log.emplace_back(message);
    }

    // Guards both vectors, since events and log lines can arrive on other threads than the test's.
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> shell_log;
};

TEST(PipeLogSink, WritesEveryLineToStandardErrorAndTheMilestonesToTheShellLog) {
    auto host = std::make_shared<RecordingHost>();
    std::vector<std::string> error_lines;
    const Logger sink = pipe_log_sink(host, [&](std::string_view line) { error_lines.emplace_back(line); });
    sink(LogLevel::info,
         "Main: Received emisPatientContextChanged event from EmisNamePipeService: { source: 'x' }");
    sink(LogLevel::info, "Main: Received emis-np-initialize-service request");
    // "RESPONSE CODE: " takes 15 of the 40 characters, so 25 of the 40 digits remain in the copy.
    sink(LogLevel::info, "RESPONSE CODE: 0123456789012345678901234567890123456789");
    sink(LogLevel::info, "Write successful, waiting for response...");
    sink(LogLevel::warning, std::string(500, 'w'));
    EXPECT_EQ(error_lines.front().rfind("[log] Main: Received emisPatientContextChanged", 0), 0U);
    EXPECT_EQ(error_lines.back(), "[warn] " + std::string(500, 'w') + "\n");
    // Five lines went in; the "Write successful" one matches no prefix and must be missing here.
    ASSERT_EQ(host->shell_log.size(), 4U);
    EXPECT_EQ(host->shell_log[0],
              "[emis-pipes] Main: Received emisPatientContextChanged event from EmisNamePipeService");
    EXPECT_EQ(host->shell_log[1], "[emis-pipes] Main: Received emis-np-initialize-service request");
    EXPECT_EQ(host->shell_log[2], "[emis-pipes] RESPONSE CODE: 0123456789012345678901234");
    // The limit of 200 applies to the line alone; the "[emis-pipes] " tag comes on top.
    EXPECT_EQ(host->shell_log[3], "[emis-pipes] " + std::string(200, 'w'));

    // patientId is present but 0, which is falsy, so the summary says false.
    EXPECT_EQ(event_summary(Json{{"source", "it's"}, {"patientId", 0}}),
              "{ source: 'it\\'s', hasPatientId: false, hasRawDecryptedData: false }");
    EXPECT_EQ(event_summary(Json::array()),
              "{ source: undefined, hasPatientId: false, hasRawDecryptedData: false }");
}

TEST(PipeService, ConnectsAtStartBroadcastsEventsSwapsAndUnsubscribesAtExit) {
    peers::EmisPipePeer peer(peers::test_pipe_name("service"));
    auto host = std::make_shared<RecordingHost>();
    ClientSettings settings;
    settings.pipe_name = peer.pipe_name();
    settings.reconnect_delay = 50ms;
    // The null transport makes create() choose the system one, and the empty error stream keeps
    // the log lines out of the test output.
    auto module = EmisPipesModule::create(
        PipeModuleConfig{host, nullptr, settings, [](std::string_view) {}, true, 1000ms});
    integrations::Router router;
    register_emis_pipes(router, module);

    // Connecting happens on the module's own thread, so the test has to poll for the subscription.
    ASSERT_TRUE(peer.wait_for([&] { return module->client() && module->client()->is_subscribed(); }));
    EXPECT_EQ(router.dispatch("emis-np-initialize-service", {}, {}).json(), (Json{{"success", true}}));
    ASSERT_TRUE(peer.push_patient("9434765919"));
    // One pushed patient yields two broadcasts, the plain message first and the context change
    // second; both must be in before they are compared.
    ASSERT_TRUE(peer.wait_for([&] {
        std::lock_guard lock(host->mutex);
        return host->events.size() == 2;
    }));
    EXPECT_EQ(host->events[0].first, "emis-np-message");
    EXPECT_EQ(host->events[1].first, "emis-np-patient-context-updated");
    EXPECT_EQ(host->events[1].second["patientId"], "9434765919");

    // The braces form the argument list, and its one element is the list the page passes, with the
    // patient first.
    const auto swapped = router.dispatch("emis-np-trigger-patient-swap", {Json::array({"9434765870"})}, {});
    EXPECT_EQ(swapped.json(), (Json{{"success", true}}));
    EXPECT_EQ(peer.current_patient(), "9434765870");
    // Read right after the dispatch, so the swap's own event has to be broadcast before the
    // handler answers.
    EXPECT_EQ(host->events.back().second, (Json{{"patientId", "9434765870"}, {"source", "clientSwap"}}));

    // The refusal has to reach the page with the client's error text unchanged.
    peer.set_swap_code("-2");
    EXPECT_EQ(router.dispatch("emis-np-trigger-patient-swap", {Json::array({"1"})}, {}).json(),
              (Json{{"success", false}, {"error", "SwapPatient failed: -2 - Request refused"}}));

    // Runs the module's shutdown hook; the handlers stay registered and must now report a missing
    // service.
    router.shutdown(3000ms);
    EXPECT_EQ(peer.count("Unsubscribe"), 1U);
    EXPECT_EQ(router.dispatch("emis-np-trigger-patient-swap", {Json::array({"1"})}, {}).json(),
              (Json{{"success", false}, {"error", "EmisNamePipeService not initialized."}}));
    // The hook runs again but finds no service, so the count of Unsubscribe requests stays at one.
    router.shutdown(3000ms);
    EXPECT_EQ(peer.count("Unsubscribe"), 1U);
    // Both patient numbers used above begin with these digits, so a hit would mean that one had
    // leaked into the shell log.
    for (const auto& line : host->shell_log)
        EXPECT_EQ(line.find("943476"), std::string::npos) << line;
}

}  // namespace
}  // namespace zorvi::emis_pipes
