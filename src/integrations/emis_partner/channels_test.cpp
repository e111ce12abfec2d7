/*
 * Dispatches to a real router and collects log lines in a vector through a custom sink, to check
 * both the answers and what reaches the log. The second test swaps in the real redaction and
 * checks its effect on a patient number.
 */
#include "integrations/emis_partner/channels.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integrations/redact.h"

namespace zorvi::emis_partner {
namespace {

TEST(EmisPartnerChannels, RefuseTheServiceWithoutLoggingArguments) {
    std::vector<std::string> lines;
    integrations::Router router;
    // The redaction here returns its input unchanged, so an argument that reached the log would
    // show up in the collected lines instead of being masked.
    register_emis_partner_channels(router, EmisLog([](std::string_view part) { return std::string(part); },
                                                   [&](std::string_view line) { lines.emplace_back(line); }));
    const integrations::Args args{Json::parse(R"({"methodName":"FileRecord","args":["9434765919"]})")};
    for (const char* channel : {"initialize-emis-service", "invoke-emis-method"}) {
        EXPECT_EQ(
            router.dispatch(channel, args, {}),
            integrations::HandlerResult::error("The EMIS partner service is not available in this build."))
            << channel;
    }
    router.notify_listeners("hscn-amplify-response", args);
    // Checked before the shutdown message is sent, so it covers both refused calls and the dropped
    // message.
    EXPECT_TRUE(lines.empty());
    router.notify_listeners("shutdown-emis-service", args);
    EXPECT_EQ(lines, std::vector<std::string>{"Main: Received shutdown-emis-service request."});
    router.shutdown(std::chrono::seconds(1));
}

TEST(EmisPartnerChannels, LogPartsPassThroughTheIntegrationsRedaction) {
    std::vector<std::string> lines;
    const EmisLog log(integrations::redact_text, [&](std::string_view line) { lines.emplace_back(line); });
    // The number is split by spaces, a form that a search for ten digits in a row would miss.
    log.parts({"Error parsing or validating XML response:", "<EWDS><Nhs>943 476 5919</Nhs>"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("943"), std::string::npos) << lines[0];
    // The fixed text comes through redaction unchanged, followed by the single joining space.
    EXPECT_TRUE(lines[0].starts_with("Error parsing or validating XML response: ")) << lines[0];
}

}  // namespace
}  // namespace zorvi::emis_partner
