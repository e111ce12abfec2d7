#include "release/data_paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "release/ready_file.h"

namespace zorvi::release {
namespace {

namespace fs = std::filesystem;

TEST(DataPaths, EnvValueTreatsBlankAsAbsent) {
    EnvSnapshot env{{"A", " x "}, {"B", " \t"}, {"C", "\u3000"}, {"=C:", "C:\\"}};
    EXPECT_EQ(env_value(env, "A"), " x ");
    EXPECT_FALSE(env_value(env, "B"));
    EXPECT_FALSE(env_value(env, "C"));
    EXPECT_FALSE(env_value(env, "a"));
    EXPECT_EQ(env_value(env, "=C:"), "C:\\");
}

TEST(DataPaths, DataRootFallsBackThroughTheHomeVariables) {
    struct Case {
        EnvSnapshot env;
        fs::path expected;
    };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}, fs::path("/l") / "Zorvi" / "Desktop"},
        {{{"LOCALAPPDATA", "   "}, {"USERPROFILE", "/u"}, {"HOME", "/h"}},
         fs::path("/u") / "AppData" / "Local" / "Zorvi" / "Desktop"},
        {{{"HOME", "/h"}}, fs::path("/h") / "AppData" / "Local" / "Zorvi" / "Desktop"},
        {{}, fs::path(".") / "AppData" / "Local" / "Zorvi" / "Desktop"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(data_root(c.env), c.expected);
        EXPECT_EQ(stage_two_root(c.env), c.expected / "stage2");
    }
}

TEST(DataPaths, ResourcesAndVersionFolders) {
    EXPECT_EQ(resources_dir(fs::path("/opt/zorvi")), fs::path("/opt/zorvi"));
    EXPECT_EQ(resources_dir(fs::path("/A/Zorvi.app/Contents/MacOS")),
              fs::path("/A/Zorvi.app/Contents/Resources"));
    EXPECT_EQ(resources_dir(fs::path("/A/contents/MacOS")), fs::path("/A/contents/MacOS"));
    EXPECT_EQ(version_folder_path("/root/stage2", "1.0+b"), fs::path("/root/stage2/1.0_b"));
}

TEST(ReadyFile, HoldsOnlyTheMillisecondDigits) {
    using namespace std::chrono;
    EXPECT_EQ(ready_file_content(system_clock::time_point(milliseconds(1714557600123))), "1714557600123");
    EXPECT_EQ(ready_file_content(system_clock::time_point(milliseconds(-5))), "0");

    fs::path file = fs::path(::testing::TempDir()) / "zorvi-ready-test";
    fs::remove(file);
    signal_ready_file({{"ZORVI_DESKTOP_READY_FILE", file.string()}});
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content.size(), 13u);
    EXPECT_EQ(content.find_first_not_of("0123456789"), std::string::npos);
    signal_ready_file({{"ZORVI_DESKTOP_READY_FILE", (file / "no-folder" / "x").string()}});  // ignored
}

}  // namespace
}  // namespace zorvi::release
