/*
 * Tests the splitter against fixed lines, then the builder by splitting its output again, and last
 * the inputs that the builder must refuse. The round trip ties both directions together, so a
 * change to the quoting rules on one side alone shows up here.
 */
#include "os/command_line.h"

#include <gtest/gtest.h>

namespace zorvi::os {
namespace {

using Arguments = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        std::string_view line;
        Arguments expected;
    };
    // The C++ literals double each backslash. The row with a, three backslashes, a quote and b
    // expects a, one backslash, a quote and b; with two backslashes the quote opens a quoted part
    // instead, and the blank after b stays in the argument.
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"\"C:\\Program Files\\z.exe\" a b", {"C:\\Program Files\\z.exe", "a", "b"}},
        {"C:\\a\\\"b c\" d", {"C:\\a\\b c", "d"}},  // no escapes in the program path
        {"p \"a b\" c\\\\d \"e\\\"f\"", {"p", "a b", "c\\\\d", "e\"f"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p\t a  \t", {"p", "a"}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(split_windows_command_line(line), expected) << line;
    }
}

TEST(CommandLine, QuotedArgumentsSplitBackExactly) {
    // Each entry strains one rule, such as the empty argument, backslashes at the end with and
    // without a blank, and a backslash before a quote.
    const Arguments arguments = {"plain",
                                 "",
                                 "a b",
                                 "tab\there",
                                 "quote\"inside",
                                 "end\\",
                                 "both \\",
                                 "\\\\server\\share\\",
                                 "\\\"",
                                 "\"",
                                 "zorvi://open?x=1&y=2",
                                 "ünï cödé",
                                 "line\nfeed"};
    const auto line = windows_command_line("C:\\Program Files\\Zorvi\\Zorvi.exe", arguments);
    // Must hold before the result is dereferenced below.
    ASSERT_TRUE(line.has_value());
    Arguments expected = {"C:\\Program Files\\Zorvi\\Zorvi.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split_windows_command_line(*line), expected);
    EXPECT_EQ(quote_windows_argument("plain"), "plain");
    // One trailing backslash comes out as two before the closing quote.
    EXPECT_EQ(quote_windows_argument("a b\\"), "\"a b\\\\\"");
}

TEST(CommandLine, RefusesWhatWouldChangeTheCommand) {
    EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}).has_value());
    // The length 3 keeps the NUL and the y; without it the string would end after x.
    EXPECT_FALSE(windows_command_line("C:\\a.exe", {std::string("x\0y", 3)}).has_value());
}

}  // namespace
}  // namespace zorvi::os
