/*
 * Checks the path rules mostly by tables of inputs and expected results, with single calls where
 * one example is enough. Windows is the default flavour, so calls that name no flavour test it,
 * and the POSIX cases pass theirs. The table loops print the input of a row that fails, since the
 * line number alone would not tell which row it was.
 */
#include "os/path_rules.h"

#include <gtest/gtest.h>

namespace zorvi::os {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(PathRules, NormalizesWindowsPaths) {
    // In "C:foo\..\.." the first ".." cancels "foo" and the second stays, because a drive without
    // a separator has no root to stop at. "\\?\C:\x" is read as server "?" and share "C:", which
    // is why it comes out unchanged.
    const Case cases[] = {
        {"", "."},
        {"//server/share/x/../y", "\\\\server\\share\\y"},
        {"\\\\server", "\\server"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"C:", "C:"},
        {"C:foo\\..\\..", "C:.."},
        {"..\\a\\..\\..\\b", "..\\..\\b"},
        {"C:/", "C:\\"},
        {"/", "\\"},
        {"C:\\a\\", "C:\\a"},
        {"a\\..", "."},
        {"c:/x/./y//z", "c:\\x\\y\\z"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_path(input), expected) << input;
    }
}

TEST(PathRules, NormalizesPosixPaths) {
    // A backslash is an ordinary character here, so "b\c" stays one segment. The second slash of
    // "//a" only makes an empty segment.
    const Case cases[] = {
        {"", "."},  {"/a/../../b/", "/b"}, {"a/./b\\c", "a/b\\c"}, {"../a/../..", "../.."}, {"//a", "/a"},
        {"/", "/"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalize_path(input, PathFlavour::posix), expected) << input;
    }
}

TEST(PathRules, JoinsNonEmptyParts) {
    // The combined text is "C:\a\\..\b": the empty segment is dropped and ".." removes "a".
    EXPECT_EQ(path_join({"C:\\a\\", "..", "b"}), "C:\\b");
    EXPECT_EQ(path_join({"", ""}), ".");
    EXPECT_EQ(path_join({"a", "", "b"}), "a\\b");
    EXPECT_EQ(path_join({}), ".");
    EXPECT_EQ(path_join({"/tmp", "x"}, PathFlavour::posix), "/tmp/x");
}

TEST(PathRules, SplitsDevices) {
    struct Split {
        std::string_view input;
        SplitPath expected;
    };
    // "1:x" has no letter before the colon, so it is no drive and the text stays whole in the
    // rest.
    const Split cases[] = {
        {"\\\\srv\\share\\a\\b", {"\\\\srv\\share\\", true, "a\\b"}},
        {"//srv", {"\\", true, "srv"}},
        {"C:", {"C:", false, ""}},
        {"c:rel", {"c:", false, "rel"}},
        {"C:/abs", {"C:\\", true, "abs"}},
        {"\\x", {"\\", true, "x"}},
        {"1:x", {"", false, "1:x"}},
    };
    for (const auto& [input, expected] : cases) {
        const SplitPath split = split_path(input);
        EXPECT_EQ(split.device, expected.device) << input;
        EXPECT_EQ(split.absolute, expected.absolute) << input;
        EXPECT_EQ(split.rest, expected.rest) << input;
    }
    const PathComponents components = path_components("C:\\a\\.\\b\\..\\c");
    EXPECT_EQ(components.device, "C:\\");
    EXPECT_EQ(components.segments, (std::vector<std::string>{"a", "c"}));
}

TEST(PathRules, ResolvesAgainstTheCurrentFolder) {
    // The current folder lies on another drive and must leave no trace in the result.
    EXPECT_EQ(resolve_path("C:foo", "D:\\work"), "C:\\foo");
    EXPECT_EQ(resolve_path("\\\\s\\h\\x\\..", "D:\\work"), "\\\\s\\h\\");
    EXPECT_EQ(resolve_path("..\\y", "D:\\work\\a"), "D:\\work\\y");
    EXPECT_EQ(resolve_path("y", "\\"), "\\y");
    EXPECT_EQ(resolve_path("../y", "/home/a", PathFlavour::posix), "/home/y");
}

TEST(PathRules, TakesTheBaseName) {
    // "C:x" gives "x" because the drive is taken off before the name is looked for.
    const Case cases[] = {{"C:\\a\\b.pdf\\", "b.pdf"}, {"C:\\", ""}, {"a/..", ".."}, {"C:x", "x"}, {"", ""}};
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(base_name(input), expected) << input;
    }
    EXPECT_EQ(base_name("/a/b\\c", PathFlavour::posix), "b\\c");
}

TEST(PathRules, ComparesTextIgnoringCase) {
    EXPECT_TRUE(same_text_ignoring_case("C:\\Users\\ÄBC", "c:\\users\\äbc"));
    // A capital sigma at the end of a word lowers to the final form, so this pair matches. The
    // next text ends in the ordinary small sigma, which lowering leaves alone, so that pair
    // differs.
    EXPECT_TRUE(same_text_ignoring_case("ΟΔΟΣ", "οδος"));
    EXPECT_FALSE(same_text_ignoring_case("ΟΔΟΣ", "οδοσ"));
    EXPECT_FALSE(same_text_ignoring_case("a", "b"));
}

TEST(PathRules, JudgesWindowsFileNames) {
    struct Name {
        std::string_view name;
        bool valid;
    };
    // "x.CON" is valid because only the part before the first full stop is compared with the
    // devices, and "COM0" because zero is no port digit.
    const Name names[] = {
        {"readme.txt", true},   {"", false},          {"CON", false},      {"con.txt", false},
        {"aux", false},         {"COM1", false},      {"lpt9.log", false}, {"COM\u00B9", false},
        {"com\u2079.x", false}, {"COM0", true},       {"COM10", true},     {"CONIN$", false},
        {"clock$.a", false},    {"CON  .txt", false}, {"CONX", true},      {"x.CON", true},
        {"a.", false},          {"a ", false},        {"a<b", false},      {"a:b", false},
        {"a\x01", false},       {"a\x7f", false},     {"a|b", false},      {"\xff", false},
        {"ünïcödé", true},
    };
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(is_valid_windows_file_name(name), valid) << name;
    }
    // These two lengths sit on either side of the limit.
    EXPECT_TRUE(is_valid_windows_file_name(std::string(255, 'a')));
    EXPECT_FALSE(is_valid_windows_file_name(std::string(256, 'a')));
    // Counted in UTF-16 units: 128 two-unit characters are 256 units.
    std::string astral;
    for (int i = 0; i < 128; ++i) {
        astral += "\U0001F600";
    }
    EXPECT_FALSE(is_valid_windows_file_name(astral));
}

}  // namespace
}  // namespace zorvi::os
