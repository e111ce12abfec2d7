#include "integrations/emis_itk/itk_channel.h"

#include <gtest/gtest.h>

#include "integrations/conventions.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::emis_itk {
namespace {

using peers::http_answer;
using peers::RecordedRequest;

ItkConfig config_for(const std::string& url) {
    const net::PeerTransport transport = net::transport_over(net::insecure_peer_client());
    return ItkConfig{transport, transport, url, url, url, "support@zorvi.example", [](std::string_view) {}};
}

Json call(const ItkConfig& config, Json list) {
    const auto result = handle_emis_itk(config, {std::move(list)}, {});
    EXPECT_TRUE(result.is_value()) << (result.is_error() ? result.error_text() : "");
    return result.is_value() ? result.json() : Json();
}

TEST(ItkChannel, PostsThePageXmlAndMapsAnswersAndFailures) {
    std::vector<RecordedRequest> seen;
    std::mutex mutex;
    peers::ScriptedHttpPeer peer(peers::answering([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        if (request.body == "empty")
            return http_answer(204);
        if (request.body == "fault")
            return http_answer(500,
                               "<soap:Envelope><soap:Body><soap:Fault>Server Not Reachable</soap:Fault>"
                               "</soap:Body></soap:Envelope>");
        if (request.body == "bad gateway")
            return http_answer(502);
        if (request.body == "review fault")
            return http_answer(
                200, "<soap:Envelope><soap:Body><soap:Fault>x</soap:Fault></soap:Body></soap:Envelope>");
        return http_answer(200, "<answer/>");
    }));
    const ItkConfig config = config_for(peer.url("/ITK"));

    EXPECT_EQ(call(config, Json::array({"emisRequest", "<q/>"})),
              (Json{{"code", 200}, {"message", "OK"}, {"data", "<answer/>"}}));
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/xml");
    EXPECT_EQ(seen[0].header("CertificateCommonName"), "Zorvi");
    call(config, Json::array({"test", "<q/>", true}));
    EXPECT_EQ(seen[1].header("CertificateCommonName"), "KestrelinTest");

    EXPECT_EQ(call(config, Json::array({"emisRequest", "empty"})),
              (Json{{"code", 500}, {"message", "No data returned from EMIS"}, {"data", Json::object()}}));
    EXPECT_EQ(call(config, Json::array({"emisRequest", "fault"}))["message"],
              "Internal EMIS Error - Please contact EMIS for support");
    EXPECT_EQ(call(config, Json::array({"emisRequest", "bad gateway"})),
              (Json{{"code", 500}, {"message", "Request failed with status code 502"}, {"data", ""}}));
    EXPECT_EQ(call(config, Json::array({"addReview", "review fault"}))["message"].get<std::string>().rfind(
                  "EMIS Server Error", 0),
              0U);
    // An answer without a SOAP envelope rejects the page's call.
    EXPECT_EQ(handle_emis_itk(config, {Json::array({"addReview", "<q/>"})}, {}).error_text(),
              "Cannot read properties of undefined (reading 'soap:Body')");
}

TEST(ItkChannel, RefusesBadArgumentsBeforeSending) {
    const ItkConfig config = config_for("http://127.0.0.1:9/ITK");
    EXPECT_EQ(call(config, Json::array({"nope"})), integrations::unknown_action_response());
    EXPECT_EQ(call(config, Json::array({"emisRequest", 5})),
              (Json{{"code", 500},
                    {"message",
                     "Data after transformation must be a string, an ArrayBuffer, a Buffer, or a Stream"}}));
    EXPECT_EQ(call(config, Json::array({"emisRequest", "<q/>", false, "abc"})),
              (Json{{"code", 500}, {"message", "error trying to parse `config.timeout` to int"}}));
    EXPECT_EQ(call(config, Json::array({"emisLocalRequest", "<q/>"})),
              (Json{{"code", 500}, {"message", "EMIS Web client not open"}, {"data", Json::object()}}));
    EXPECT_EQ(handle_emis_itk(config, {Json(5)}, {}).error_text(), "args is not iterable");
}

}  // namespace
}  // namespace zorvi::emis_itk
