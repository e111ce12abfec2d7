#include "updater/manifest_fetch.h"

#include <gtest/gtest.h>

#include "peers/feed_peer.h"
#include "updater/feed_fixture_test.h"

namespace zorvi::updater {
namespace {

TEST(ManifestSignature, CoversTheExactBytesAndIsStrictBase64) {
    testing::SigningKey key;
    std::string manifest = "version: 2.1.0\r\npath: a.zip\r\n";
    std::string signature = key.sign_base64(manifest);
    std::string pem = key.public_pem();
    EXPECT_TRUE(verify_manifest_signature(manifest, signature + "\n", pem));
    EXPECT_FALSE(verify_manifest_signature("version: 2.1.0\npath: a.zip\n", signature, pem));
    std::string unpadded = signature.substr(0, signature.find('='));
    EXPECT_FALSE(verify_manifest_signature(manifest, unpadded, pem));
    EXPECT_FALSE(verify_manifest_signature(manifest, signature, "not a key"));
    testing::SigningKey other;
    EXPECT_FALSE(verify_manifest_signature(manifest, signature, other.public_pem()));
}

TEST(ManifestKey, TheBuiltInKeyHidesTheEnvironment) {
    os::EnvSnapshot env{{"ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY", "  env-key \n"}};
    EXPECT_EQ(manifest_public_key(env, "-----BEGIN PUBLIC KEY-----\\nAAAA\\n-----END PUBLIC KEY-----\\n"),
              "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----");
    EXPECT_EQ(manifest_public_key(env, ""), "env-key");
    EXPECT_EQ(manifest_public_key({{"ZORVI_DESKTOP_MANIFEST_PUBLIC_KEY", "   "}}, ""), "");
    EXPECT_EQ(stage_two_feed_base(std::string("https://h/x//"), "https://b"), "https://h/x");
    EXPECT_EQ(stage_two_feed_base(std::nullopt, "https://b/"), "https://b");
}

TEST(ManifestFloor, ReadsAVersion) {
    auto floor = [](std::string value) {
        return manifest_minimum_supported_version({{"minimumSupportedVersion", value}});
    };
    EXPECT_EQ(floor("2.1.0"), "2.1.0");
    EXPECT_EQ(floor("2"), "2");
    EXPECT_EQ(floor("v2"), std::nullopt);
    EXPECT_EQ(manifest_minimum_supported_version({{"MinimumSupportedVersion", "2"}}), std::nullopt);
}

TEST(ManifestFetch, OutcomesOfOneFeed) {
    os::ScratchFolder scratch;
    std::vector<std::string> lines;
    LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
    std::string base = testing::file_url(scratch.path());
    EXPECT_TRUE(std::holds_alternative<Offline>(fetch_release_manifest(base, "", {}, log)));
    EXPECT_TRUE(lines.empty());

    ASSERT_TRUE(os::write_file(scratch / "latest.yml", "path: a.zip\n"));
    EXPECT_TRUE(std::holds_alternative<Untrusted>(fetch_release_manifest(base, "", {}, log)));

    testing::SigningKey key;
    std::string manifest = "version: 2.1.0\npath: a.zip\n";
    ASSERT_TRUE(os::write_file(scratch / "latest.yml", manifest));
    lines.clear();
    EXPECT_TRUE(std::holds_alternative<Untrusted>(fetch_release_manifest(base, key.public_pem(), {}, log)));
    EXPECT_EQ(lines, std::vector<std::string>{"[updater] latest.yml signature missing; refusing update."});
    ASSERT_TRUE(os::write_file(scratch / "latest.yml.sig", key.sign_base64(manifest)));
    auto verified = fetch_release_manifest(base, key.public_pem(), {}, log);
    ASSERT_TRUE(std::holds_alternative<release::ReleaseManifest>(verified));
    EXPECT_EQ(std::get<release::ReleaseManifest>(verified).version, "2.1.0");
}

TEST(ManifestFetch, WithoutAKeyOnlyHttpsFilesAndThisMachinesHttpAreTaken) {
    os::ScratchFolder scratch;
    ASSERT_TRUE(os::write_file(scratch / "latest.yml", "version: 2.1.0\npath: a.zip\n"));
    peers::FeedPeer peer(scratch.path());
    std::vector<std::string> lines;
    LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
    EXPECT_TRUE(std::holds_alternative<release::ReleaseManifest>(
        fetch_release_manifest(peer.base_url(), "", {}, log)));
    const std::size_t served = peer.requests().size();
    // The other schemes point at the same feed on this machine: what refuses them is their scheme.
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    for (const std::string& base : {std::string("http://192.0.2.1/stage2"), "ws://" + host, "ftp://" + host,
                                    "zorvi://" + host, "HTTP+x://" + host}) {
        lines.clear();
        EXPECT_TRUE(std::holds_alternative<Untrusted>(fetch_release_manifest(base, "", {}, log))) << base;
        EXPECT_EQ(lines, std::vector<std::string>{"[updater] latest.yml signature missing; refusing update."})
            << base;
    }
    EXPECT_EQ(peer.requests().size(), served);
}

}  // namespace
}  // namespace zorvi::updater
