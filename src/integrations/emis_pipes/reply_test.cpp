/*
 * Runs whole XML messages through parse_pipe_xml and process_reply, as answers_request needs both
 * results, and checks the verdict for each kind of message. The event code is the same in every
 * message, so the outcome depends only on the id, the encrypted content and whether the request is
 * a subscription.
 */
#include "integrations/emis_pipes/reply.h"

#include <gtest/gtest.h>

#include "integrations/emis_pipes/pipe_xml.h"

namespace zorvi::emis_pipes {
namespace {

// A message on the pipe with the given InteractionId element (none when empty) and further content.
std::string message(std::string_view id, std::string_view rest = "") {
    // An empty id leaves the element out altogether, so process_reply has to fill in its fallback
    // id.
    std::string text = "<TransactionIMBaseResponse>";
    if (!id.empty())
        text.append("<InteractionId>").append(id).append("</InteractionId>");
    text.append("<EventCode>Success</EventCode>").append(rest).append("</TransactionIMBaseResponse>");
    return text;
}

// A late reply must never settle the request after it: a reply for patient A would confirm a swap to B.
TEST(PipeReply, TellsTheAwaitedReplyFromLateRepliesAndPushes) {
    const std::vector<std::string> earlier = {"id-a"};
    struct Case {
        const char* name;
        std::string text;
        bool is_subscribe;
        bool answers;
    };
    // Some rows differ in a single point: the same encrypted data is a push for a process request
    // but an answer for a subscription, and an empty notification element does not make a push.
    const Case cases[] = {
        {"its own id", message("id-b"), false, true},
        {"its own id in another case", message("ID-B"), false, true},
        {"its own id with pushed data", message("id-b", "<EncryptedData>x</EncryptedData>"), false, true},
        {"an earlier request's id", message("Id-A"), false, false},
        {"no id at all", message(""), false, true},
        {"an unknown id", message("id-z"), false, true},
        {"an encrypted notification", message("id-z", "<EncryptedNotification>x</EncryptedNotification>"),
         false, false},
        {"an empty encrypted notification", message("id-z", "<EncryptedNotification/>"), false, true},
        {"encrypted data to a process request", message("", "<EncryptedData>x</EncryptedData>"), false,
         false},
        {"encrypted data to a subscription", message("", "<EncryptedData>x</EncryptedData>"), true, true},
    };
    const Logger quiet = [](LogLevel, std::string_view) {};
    for (const Case& c : cases) {
        const auto document = parse_pipe_xml(c.text);
        // Both results are dereferenced further down, so a failure has to end the test here.
        ASSERT_TRUE(document) << c.name;
        const auto reply = process_reply(*document, quiet);
        ASSERT_TRUE(reply) << c.name;
        const AwaitedRequest awaited{"id-b", c.is_subscribe, &earlier};
        EXPECT_EQ(answers_request(*document, *reply, awaited), c.answers) << c.name;
    }
}

}  // namespace
}  // namespace zorvi::emis_pipes
