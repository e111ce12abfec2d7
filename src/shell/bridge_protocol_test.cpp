/*
 * Checks the wire format by feeding literal JSON texts and header values to the readers and
 * comparing the written scripts and replies character by character. The tests follow a call's way
 * through the protocol: reading it, salvaging its head when the rest is bad, reading its
 * arguments, and writing the answer. No page or window is involved, and the tests share no state.
 */
#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

using integrations::HandlerResult;

TEST(BridgeProtocol, ReadsOnlyWellFormedCalls) {
    const auto call =
        read_page_call(R"({"command":"bridge_invoke","document":"d1","id":7,"payload":{"a":1}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "bridge_invoke");
    EXPECT_EQ(call->document, "d1");
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->payload, Json::object({{"a", 1}}));

    // The first and last texts fail to parse, and CallHead finds no top-level object in them. The
    // three between parse but lack a usable member: a command that is text, an id that is not
    // negative, a payload.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& text : {std::string("nonsense"), std::string(R"({"command":1})"),
                                    std::string(R"({"command":"x","document":"d","id":-1,"payload":1})"),
                                    std::string(R"({"command":"x","document":"d","id":1})"), deep}) {
        EXPECT_FALSE(read_page_call(text)) << text.substr(0, 40);
    }
}

// A call that names its command, document and id is answered whatever its data holds: data nested deeper
// than the reader takes, or broken after the head, gives a call to reject with a text that says why.
TEST(BridgeProtocol, ACallWhoseDataCannotBeReadIsStillACallToAnswer) {
    const auto call_with = [](const std::string& data) {
        return R"({"command":"bridge_invoke","document":"d1","id":7,"payload":{"channel":"localFs","args":[)" +
               data + "]}}";
    };
    // Even levels open an array and odd ones an object, and the closing loop runs backwards so
    // that the brackets match: nested(3) gives [{"k":[1]}].
    const auto nested = [](std::size_t depth, const std::string& inner = "") {
        std::string data;
        for (std::size_t i = 0; i < depth; ++i)
            data += i % 2 == 0 ? "[" : "{\"k\":";
        data += inner.empty() ? "1" : inner;
        for (std::size_t i = depth; i-- > 0;)
            data += i % 2 == 0 ? "]" : "}";
        return data;
    };
    // The wrapper adds three levels (the call, its payload, the args array), so 200 becomes 203,
    // still under the limit of 256.
    const auto shallow = read_page_call(call_with(nested(200)));
    ASSERT_TRUE(shallow);
    EXPECT_FALSE(shallow->unreadable);

    // One text is valid JSON but too deep, one is deep and never closed properly, one simply
    // stops. In all three the head stands before the payload, which is what lets CallHead collect
    // it.
    for (const std::string& text :
         {call_with(nested(500)), call_with(std::string(100000, '[')),
          std::string(R"({"command":"bridge_send","document":"d1","id":7,"payload":{)")}) {
        const auto call = read_page_call(text);
        ASSERT_TRUE(call) << text.substr(0, 60);
        EXPECT_EQ(call->document, "d1");
        EXPECT_EQ(call->id, 7u);
        EXPECT_TRUE(call->payload.is_null());
        ASSERT_TRUE(call->unreadable);
        EXPECT_TRUE(call->unreadable->starts_with("The call could not be read: ")) << *call->unreadable;
    }
    // The text for the page must carry the reader's own reason and not just the fixed prefix.
    const auto deep = read_page_call(call_with(nested(500)));
    EXPECT_NE(deep->unreadable->find("nested deeper than 256 levels"), std::string::npos)
        << *deep->unreadable;
    // Nothing names whom to answer: no call.
    EXPECT_FALSE(
        read_page_call(R"({"command":"bridge_invoke","document":"d1","payload":)" + nested(500) + "}"));
}

TEST(BridgeProtocol, ScriptsWriteTextsAsJson) {
    // An empty argument list must still be written as [], so that dispatch gets both of its
    // arguments.
    EXPECT_EQ(delivery_script("a\"b\\c", {}),
              R"(window.__zorviBridge&&window.__zorviBridge.dispatch("a\"b\\c",[]))");
    EXPECT_EQ(delivery_script("app_version", {Json::object({{"version", "2.0.9"}})}),
              R"(window.__zorviBridge&&window.__zorviBridge.dispatch("app_version",[{"version":"2.0.9"}]))");
    // Covers the rejecting form: the id goes in as a bare number, ok as the word false, and the
    // error text as a JSON string.
    EXPECT_EQ(settle_script("d\"", 3, false, "No handler"),
              R"(window.__zorviBridge&&window.__zorviBridge.settle("d\"",3,false,"No handler"))");
}

TEST(BridgeProtocol, CommandArguments) {
    const auto invoke =
        read_invoke_arguments(json::parse(R"({"channel":"misc","args":[1,2],"at":12.5})").value());
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->channel, "misc");
    EXPECT_EQ(invoke->args.size(), 2u);
    EXPECT_EQ(invoke->at, 12.5);
    // A null `at` is accepted and reads the same as an absent one.
    EXPECT_FALSE(read_invoke_arguments(json::parse(R"({"channel":"misc","args":[],"at":null})").value())->at);

    // Each payload is paired with the argument its error must name. The bare [] is no object at
    // all, so it fails at the channel, the first member read.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"args":[]})", "channel"},
        {R"({"channel":1,"args":[]})", "channel"},
        {R"({"channel":"x","args":{}})", "args"},
        {R"({"channel":"x","args":[],"at":"12"})", "at"},
        {R"([])", "channel"},
    };
    for (const auto& [text, argument] : refused) {
        const auto read = read_invoke_arguments(json::parse(text).value());
        ASSERT_FALSE(read) << text;
        // The quotes around the name are part of the search, so a short name such as at cannot
        // match inside another word.
        EXPECT_NE(read.error().find(std::string("'") + argument + "' of command 'bridge_invoke'"),
                  std::string::npos)
            << read.error();
    }
    // Sending needs the args list as much as invoking does; leaving it out is not read as an empty
    // list.
    EXPECT_FALSE(read_send_arguments(json::parse(R"({"channel":"x"})").value()));
    EXPECT_EQ(read_close_verdict(json::parse(R"({"vetoed":true})").value()), true);
    EXPECT_FALSE(read_close_verdict(json::parse(R"({"vetoed":"true"})").value()));
    EXPECT_EQ(first_arg({}), nullptr);
    EXPECT_EQ(first_arg({Json(1), Json(2)}), 1);
}

TEST(BridgeProtocol, RepliesWrapValues) {
    EXPECT_EQ(json::write(invoke_reply(HandlerResult::value(nullptr)).value()), R"({"v":null})");
    EXPECT_EQ(json::write(invoke_reply(HandlerResult::undefined()).value()), "{}");
    EXPECT_EQ(invoke_reply(HandlerResult::error("bad")).error(), "bad");
}

TEST(BridgeProtocol, DecodedHeaders) {
    // An é is taken as escapes but refused as raw bytes, and %FF is a well-formed escape whose
    // byte fits no UTF-8 text. The empty header is a value of its own and differs from none; tab
    // and space pass unescaped.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"%C3%A9.pdf", "\xC3\xA9.pdf"},
        {"a%2", std::nullopt},
        {"a%", std::nullopt},
        {"%zz", std::nullopt},
        {"a\xC3\xA9", std::nullopt},
        {"%FF", std::nullopt},
        {"", ""},
        {"a\tb c", "a\tb c"},
    };
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(decoded_header({{"x-zorvi-file-name", raw}}, "x-zorvi-file-name"), expected) << raw;
    }
    // An absent header gives none, unlike the empty one above.
    EXPECT_FALSE(decoded_header({}, "x-zorvi-directory"));
}

}  // namespace
}  // namespace zorvi::shell
