/*
 * Checks the parsing of environment entries on a fixed list, and the capture on the running test
 * process.
 */
#include "os/environment.h"

#include <gtest/gtest.h>

namespace zorvi::os {
namespace {

TEST(Environment, SplitsEntriesAtTheFirstEqualsSignAfterTheName) {
    // The search for the separator skips the first character, so "=" alone is a name with an empty
    // value. PATH appears twice and keeps "later", while Path stays a separate name.
    const std::vector<std::string> entries = {"=C:=C:\\work", "PATH=a=b",   "EMPTY=", "BARE",
                                              "Path=x",       "PATH=later", "=",      ""};
    const EnvSnapshot expected = {{"=C:", "C:\\work"}, {"PATH", "later"}, {"EMPTY", ""}, {"BARE", ""},
                                  {"Path", "x"},       {"=", ""},         {"", ""}};
    EXPECT_EQ(parse_environment_entries(entries), expected);
}

TEST(Environment, CapturesTheProcessEnvironmentAndCommandLine) {
    // The test runner sets this variable for every unit test.
    const EnvSnapshot snapshot = capture_environment();
    // Must hold first, because at() throws on a missing name.
    ASSERT_TRUE(snapshot.contains("ZORVI_TEST_DATA"));
    EXPECT_FALSE(snapshot.at("ZORVI_TEST_DATA").empty());

    const std::vector<std::string> arguments = command_line_arguments();
    ASSERT_GE(arguments.size(), 1u);
    EXPECT_NE(arguments[0].find("zorvi_os_test"), std::string::npos);
}

}  // namespace
}  // namespace zorvi::os
