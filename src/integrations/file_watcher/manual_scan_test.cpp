#include "integrations/file_watcher/manual_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "js/time_value.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::file_watcher {
namespace {

namespace fs = std::filesystem;

TEST(ManualScan, CutOffFollowsJavaScriptsDateReading) {
    struct Case {
        Json value;
        std::optional<double> cutoff;
    };
    const double march_first = 1'709'251'200'000;
    const Case cases[] = {
        {Json(nullptr), std::nullopt},
        {Json(0), std::nullopt},
        {Json(""), std::nullopt},
        {Json("0"), 0},
        {Json(1'700'000'000'000), 1'700'000'000'000},
        {Json("1700000000000"), 1'700'000'000'000},
        {Json(true), 1},
        {Json(1.5), 1},
        {Json(9e15), std::nullopt},
        {Json("2024-03-01"), march_first},
        {Json("2024-03-01T00:00"), march_first},
        {Json("2024-03-01T00:00+01:00"), march_first - 3'600'000},
        {Json("2024-03-01T00:00:00.5Z"), march_first + 500},
        {Json("2024-02-30"), march_first},
        {Json("2024-13-01"), std::nullopt},
        {Json("2024-03-01T24:00"), march_first + 86'400'000},
        {Json("2024-03-01T24:01"), std::nullopt},
        {Json("-000000-01-01"), std::nullopt},
        {Json("+002024-03-01"), march_first},
        {Json(" 1700000000000"), std::nullopt},
        {Json(" 0 "), 946'684'800'000},
        {Json(" 5"), 988'675'200'000},
        {Json(" 20"), std::nullopt},
        {Json(" 49"), 2'493'072'000'000},
        {Json(" 99"), 915'148'800'000},
        {Json(" 1970"), 0},
        {Json("yesterday"), std::nullopt},
        {Json::array({1}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutoff_ms(&c.value), c.cutoff) << c.value;
    EXPECT_EQ(cutoff_ms(nullptr), std::nullopt);
}

// Folders listed in the order the test gives, which a sorted walk or a breadth-first walk would not keep;
// every other path is a recent file of 1 byte.
class ListedFiles final : public FileAccess {
  public:
    std::map<std::string, std::vector<std::string>> folders;
    std::map<std::string, os::Error> unreadable;

    Result<FileStatus, os::Error> stat(std::string_view path) const override {
        const bool folder = folders.contains(std::string(path)) || unreadable.contains(std::string(path));
        const double now = js::date_now_ms();
        return FileStatus{1, now, now, !folder, folder};
    }
    Result<std::vector<std::string>, os::Error> read_dir(std::string_view path) const override {
        if (auto denied = unreadable.find(std::string(path)); denied != unreadable.end())
            return fail(denied->second);
        return folders.at(std::string(path));
    }
    Result<std::string, os::Error> read_file(std::string_view) const override { return {}; }
    Result<void, os::Error> write_file(std::string_view, std::string_view) const override { return {}; }
    Result<std::string, os::Error> canonical_path(std::string_view path) const override {
        return std::string(path);
    }
};

TEST(ManualScan, ASubfolderComesWhereItStandsInItsParentsListing) {
    ListedFiles files;
    files.folders = {{"/d", {"z.pdf", "sub", "a.txt", "locked", "m.pdf"}},
                     {"/d/sub", {"y.pdf", "deep", "b.pdf"}},
                     {"/d/sub/deep", {"x.pdf"}}};
    files.unreadable = {{"/d/locked", os::system_error(os::win_error::access_denied, "scandir")}};
    auto found = manual_scan(files, "/d", 0, os::PathFlavour::posix);
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> paths;
    for (const auto& item : *found)
        paths.push_back(item["path"].get<std::string>());
    EXPECT_EQ(paths, (std::vector<std::string>{"/d/z.pdf", "/d/sub/y.pdf", "/d/sub/deep/x.pdf",
                                               "/d/sub/b.pdf", "/d/a.txt", "/d/m.pdf"}));

    files.unreadable = {{"/d/locked", os::system_error(os::win_error::sharing_violation, "scandir")}};
    auto stopped = manual_scan(files, "/d", 0, os::PathFlavour::posix);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "EBUSY: resource busy or locked, scandir '/d/locked'");
}

TEST(ManualScan, ListsChangedDocumentsAndSkipsLoops) {
    os::ScratchFolder scratch;
    const auto root = os::path_to_utf8(scratch.path());
    ASSERT_TRUE(os::create_folders(scratch / "sub"));
    for (const auto* name : {"sub/Report.PDF", "a.txt", "b.zip"})
        ASSERT_TRUE(os::write_file(scratch / name, "12345"));
    ASSERT_TRUE(os::write_file(scratch / "old.pdf", "1"));
    ASSERT_TRUE(os::set_write_time(scratch / "old.pdf", os::unix_epoch_file_time));
    std::error_code linked;
    fs::create_directory_symlink(scratch.path(), scratch / "sub" / "loop", linked);
    if (linked)
        GTEST_SKIP() << "this user cannot make folder links here";

    const double hour_ago = js::date_now_ms() - 3'600'000;
    auto found = manual_scan(*real_file_access(), root + "/", hour_ago, os::PathFlavour::posix);
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> paths;
    for (const auto& item : *found)
        paths.push_back(item["path"].get<std::string>().substr(root.size()) + " " +
                        json::write(item["size"]));
    std::ranges::sort(paths);
    // old.pdf was last written in 1970 but created just now: its creation counts.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a.txt 5", "/old.pdf 1", "/sub/Report.PDF 5"}));

    auto missing = manual_scan(*real_file_access(), root + "/none", 0, os::PathFlavour::posix);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "ENOENT: no such file or directory, scandir '" + root + "/none'");
}

}  // namespace
}  // namespace zorvi::file_watcher
