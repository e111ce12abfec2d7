/*
 * Checks the channel answers with a fake update check that records its `manual` flag and returns
 * whatever result the test has set. Replies are compared as written JSON, so the order of members
 * counts as well.
 */
#include "shell/channel_answers.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

Json parsed(std::string_view text) {
    return json::parse(text).value();
}

TEST(MiscAction, AnswersEachAction) {
    std::vector<bool> checks;
    Json check_result = parsed(R"({"status":"no-update"})");
    // The lambda captures by reference, so assigning check_result between calls changes what the
    // next check returns.
    const UpdateCheck check = [&](bool manual) {
        checks.push_back(manual);
        return check_result;
    };
    EXPECT_EQ(json::write(misc_action(parsed(R"(["updateCheck"])"), check)),
              R"({"code":200,"message":"OK","data":null})");
    // An automatic check passes on the version alone and drops the status.
    check_result = parsed(R"({"status":"update-ready","version":"2.1.0"})");
    EXPECT_EQ(json::write(misc_action(parsed(R"(["updateCheck","{}"])"), check)),
              R"({"code":200,"message":"OK","data":{"updateInfo":{"version":"2.1.0"}}})");
    // The same kind of unfinished status that gives null to an automatic check reaches a manual
    // caller whole.
    check_result = parsed(R"({"status":"checking"})");
    EXPECT_EQ(json::write(misc_action(parsed(R"(["updateCheck","{\"manual\":true}"])"), check)),
              R"({"code":200,"message":"OK","data":{"status":"checking"}})");
    // The flags in call order: no parameters and empty parameters both count as automatic.
    EXPECT_EQ(checks, (std::vector<bool>{false, false, true}));

    // The provider is an object here, which shows that it is echoed without a check of its type.
    EXPECT_EQ(json::write(misc_action(parsed(R"(["setUpdateFeed","{\"provider\":{\"a\":1}}"])"), check)),
              R"({"code":200,"message":"OK","data":{"provider":{"a":1}}})");
    EXPECT_EQ(json::write(misc_action(parsed(R"(["setUpdateFeed","not json"])"), check)),
              R"({"code":200,"message":"OK","data":{"provider":"s3"}})");
    // The first text names a real action but is not inside an array, so it is as unknown as the
    // others.
    for (const char* data : {R"("updateCheck")", R"([])", R"(["other"])", "null"}) {
        EXPECT_EQ(json::write(misc_action(parsed(data), check)),
                  R"({"code":500,"message":"Unknown action","data":{}})");
    }
    // Still three: neither the feed action nor an unknown one may start a check.
    EXPECT_EQ(checks.size(), 3u);
}

TEST(ShellChannels, DebugToolsArgumentAndPickedFolders) {
    EXPECT_EQ(parse_debug_tools_args(parsed(R"({"enabled":true})")), true);
    // A string, a missing member, null and a bare number all give the same error text.
    for (const char* data : {R"({"enabled":"true"})", R"({})", "null", "1"}) {
        EXPECT_EQ(parse_debug_tools_args(parsed(data)).error(),
                  "desktop-set-debug-tools takes { enabled: boolean }.");
    }
    using Picked = Result<std::optional<std::filesystem::path>>;
    EXPECT_EQ(picked_folders(Picked(std::filesystem::path("/home/a"))), Json::array({"/home/a"}));
    EXPECT_EQ(picked_folders(Picked(std::nullopt)), Json::array());
    EXPECT_EQ(picked_folders(Picked(fail("no picker"))), Json::array());
    // A name no Unicode text can carry: a stray byte on Linux, a lone surrogate on Windows.
    std::filesystem::path::string_type ill_formed;
    // The byte 0xFF occurs in no UTF-8 text, and 0xD800 is half of a surrogate pair.
    if constexpr (sizeof(std::filesystem::path::value_type) == 1)
        ill_formed.push_back(static_cast<std::filesystem::path::value_type>(0xFF));
    else
        ill_formed.push_back(static_cast<std::filesystem::path::value_type>(0xD800));
    // One bad component spoils the whole path; the valid parent is not offered in its place.
    EXPECT_EQ(picked_folders(Picked(std::filesystem::path("home") / ill_formed)), Json::array());
}

}  // namespace
}  // namespace zorvi::shell
