#include "release/manifest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "os/path_text.h"

namespace zorvi::release {
namespace {

ReleaseManifest parsed(std::string_view text) {
    auto manifest = parse_release_manifest(text);
    EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error());
    return manifest.value_or(ReleaseManifest{});
}

std::string error_of(std::string_view text) {
    auto manifest = parse_release_manifest(text);
    return manifest ? std::string("parsed") : manifest.error();
}

std::string extra_value(const ReleaseManifest& manifest, std::string_view key) {
    for (const auto& [k, v] : manifest.extra) {
        if (k == key) {
            return v;
        }
    }
    return "<absent>";
}

TEST(Manifest, ReadsTheFirstFileItemWithItsIndentedKeys) {
    auto m = parsed(
        "version: 1.4.0\r\n"
        "files:\n"
        "  - url: Zorvi-1.4.0.zip\n"
        "    sha512: abc==\n"
        "    size: 123\n"
        "  - url: second.zip\n"
        "path: other.zip\n"
        "releaseDate: '2024-05-01T10:00:00.000Z'\n"
        "commit: 9f3e\n");
    EXPECT_EQ(m.version, "1.4.0");
    EXPECT_EQ(m.file.url, "Zorvi-1.4.0.zip");
    EXPECT_EQ(m.file.sha512, "abc==");
    EXPECT_EQ(m.file.size, 123u);
    EXPECT_EQ(m.release_date, "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(m.commit, "9f3e");
    EXPECT_FALSE(m.force);
}

TEST(Manifest, SizeIsTruncatedAndOnlyNonNegativeNumbersCount) {
    struct Case {
        const char* size;
        std::optional<std::uint64_t> expected;
    };
    for (const Case& c : {Case{"12.9", 12}, Case{"-1", std::nullopt}, Case{"many", std::nullopt},
                          Case{"1e30", UINT64_MAX}, Case{"'7'", 7}}) {
        auto m = parsed(std::string("version: 1.0.0\nfiles:\n  - url: a.zip\n    size: ") + c.size + "\n");
        EXPECT_EQ(m.file.size, c.expected) << c.size;
    }
}

TEST(Manifest, VersionMustBeUsableText) {
    const std::string payload = "\npath: a.zip\n";
    struct Case {
        const char* version_line;
        const char* expected;
    };
    for (const Case& c : {
             Case{"version: \"1.2.3\"", "1.2.3"},
             Case{"version: 1.0\nversion: 1.1-beta", "1.1-beta"},
             Case{"version: 2.0", nullptr},
             Case{"version: 2", nullptr},
             Case{"version:", nullptr},
             Case{"version: '  '", nullptr},
             Case{"version: ..", nullptr},
             Case{"version: .hidden", nullptr},
             Case{"version: ../../x", nullptr},
             Case{"version: UPDATE-STATE.json", nullptr},
             Case{"version: CON", nullptr},
             Case{"version: 1.0.", nullptr},
             Case{"version: a/b", "a/b"},
         }) {
        std::string text = std::string(c.version_line) + payload;
        if (c.expected == nullptr) {
            EXPECT_EQ(error_of(text), missing_version_error) << c.version_line;
        } else {
            EXPECT_EQ(parsed(text).version, c.expected) << c.version_line;
        }
    }
}

TEST(Manifest, ForceFollowsForceThenMandatory) {
    struct Case {
        const char* lines;
        bool force;
    };
    for (const Case& c : {Case{"force: false\nmandatory: true", true}, Case{"force: \"true\"", true},
                          Case{"force: yes", false}, Case{"mandatory: false", false}, Case{"", false}}) {
        auto m = parsed(std::string("version: 1.0.0\npath: a.zip\n") + c.lines + "\n");
        EXPECT_EQ(m.force, c.force) << c.lines;
    }
}

TEST(Manifest, ExtraKeysAreRenderedAsText) {
    auto m = parsed(
        "version: 1.0.0\npath: a.zip\nsha512: x\nminimumSupportedVersion: 2\nrollback: true\nratio: 2.5\n"
        "huge: 1e21\nurl: top.zip\nfiles: inline\nmandatory: true\n");
    EXPECT_EQ(extra_value(m, "minimumSupportedVersion"), "2");
    EXPECT_EQ(extra_value(m, "rollback"), "true");
    EXPECT_EQ(extra_value(m, "ratio"), "2.5");
    EXPECT_EQ(extra_value(m, "huge"), "1000000000000000000000");
    EXPECT_EQ(extra_value(m, "url"), "top.zip");
    EXPECT_EQ(extra_value(m, "files"), "inline");
    EXPECT_EQ(extra_value(m, "sha512"), "<absent>");
    EXPECT_EQ(extra_value(m, "mandatory"), "<absent>");
    ASSERT_FALSE(m.extra.empty());
    EXPECT_EQ(m.extra.front().first, "files");  // key order
}

TEST(Manifest, PayloadFallsBackToTopLevelPath) {
    auto m = parsed("version: 1.0.0\npath: app.zip\nsha512: abc\n");
    EXPECT_EQ(m.file.url, "app.zip");
    EXPECT_EQ(m.file.sha512, "abc");
    EXPECT_EQ(error_of("version: 1.0.0\n"), missing_payload_error);
    EXPECT_EQ(error_of("version: 1.0.0\nfiles:\n  - sha512: x\npath: a.zip\n"), missing_url_error);
    EXPECT_EQ(error_of("path: a.zip\nfiles:\n  - sha512: x\n"), missing_version_error);
}

TEST(Manifest, QuotesAndTyping) {
    ManifestEntry entry;
    parse_manifest_line(entry, "a: \"mixed'");
    parse_manifest_line(entry, "b: ''");
    parse_manifest_line(entry, "c: '1.5'");
    parse_manifest_line(entry, "url: https://example.test:8443/x.zip");
    parse_manifest_line(entry, "no colon here");
    parse_manifest_line(entry, "d: True");
    parse_manifest_line(entry, "e: 1e400");
    parse_manifest_line(entry, "f: 0x10");
    EXPECT_EQ(std::get<std::string>(entry.at("a")), "mixed");
    EXPECT_EQ(std::get<std::string>(entry.at("b")), "");
    EXPECT_EQ(std::get<double>(entry.at("c")), 1.5);
    EXPECT_EQ(std::get<std::string>(entry.at("url")), "https://example.test:8443/x.zip");
    EXPECT_EQ(std::get<std::string>(entry.at("d")), "True");
    EXPECT_EQ(std::get<std::string>(entry.at("e")), "1e400");
    EXPECT_EQ(std::get<std::string>(entry.at("f")), "0x10");
    EXPECT_EQ(entry.size(), 7u);
}

TEST(Manifest, LineStructure) {
    // A byte-order mark stays part of the first key; a section header hides its indented lines; an
    // unindented item line with an empty value is a header too.
    EXPECT_EQ(error_of("\xEF\xBB\xBFversion: 1.0.0\npath: a.zip\n"), missing_version_error);
    auto m = parsed("# comment\nversion: 1.0.0\nother:\n  path: hidden.zip\npath: shown.zip\n");
    EXPECT_EQ(m.file.url, "shown.zip");
    EXPECT_EQ(error_of("version: 1.0.0\nfiles:\n- url:\n"), missing_payload_error);
}

class BundledManifest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("bundled-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void write(std::string_view text) { std::ofstream(folder_ / "latest.yml", std::ios::binary) << text; }
    std::filesystem::path folder_;
};

TEST_F(BundledManifest, AcceptsOnlyABareFileName) {
    EXPECT_FALSE(read_release_manifest(folder_));
    struct Case {
        const char* url;
        bool accepted;
    };
    for (const Case& c : {Case{"app.zip", true}, Case{"sub/app.zip", false}, Case{"sub\\app.zip", false},
                          Case{"C:app.zip", false}, Case{"/app.zip", false},
                          Case{"https://x.test/a.zip", false}, Case{"\\\\server\\share\\a.zip", false}}) {
        write(std::string("version: 1.0.0\nfiles:\n  - url: ") + c.url + "\n    sha512: s\n");
        auto bundled = read_release_manifest(folder_);
        EXPECT_EQ(bundled.has_value(), c.accepted) << c.url;
        if (bundled) {
            EXPECT_EQ(bundled->version, "1.0.0");
            EXPECT_EQ(bundled->archive, folder_ / "app.zip");
            EXPECT_EQ(bundled->sha512, "s");
        }
    }
}

TEST_F(BundledManifest, RefusesTextThatIsNotUtf8OrNotAManifest) {
    write("version: 1\xFF\npath: a.zip\n");
    EXPECT_FALSE(read_release_manifest(folder_));
    write("path: a.zip\n");
    EXPECT_FALSE(read_release_manifest(folder_));
}

TEST(PayloadUrl, ResolvesBelowTheFeedFolder) {
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"https://updates.zorvi.example/stage2", "Zorvi-2.1.0.zip",
         "https://updates.zorvi.example/stage2/Zorvi-2.1.0.zip"},
        {"https://updates.zorvi.example/stage2///", "Zorvi-2.1.0.zip",
         "https://updates.zorvi.example/stage2/Zorvi-2.1.0.zip"},
        {"https://updates.zorvi.example/a/b", "../c.zip", "https://updates.zorvi.example/a/c.zip"},
        {"https://updates.zorvi.example/stage2", "https://releases.zorvi.example/x.zip",
         "https://releases.zorvi.example/x.zip"},
        {"file:///C:/feed", "app%20v2.zip", "file:///C:/feed/app%20v2.zip"},
    };
    for (auto [base, file, expected] : cases) {
        auto url = resolve_payload_url(base, file);
        ASSERT_TRUE(url) << base << " + " << file;
        EXPECT_EQ(*url, expected);
    }
}

TEST(PayloadUrl, GivesTheParsersReason) {
    EXPECT_FALSE(resolve_payload_url("not a url", "a.zip"));
    EXPECT_FALSE(resolve_payload_url("https://updates.zorvi.example", "https://[::1"));
}

}  // namespace
}  // namespace zorvi::release
