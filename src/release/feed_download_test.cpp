#include "release/feed_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "os/scratch_folder_test.h"
#include "peers/feed_peer.h"

namespace zorvi::release {
namespace {

using os::PathFlavour;

TEST(FileUrl, ConvertsByEachFlavourRules) {
    struct Case {
        std::string_view url;
        PathFlavour flavour;
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"file://localhost/C:/feed/latest.yml", PathFlavour::windows, "C:\\feed\\latest.yml"},
        {"file:///c%3A/feed/latest.yml", PathFlavour::windows, "c:\\feed\\latest.yml"},
        {"file://server/share/latest.yml", PathFlavour::windows, "\\\\server\\share\\latest.yml"},
        {"file:///C:/my%20feed/x", PathFlavour::windows, "C:\\my feed\\x"},
        {"file:///feed/latest.yml", PathFlavour::windows, std::nullopt},  // no drive
        {"file:///C:/bad%FF", PathFlavour::windows, std::nullopt},        // not UTF-8
        {"File:///C:/x", PathFlavour::windows, std::nullopt},             // only lower case counts
        {"https://host/C:/x", PathFlavour::windows, std::nullopt},
        {"file:///srv/my%20feed/latest.yml", PathFlavour::posix, "/srv/my feed/latest.yml"},
        {"file://localhost/srv/x", PathFlavour::posix, "/srv/x"},
        {"file://server/share/x", PathFlavour::posix, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_url_to_path_text(c.url, c.flavour), c.path) << c.url;
    }
}

TEST(FeedRequest, WindowsCredentialsGoOnlyToTheHostAnAdministratorChose) {
    const std::optional<std::string> chosen = "https://updates.practice.example/zorvi";
    struct Case {
        std::optional<std::string> base;
        std::string_view url;
        bool offered;
    };
    const std::vector<Case> cases = {
        {chosen, "https://updates.practice.example/zorvi/latest.yml", true},
        {chosen, "https://UPDATES.practice.example:8443/other/app.zip", true},
        {chosen, "https://cdn.elsewhere.example/app.zip", false},
        {chosen, "https://updates.practice.example.elsewhere.example/app.zip", false},
        {chosen, "not a url", false},
        {std::nullopt, "https://updates.practice.example/zorvi/app.zip", false},
        {"file:///C:/feed", "file:///C:/feed/app.zip", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(feed_request_for(c.base, c.url).offer_windows_sign_in, c.offered) << c.url;
    }
}

std::string file_url(const std::filesystem::path& path) {
    return "file://" + path.generic_string();
}

TEST(FeedText, FileFeedsFailWithTheFileErrorAndTheirCause) {
    os::ScratchFolder scratch;
    auto missing = fetch_feed_text(file_url(scratch / "latest.yml"));
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().cause);
    EXPECT_EQ(missing.error().cause->kind, IoErrorKind::not_found);

    ASSERT_TRUE(os::write_file(scratch / "bad.yml", "version: \xff"));
    auto bad = fetch_feed_text(file_url(scratch / "bad.yml"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");

    ASSERT_TRUE(os::write_file(scratch / "good.yml", "version: 1\r\n"));
    EXPECT_EQ(fetch_feed_text(file_url(scratch / "good.yml")).value(), "version: 1\r\n");
}

class HttpFeed : public ::testing::Test {
  protected:
    os::ScratchFolder scratch_;
    peers::FeedPeer peer_{scratch_.path()};
};

TEST_F(HttpFeed, TextAnswersAndTheirFailures) {
    ASSERT_TRUE(os::write_file(scratch_ / "latest.yml", "version: 2.1.0\n"));
    ASSERT_TRUE(os::write_file(scratch_ / "big.yml", std::string(feed_text_limit + 1, 'a')));
    ASSERT_TRUE(os::write_file(scratch_ / "binary.yml", "\xc3\x28"));
    peer_.set_route("/empty", {.status = 204, .send_length = false});
    std::string base = peer_.base_url();

    EXPECT_EQ(fetch_feed_text(base + "/latest.yml").value(), "version: 2.1.0\n");
    EXPECT_EQ(fetch_feed_text(base + "/empty").value(), "");

    auto missing = fetch_feed_text(base + "/nothing.yml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Request failed with HTTP 404: " + base + "/nothing.yml");
    EXPECT_FALSE(missing.error().cause);

    auto big = fetch_feed_text(base + "/big.yml");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "The feed sent text that is too large: " + base + "/big.yml");

    auto binary = fetch_feed_text(base + "/binary.yml");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().message, "The feed sent text that is not UTF-8: " + base + "/binary.yml");
}

TEST_F(HttpFeed, RequestsCarryTheAgentAndNoAcceptHeader) {
    ASSERT_TRUE(os::write_file(scratch_ / "latest.yml", "version: 2.1.0\n"));
    ASSERT_TRUE(fetch_feed_text(peer_.base_url() + "/latest.yml"));
    ASSERT_TRUE(download_to_file(peer_.base_url() + "/latest.yml", scratch_ / "out" / "latest.yml", {}));
    const std::vector<std::string> heads = peer_.request_heads();
    ASSERT_EQ(heads.size(), 2u);
    for (const std::string& head : heads) {
        EXPECT_TRUE(head.starts_with("GET /latest.yml HTTP/1.1\r\n")) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: ZorviDesktop\r\n"), std::string::npos) << head;
        std::string lower = head;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower.find("\r\naccept:"), std::string::npos) << head;
    }
}

TEST_F(HttpFeed, ADownloadStreamsToItsFileAndReportsProgress) {
    std::string payload(300000, 'z');
    payload[12345] = 'q';
    ASSERT_TRUE(os::write_file(scratch_ / "a.zip", payload));
    std::filesystem::path target = scratch_ / "new" / "folder" / "a.zip";
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    auto done = download_to_file(
        peer_.base_url() + "/a.zip", target,
        [&](std::uint64_t got, std::optional<std::uint64_t> total) { reports.emplace_back(got, total); });
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(os::read_file(target).value(), payload);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, payload.size());
    EXPECT_EQ(reports.back().second, payload.size());

    peer_.set_route("/a.zip", {.send_length = false});
    reports.clear();
    ASSERT_TRUE(download_to_file(
        peer_.base_url() + "/a.zip", target,
        [&](std::uint64_t got, std::optional<std::uint64_t> total) { reports.emplace_back(got, total); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().second, std::nullopt);
}

TEST_F(HttpFeed, AFailedDownloadLeavesNoFile) {
    ASSERT_TRUE(os::write_file(scratch_ / "a.zip", std::string(200000, 'x')));
    peer_.set_route("/a.zip", {.cut_after = 100000});
    std::filesystem::path target = scratch_ / "out" / "a.zip";
    auto cut = download_to_file(peer_.base_url() + "/a.zip", target, {});
    ASSERT_FALSE(cut);
    EXPECT_FALSE(os::exists(target));

    auto missing = download_to_file(peer_.base_url() + "/b.zip", target, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Request failed with HTTP 404: " + peer_.base_url() + "/b.zip");
    EXPECT_FALSE(os::exists(target));

    auto local_missing = download_to_file(file_url(scratch_ / "none.zip"), target, {});
    ASSERT_FALSE(local_missing);
    EXPECT_TRUE(local_missing.error().cause);
    EXPECT_FALSE(os::exists(target));
}

TEST_F(HttpFeed, OnlyHttpAndHttpsAreFetched) {
    ASSERT_TRUE(os::write_file(scratch_ / "latest.yml", "version: 2.1.0\n"));
    const std::string host = "127.0.0.1:" + std::to_string(peer_.port());
    const std::filesystem::path target = scratch_ / "out" / "latest.yml";
    for (std::string_view scheme : {"ws", "ftp", "gopher", "zorvi"}) {
        const std::string url = std::string(scheme) + "://" + host + "/latest.yml";
        auto text = fetch_feed_text(url);
        ASSERT_FALSE(text) << url;
        EXPECT_EQ(text.error().message, std::string(unsupported_scheme_error) + ": " + url);
        auto download = download_to_file(url, target, {});
        ASSERT_FALSE(download) << url;
        EXPECT_EQ(download.error().message, std::string(unsupported_scheme_error) + ": " + url);
        EXPECT_FALSE(os::exists(target));
    }
    EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(HttpFeed, ADownloadStopsOnceItPassesItsSizeLimit) {
    ASSERT_TRUE(os::write_file(scratch_ / "a.zip", std::string(300000, 'x')));
    const std::filesystem::path target = scratch_ / "out" / "a.zip";
    for (const std::string& url : {peer_.base_url() + "/a.zip", file_url(scratch_ / "a.zip")}) {
        std::uint64_t furthest = 0;
        auto got = download_to_file(
            url, target, [&](std::uint64_t received, std::optional<std::uint64_t>) { furthest = received; },
            {.size_limit = 1000});
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error().message,
                  "The download is larger than the 1000 bytes its manifest states: " + url);
        ASSERT_TRUE(got.error().cause);
        EXPECT_EQ(got.error().cause->kind, IoErrorKind::invalid_data);
        EXPECT_LE(furthest, 1000u);
        EXPECT_FALSE(os::exists(target)) << url;
        EXPECT_TRUE(download_to_file(url, target, {}, {.size_limit = 300000})) << url;
    }
}

TEST_F(HttpFeed, AProxySignInThatCannotBeGivenEndsTheFetch) {
    peer_.set_route("/latest.yml", {.status = 407});
    auto asked = fetch_feed_text(peer_.base_url() + "/latest.yml");
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().message,
              "The proxy asked for a sign-in (HTTP 407) that Windows could not give it: " + peer_.base_url() +
                  "/latest.yml");
}

}  // namespace
}  // namespace zorvi::release
