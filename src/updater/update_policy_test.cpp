#include "updater/update_policy.h"

#include <gtest/gtest.h>

#include "os/file_system.h"
#include "os/scratch_folder_test.h"

namespace zorvi::updater {
namespace {

os::RegistryValue dword(std::uint32_t value) {
    return {.name = {},
            .type = os::registry_type::dword,
            .data = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                     std::uint8_t(value >> 24)}};
}

os::RegistryValue text(std::string_view value) {
    return {.name = {}, .type = os::registry_type::string, .data = os::registry_string_data(value)};
}

PolicyFile file(PolicySource source, std::string_view json_text) {
    return PolicyFile{.path = {}, .source = source, .object = json::parse(json_text).value()};
}

struct PolicyCase {
    std::string_view name;
    std::optional<std::map<std::string, os::RegistryValue>> registry;
    std::string admin;  // JSON, empty for none
    std::vector<std::string> arguments;
    os::EnvSnapshot env;
    std::string packaged;
    UpdatePolicy expected;
};

TEST(UpdatePolicy, EachSettingComesFromTheFirstSourceThatSetsIt) {
    using S = PolicySource;
    const std::vector<PolicyCase> cases = {
        {"nothing", std::nullopt, "", {}, {}, "", {}},
        {"registry 0 beats the switch",
         std::map<std::string, os::RegistryValue>{{"DisableStage2Updates", dword(0)}},
         "",
         {"--disable-stage2-updates"},
         {},
         "",
         {.source = S::registry}},
        {"registry text is no DWORD",
         std::map<std::string, os::RegistryValue>{{"DisableStage2Updates", text("1")}},
         "",
         {},
         {{"ZORVI_DESKTOP_DISABLE_STAGE2_UPDATES", " yes "}},
         "",
         {.stage_two_disabled = true, .source = S::env}},
        {"disable switch wins in any order",
         std::nullopt,
         "",
         {"--enable-stage2-updates", "--disable-stage2-updates"},
         {},
         "",
         {.stage_two_disabled = true, .source = S::cli}},
        {"registry stage-one 0 alone decides neither",
         std::map<std::string, os::RegistryValue>{{"DisableStage1Updates", dword(0)}},
         "",
         {"--disable-stage1-updates"},
         {},
         "",
         {.source = S::registry}},
        {"registry enables stage one",
         std::map<std::string, os::RegistryValue>{{"EnableStage1Updates", dword(1)}},
         "",
         {},
         {},
         "",
         {.stage_one_enabled = true, .source = S::registry}},
        {"admin false enables stage one",
         std::nullopt,
         R"({"disableStage1Updates": false})",
         {},
         {},
         "",
         {.stage_one_enabled = true, .source = S::admin_file}},
        {"registry defer 0 hides the file's",
         std::map<std::string, os::RegistryValue>{{"DeferStage2UpdatesDays", dword(0)}},
         R"({"deferStage2UpdatesDays": 7})",
         {},
         {},
         "",
         {.source = S::registry}},
        {"admin YES text",
         std::nullopt,
         R"({"disableUpdates": "  YES "})",
         {},
         {},
         "",
         {.stage_two_disabled = true, .source = S::admin_file}},
        {"packaged pin, cli disable",
         std::nullopt,
         "",
         {"--disable-stage2-updates"},
         {},
         R"({"pinStage2Version": "2.0.1-beta.1+7"})",
         {.pinned_version = "2.0.1-beta.1+7", .stage_two_disabled = true, .source = S::cli}},
        {"urls lose trailing slashes, env before packaged",
         std::nullopt,
         "",
         {},
         {{"ZORVI_DESKTOP_STAGE2_BASE_URL", " https://feed.example/x// "}},
         R"({"stage2BaseUrl": "https://p"})",
         {.base_url = "https://feed.example/x", .source = S::env}},
        {"registry channel in any case",
         std::map<std::string, os::RegistryValue>{{"UpdateChannel", text(" Insiders ")}},
         "",
         {},
         {},
         "",
         {.channel = UpdateChannel::insiders, .source = S::registry}},
        {"registry pin that is no version falls through",
         std::map<std::string, os::RegistryValue>{{"PinStage2Version", text("v2")}},
         R"({"pinStage2Version": "2.1"})",
         {},
         {},
         "",
         {.pinned_version = "2.1", .source = S::admin_file}},
    };
    for (const PolicyCase& c : cases) {
        PolicyInputs inputs{.registry = c.registry, .arguments = c.arguments, .env = c.env};
        if (!c.admin.empty()) {
            inputs.admin_file = file(PolicySource::admin_file, c.admin);
        }
        if (!c.packaged.empty()) {
            inputs.packaged_file = file(PolicySource::packaged, c.packaged);
        }
        UpdatePolicy got = resolve_update_policy(inputs);
        EXPECT_EQ(got.base_url, c.expected.base_url) << c.name;
        EXPECT_EQ(got.pinned_version, c.expected.pinned_version) << c.name;
        EXPECT_EQ(got.defer_days, c.expected.defer_days) << c.name;
        EXPECT_EQ(got.stage_two_disabled, c.expected.stage_two_disabled) << c.name;
        EXPECT_EQ(got.stage_one_disabled, c.expected.stage_one_disabled) << c.name;
        EXPECT_EQ(got.stage_one_enabled, c.expected.stage_one_enabled) << c.name;
        EXPECT_EQ(got.channel, c.expected.channel) << c.name;
        EXPECT_EQ(got.source, c.expected.source) << c.name;
    }
}

TEST(UpdatePolicy, ValueReaders) {
    EXPECT_EQ(policy_u32(Json("+14")), 14u);
    for (const char* bad : {R"("14.5")", R"("-1")", "4294967296", "3.0", R"("+")", "-1"}) {
        EXPECT_FALSE(policy_u32(json::parse(bad).value())) << bad;
    }
    EXPECT_EQ(policy_u32(json::parse("4294967295").value()), 4294967295u);
    EXPECT_FALSE(policy_bool(Json(1)));
    EXPECT_EQ(policy_bool(Json(" Off ")), false);
    EXPECT_FALSE(policy_version(Json("2.0 1")));
    EXPECT_FALSE(policy_version(Json("beta")));
    EXPECT_FALSE(policy_url(Json(" /// ")));
    EXPECT_FALSE(policy_channel(Json("beta")));
    os::RegistryValue big_endian{.name = {}, .type = 5, .data = {0, 0, 0, 7}};
    EXPECT_EQ(registry_dword(big_endian), 7u);
    EXPECT_FALSE(registry_dword({.name = {}, .type = os::registry_type::dword, .data = {1, 0, 0}}));
    os::RegistryValue multi{
        .name = {}, .type = os::registry_type::multi_string, .data = {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}};
    EXPECT_EQ(registry_text(multi), "a\nb");
}

TEST(UpdatePolicy, TheFirstAcceptedAdminFileHidesTheOther) {
    os::ScratchFolder scratch;
    std::vector<std::filesystem::path> paths = {scratch / "launcher.json", scratch / "common.json"};
    ASSERT_TRUE(os::write_file(paths[1], R"({"deferStage2UpdatesDays": 3})"));
    ASSERT_TRUE(os::write_file(paths[0], R"({"unknown": 1, "disableUpdates": 1})"));
    EXPECT_EQ(load_policy_file(paths, PolicySource::admin_file)->path, paths[1]);
    ASSERT_TRUE(os::write_file(paths[0], "\xEF\xBB\xBF{\"disableUpdates\": true}"));
    EXPECT_EQ(load_policy_file(paths, PolicySource::admin_file)->path, paths[1]);
    ASSERT_TRUE(os::write_file(paths[0], R"({"disableUpdates": true})"));
    EXPECT_EQ(load_policy_file(paths, PolicySource::admin_file)->path, paths[0]);
}

TEST(UpdatePolicy, CollectsTheFilesNamedByTheEnvironment) {
    os::ScratchFolder scratch;
    ASSERT_TRUE(os::create_folders(scratch / "data" / "Zorvi"));
    ASSERT_TRUE(os::write_file(scratch / "data" / "Zorvi" / "zorvi-desktop-policy.json",
                               R"({"updateChannel": "insiders"})"));
    ASSERT_TRUE(os::write_file(scratch / "zorvi-desktop-policy.json", R"({"pinStage2Version": "3.0.0"})"));
    os::EnvSnapshot env{{"PROGRAMDATA", (scratch / "data").string()}};
    UpdatePolicy policy = load_update_policy(env, scratch.path(), {"Zorvi.exe"});
    EXPECT_EQ(policy.channel, UpdateChannel::insiders);
    EXPECT_EQ(policy.pinned_version, "3.0.0");
    EXPECT_EQ(policy.source, PolicySource::admin_file);
}

}  // namespace
}  // namespace zorvi::updater
