/*
 * Checks end_session without a network: FakeService hands it a transport that records the request
 * and returns a prepared answer. The tests set `answer`, make a call, then compare both the
 * envelope and the recorded request. They cover the request that is sent, how tokens of various
 * types are written, arguments that must send nothing, and the failure envelope with its stderr
 * line.
 */
#include "integrations/vision/vision_channel.h"

#include <gtest/gtest.h>

#include "base/settings.h"

namespace zorvi::integrations::vision {
namespace {

// The transport holds a pointer to this object, so it must not be used after the service is gone.
// Requests are recorded before the answer is returned, so failing calls are counted too.
struct FakeService {
    net::PeerTransport transport() {
        return [this](net::PeerRequest request, std::stop_token) -> net::PeerResult {
            requests.push_back(std::move(request));
            return answer;
        };
    }
    HandlerResult call(const Json& list) { return end_session(transport(), Args{list}, {}); }
    // Needs at least one recorded request, and relies on Authorization being the last header that
    // end_session adds.
    std::string authorization() const { return requests.back().headers.back().second; }

    net::PeerResult answer = net::PeerResponse{{}, {}, 204};
    std::vector<net::PeerRequest> requests;
};

Json envelope(int code, std::string message) {
    return {{"code", code}, {"message", message}, {"data", Json::object()}};
}

TEST(VisionChannel, SendsTheDeleteAndAnswersTheStatus) {
    FakeService service;
    EXPECT_EQ(service.call({"endSession", {{"token", "abc"}}}).json(), envelope(204, "No Content"));
    ASSERT_EQ(service.requests.size(), 1u);
    const auto& request = service.requests[0];
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.url, "https://" + std::string(settings::vision_host) +
                               "/interopservices/v4/session_connections/this");
    // The list is compared in order, so reordering the headers in end_session fails here.
    EXPECT_EQ(request.headers, (net::HeaderList{{"Accept", "application/json, text/plain, */*"},
                                                {"x-api-key", ""},
                                                {"Authorization", "vision_connection token=abc"}}));
    EXPECT_FALSE(request.body);
    EXPECT_FALSE(request.timeout);

    // The body byte must not appear in `data`, which stays an empty object.
    service.answer = net::PeerResponse{{'x'}, {}, 200};
    EXPECT_EQ(service.call({"endSession", {{"token", "abc"}}}).json(), envelope(200, "OK"));
    service.answer = net::PeerResponse{{}, {}, 299};
    EXPECT_EQ(service.call({"endSession", {{"token", "abc"}}}).json(), envelope(299, ""));
}

TEST(VisionChannel, TokenAsJavaScriptWouldStringifyIt) {
    struct Case {
        Json request_data;
        const char* token;
    };
    // A plain string or an array has no token property but can still be destructured, so the call
    // goes through with "undefined". Only an absent or null argument is an error.
    const Case cases[] = {{Json::object(), "undefined"}, {"abc", "undefined"},
                          {{{"token", 42}}, "42"},       {{{"token", nullptr}}, "null"},
                          {Json::array(), "undefined"},  {{{"token", "t"}}, "t"}};
    for (const auto& c : cases) {
        FakeService service;
        ASSERT_TRUE(service.call({"endSession", c.request_data}).is_value()) << c.request_data;
        EXPECT_EQ(service.authorization(), std::string("vision_connection token=") + c.token)
            << c.request_data;
    }
}

// The action is case-sensitive, and an empty list is an unknown action rather than an error text.
// The final check covers all the calls above it.
TEST(VisionChannel, ArgumentErrorsSendNothing) {
    FakeService service;
    EXPECT_EQ(service.call(Json()).error_text(), "args is not iterable");
    EXPECT_EQ(service.call({"endSession"}).error_text(),
              "Cannot destructure property 'token' of 'requestData' as it is undefined.");
    EXPECT_EQ(service.call({"endSession", nullptr}).error_text(),
              "Cannot destructure property 'token' of 'requestData' as it is null.");
    EXPECT_EQ(service.call({"EndSession", {{"token", "t"}}}).json()["message"], "Unknown action");
    EXPECT_EQ(service.call(Json::array()).json()["message"], "Unknown action");
    EXPECT_TRUE(service.requests.empty());
}

TEST(VisionChannel, EveryFailureIsTheSameEnvelopeAndLogsNoSecret) {
    // Paired by index with `details`. The message "m" and the body bytes stand in the errors so
    // that the exact comparison of the stderr line would reveal them, just as it would the token.
    const net::PeerResult failures[] = {
        std::unexpected(net::PeerError(net::PeerTimeout{})),
        std::unexpected(net::PeerError(net::PeerTransportError{"m", "ECONNREFUSED"})),
        std::unexpected(net::PeerError(net::PeerStatusError{net::PeerResponse{{'s', 'e', 'c'}, {}, 401}})),
        std::unexpected(net::PeerError(net::PeerOtherError{"m"})),
    };
    const char* details[] = {"timeout", "ECONNREFUSED", "status 401", "transport error"};
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        FakeService service;
        service.answer = failures[i];
        testing::internal::CaptureStderr();
        const auto result = service.call({"endSession", {{"token", "secret-token"}}});
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.json(), envelope(500, "Error logging out"));
        EXPECT_EQ(logged, std::string("Vision endSession failed: ") + details[i] + "\n");
    }
}

}  // namespace
}  // namespace zorvi::integrations::vision
