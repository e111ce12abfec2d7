/*
 * Drives handle_emis_itk against scripted HTTP peers on this machine and checks the replies the
 * page would get. config_for builds a config whose three addresses lead to one peer, and call runs
 * one invoke and unwraps its reply. The peers choose their answer, or their silence, and record or
 * count what reaches them, so a test can check both what was sent and what came back. The
 * certificate test starts from default_itk_config instead, because it needs the deployment's own
 * transport.
 */
#include "integrations/emis_itk/itk_channel.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "integrations/conventions.h"
#include "os/emulation.h"
#include "peers/scripted_http_peer.h"

namespace zorvi::emis_itk {
namespace {

using namespace std::chrono_literals;
using peers::http_answer;
using peers::RecordedRequest;

// Live, test and local address are all the same URL, so a request lands on the test's peer
// whichever address the action picks. Error lines are dropped.
ItkConfig config_for(const std::string& url) {
    const net::PeerTransport transport = net::transport_over(net::insecure_peer_client());
    return ItkConfig{transport, transport, url, url, url, "support@zorvi.example", [](std::string_view) {}};
}

// The page's argument list travels as the single element of Args. A rejected call fails the
// expectation but still yields a null Json, so the test goes on; tests that want the rejection
// text call handle_emis_itk directly.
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
        // The request body selects the answer, so each expectation below picks its case by the XML
        // text it sends.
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
    // ASSERT rather than EXPECT: without a recorded request, seen[0] below would read past the
    // end.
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
    // A failure status with an empty body keeps data as an empty string, while the empty 204 above
    // gives an empty object.
    EXPECT_EQ(call(config, Json::array({"emisRequest", "bad gateway"})),
              (Json{{"code", 500}, {"message", "Request failed with status code 502"}, {"data", ""}}));
    // rfind with position 0 is a prefix test: it returns 0 only when the message starts with this
    // text, and whatever follows is left open.
    EXPECT_EQ(call(config, Json::array({"addReview", "review fault"}))["message"].get<std::string>().rfind(
                  "EMIS Server Error", 0),
              0U);
    // An answer without a SOAP envelope rejects the page's call.
    EXPECT_EQ(handle_emis_itk(config, {Json::array({"addReview", "<q/>"})}, {}).error_text(),
              "Cannot read properties of undefined (reading 'soap:Body')");
}

// Patient XML goes to the ITK server only when its certificate holds, unless the deployment turned the
// check off.
TEST(ItkChannel, TheDeploymentsTransportChecksTheServerCertificate) {
    // Schannel under Wine accepts every certificate, and the shared client would keep the connection to
    // the peer open past its end: the refusal is checked on Linux.
    if (os::running_under_wine())
        GTEST_SKIP() << "Schannel under Wine accepts any certificate";
    std::atomic<int> requests = 0;
    peers::ScriptedHttpPeer peer(
        peers::answering([&](const RecordedRequest&) {
            ++requests;
            return http_answer(200, "<answer/>");
        }),
        peers::TlsIdentity{peers::tls_data("self_signed.pem"), peers::tls_data("server.key")});
    // config_for would not do here, since its insecure client is not the transport under test.
    ItkConfig config = default_itk_config();
    config.itk_url = "https://localhost:" + std::to_string(peer.port()) + "/ITK";
    config.error_stream = [](std::string_view) {};
    const Json answer = call(config, Json::array({"emisRequest", "<q/>"}));
    if (!settings::itk_verify_certificate) {
        EXPECT_EQ(answer["code"], 200);
        return;
    }
    EXPECT_EQ(answer["code"], 500) << answer;
    // No request reached the handler, so the XML was not delivered before the refusal.
    EXPECT_EQ(requests, 0);
}

// A server that stops taking the request body ends the call as a time-out, within the page's limit.
TEST(ItkChannel, AnUploadThatStallsTimesOut) {
    // The peer neither reads nor answers. Its pause of 5 s is longer than the 4 s bound below, so
    // a call that merely waited for the peer to finish would fail the test.
    peers::ScriptedHttpPeer peer([](peers::PeerConnection& connection) { connection.pause(5s); });
    const ItkConfig config = config_for(peer.url("/ITK"));
    const auto start = std::chrono::steady_clock::now();
    // 64 MiB is meant to outgrow the socket buffers, so that sending itself blocks. The fourth
    // item, 300, is the page's time limit.
    const Json answer =
        call(config, Json::array({"emisRequest", std::string(std::size_t{64} << 20, 'x'), false, 300}));
    EXPECT_EQ(answer["code"], 408) << answer;
    EXPECT_EQ(answer["message"].get<std::string>().rfind("EMIS Web server timeout.", 0), 0U) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(ItkChannel, RefusesBadArgumentsBeforeSending) {
    const ItkConfig config = config_for("http://127.0.0.1:9/ITK");
    EXPECT_EQ(call(config, Json::array({"nope"})), integrations::unknown_action_response());
    // The comparison is exact, so this reply must have no data member, unlike the one for the
    // closed client below.
    EXPECT_EQ(call(config, Json::array({"emisRequest", 5})),
              (Json{{"code", 500},
                    {"message",
                     "Data after transformation must be a string, an ArrayBuffer, a Buffer, or a Stream"}}));
    EXPECT_EQ(call(config, Json::array({"emisRequest", "<q/>", false, "abc"})),
              (Json{{"code", 500}, {"message", "error trying to parse `config.timeout` to int"}}));
    EXPECT_EQ(call(config, Json::array({"emisLocalRequest", "<q/>"})),
              (Json{{"code", 500}, {"message", "EMIS Web client not open"}, {"data", Json::object()}}));
    // An argument that is no list rejects the call with an error text instead of giving a reply
    // with code 500.
    EXPECT_EQ(handle_emis_itk(config, {Json(5)}, {}).error_text(), "args is not iterable");
}

}  // namespace
}  // namespace zorvi::emis_itk
