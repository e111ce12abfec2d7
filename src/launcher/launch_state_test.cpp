/*
 * Checks the crash record's parsing, writing, counting and file handling, mostly with literal
 * JSON, so a change to the format that the updater reads shows up here.
 */
#include "launcher/launch_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorvi::launcher {
namespace {

TEST(LaunchState, ReadsOnlyNumericCrashRecords) {
    struct Case {
        const char* text;
        LaunchState expected;
    };
    // Numbers are brought into the range of the counter: 2.9 is cut to 2, -5 becomes 0 and 1e12
    // becomes 4294967295. The string "3" and the boolean are not numbers and leave no record.
    const Case cases[] = {
        {R"({"crashes":{"1.2.0":1,"1.10.0":2.9,"x":-5,"big":1e12,"s":"3","b":true}})",
         {{"1.2.0", 1}, {"1.10.0", 2}, {"x", 0}, {"big", 4294967295u}}},
        {R"({"crashes":[1,2]})", {}},
        {R"([{"crashes":{}}])", {}},
        {R"({"other":1})", {}},
        {"not json", {}},
        {"", {}},
        {R"({"crashes":{"1.0+b":2,"1.0_b":1}})", {{"1.0_b", 1}}},
        {R"({"crashes":{"a":1,"a":3}})", {{"a", 3}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_launch_state(c.text), c.expected) << c.text;
    }
    // Deeply nested input must end as an empty state and not exhaust the stack.
    EXPECT_TRUE(parse_launch_state(std::string(100000, '[')).empty());
}

TEST(LaunchState, WritesCompactJsonInByteOrder) {
    EXPECT_EQ(serialize_launch_state({}), R"({"crashes":{}})");
    // The order is by bytes, not by version: at the third character '1' comes before '9', so
    // 1.10.0 precedes 1.9.0.
    EXPECT_EQ(serialize_launch_state({{"1.9.0", 1}, {"1.10.0", 3}}), R"({"crashes":{"1.10.0":3,"1.9.0":1}})");
    EXPECT_EQ(serialize_launch_state({{"a\"b", 1}}), R"({"crashes":{"a\"b":1}})");
}

TEST(LaunchState, RecordsAreKeyedByFolderName) {
    LaunchState state;
    // Both spellings give the folder name 1.0_b, so the two crashes add up in one record, and
    // either spelling finds or removes it.
    add_crash(state, "1.0+b");
    add_crash(state, "1.0_b");
    EXPECT_EQ(state, (LaunchState{{"1.0_b", 2}}));
    EXPECT_EQ(crash_count_of(state, "1.0+b"), 2u);
    EXPECT_EQ(crash_count_of(state, "2.0"), 0u);
    remove_record(state, "1.0+b");
    EXPECT_TRUE(state.empty());
}

TEST(LaunchState, FileRoundTrip) {
    auto file =
        std::filesystem::path(::testing::TempDir()) / "launch-state-test" / "nested" / "launch-state.json";
    // Clears what an earlier run left, so that the first read meets a missing file and the write
    // has to create both folders.
    std::filesystem::remove_all(file.parent_path().parent_path());
    EXPECT_TRUE(read_launch_state(file).empty());
    write_launch_state_file({{"1.2.0", 1}}, file);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), R"({"crashes":{"1.2.0":1}})");
    EXPECT_EQ(read_launch_state(file), (LaunchState{{"1.2.0", 1}}));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace
}  // namespace zorvi::launcher
