#include "release/file_names.h"

#include <gtest/gtest.h>

#include "os/path_rules.h"

namespace zorvi::release {
namespace {

TEST(FileNames, WindowsFileNameRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"readme.txt", true},
        {"Zorvi.exe", true},
        {"CONSOLE", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"\u00e9t\u00e9", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {"CON.txt", false},
        {"aux", false},
        {"COM1", false},
        {"lpt9.log", false},
        {"COM\u00B9", false},
        {"LPT\u2079.x", false},
        {"nul .txt", false},
        {"conin$", false},
        {"CLOCK$", false},
        {"name.", false},
        {"name ", false},
        {"a<b", false},
        {"a:b", false},
        {"a|b", false},
        {"a?b", false},
        {"a*b", false},
        {"a\"b", false},
        {"tab\there", false},
        {"del\x7f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::is_valid_windows_file_name(c.name), c.valid) << c.name;
    }
}

TEST(FileNames, SanitisesVersionsIntoFolderNames) {
    EXPECT_EQ(sanitize_version_dir_name("1.2.3-beta+7"), "1.2.3-beta_7");
    EXPECT_EQ(sanitize_version_dir_name("v\u00e9 1/2"), "v__1_2");
    EXPECT_EQ(sanitize_version_dir_name("\xFF\xFE"), "__");
    EXPECT_EQ(sanitize_version_dir_name(""), "");
}

TEST(FileNames, UsableVersionNames) {
    for (const char* version : {"1.4.0", "2.0.0-rc.1", "a/b", "1.0+meta"}) {
        EXPECT_TRUE(is_usable_version_name(version)) << version;
    }
    for (const char* version : {"..", ".", ".partial-1", "Update-State.JSON", "1.0.", "nul", "com1.0", ""}) {
        EXPECT_FALSE(is_usable_version_name(version)) << version;
    }
}

TEST(FileNames, ExtractionFolders) {
    EXPECT_EQ(extraction_folder_name("1.4.0", 5120), "1.4.0.extracting-5120");
    unsigned long pid = 0;
    EXPECT_TRUE(is_extraction_folder_name("1.4.0.extracting-5120", &pid));
    EXPECT_EQ(pid, 5120u);
    EXPECT_FALSE(is_extraction_folder_name("1.4.0.extracting-"));
    EXPECT_FALSE(is_extraction_folder_name("1.4.0.extracting-12a"));
    EXPECT_FALSE(is_extraction_folder_name("1.4.0"));
}

}  // namespace
}  // namespace zorvi::release
