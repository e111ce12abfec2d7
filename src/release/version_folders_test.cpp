#include "release/version_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "release/crash_count.h"

namespace zorvi::release {
namespace {

namespace fs = std::filesystem;

class VersionFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("stage2-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    // A version folder whose Zorvi.exe was written `age` seconds before a fixed moment.
    void install(const std::string& name, int age) {
        fs::create_directories(root_ / name);
        std::ofstream(root_ / name / "Zorvi.exe") << "exe";
        std::ofstream(root_ / name / "resources.dat") << "data";
        fs::last_write_time(root_ / name / "Zorvi.exe", base_ - std::chrono::seconds(age));
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const auto& v : list_installed_stage_two(root_)) {
            names.push_back(v.version);
        }
        return names;
    }
    fs::path root_;
    fs::file_time_type base_ = fs::file_time_type::clock::now();
};

TEST_F(VersionFolders, ListsNewestExecutableFirstAndSkipsWorkFolders) {
    install("1.0.0", 30);
    install("2.0.0", 20);
    install("0.9.0", 10);
    install(".partial-3.0.0", 0);
    install("3.0.0.extracting-4242", 0);
    fs::create_directories(root_ / "empty");
    std::ofstream(root_ / "update-state.json") << "{}";
    EXPECT_EQ(listed(), (std::vector<std::string>{"0.9.0", "2.0.0", "1.0.0"}));

    auto first = list_installed_stage_two(root_).front();
    EXPECT_EQ(first.folder, root_ / "0.9.0");
    EXPECT_EQ(first.exe_path, root_ / "0.9.0" / "Zorvi.exe");
    // A file time in 2020s counts some 1.3e17 intervals since 1601.
    EXPECT_GT(first.exe_modified, 130000000000000000);
}

TEST_F(VersionFolders, MissingRootListsEmptyAndPrunesNothing) {
    EXPECT_TRUE(list_installed_stage_two(root_ / "absent").empty());
    EXPECT_TRUE(prune_stage_two_folders(root_ / "absent", {}).empty());
}

TEST_F(VersionFolders, PruneKeepsTheTwoNewestAndTheKeepSet) {
    install("1", 40);
    install("2", 30);
    install("3", 20);
    install("4", 10);
    EXPECT_EQ(prune_stage_two_folders(root_, {"1"}), (std::vector<std::string>{"2"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"4", "3", "1"}));
    EXPECT_EQ(prune_stage_two_folders(root_, {}), (std::vector<std::string>{"1"}));
    EXPECT_FALSE(fs::exists(root_ / "1"));
}

TEST_F(VersionFolders, KeepSetIsComparedSanitised) {
    install("1.0_b", 40);
    install("2", 30);
    install("3", 20);
    EXPECT_TRUE(prune_stage_two_folders(root_, {"1.0+b"}).empty());
}

TEST_F(VersionFolders, RemovalThatCannotDeleteTheProgramLeavesTheFolderWhole) {
    // A program that cannot be deleted (on Windows: because it runs); a non-empty folder in its place
    // refuses deletion even to an administrator.
    fs::create_directories(root_ / "1" / "Zorvi.exe" / "held");
    std::ofstream(root_ / "1" / "resources.dat") << "data";
    EXPECT_FALSE(remove_version_folder(root_ / "1"));
    EXPECT_TRUE(fs::exists(root_ / "1" / "resources.dat"));

    fs::remove_all(root_ / "1" / "Zorvi.exe");
    std::ofstream(root_ / "1" / "Zorvi.exe") << "exe";
    EXPECT_TRUE(remove_version_folder(root_ / "1"));
    EXPECT_FALSE(fs::exists(root_ / "1"));
}

TEST_F(VersionFolders, PruneReportsOnlyRemovalsThatHappened) {
    // Windows sets no time on a folder through the standard library, so the others are placed around
    // the time the folder has.
    fs::create_directories(root_ / "2" / "Zorvi.exe" / "held");
    base_ = fs::last_write_time(root_ / "2" / "Zorvi.exe") + std::chrono::seconds(30);
    install("1", 40);
    install("3", 20);
    install("4", 10);
    EXPECT_EQ(prune_stage_two_folders(root_, {}), (std::vector<std::string>{"1"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"4", "3", "2"}));
}

TEST(CrashCount, ReadsNumbersOnly) {
    using json = Json;
    struct Case {
        json value;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {json(2.7), 2},
        {json(-3), 0},
        {json(1e12), 4294967295u},
        {json(3u), 3},
        {json("3"), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
        {json::array(), std::nullopt},
        {json(-0.5), 0},
        {json(18446744073709551615u), 4294967295u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crash_count(c.value), c.expected) << c.value.dump();
    }
}

}  // namespace
}  // namespace zorvi::release
