/*
 * Checks folder snapshots from text to disk: maps are written as snapshot text and read back,
 * damaged text is read as far as it goes, and two maps are compared. Those tests use literal data
 * only. The scan tests build a scratch tree, scan it and compare the paths found below its root.
 * The last test fixes the error codes and the failure reply.
 */
#include "integrations/file_watcher/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "os/file_system.h"
#include "os/path_text.h"
#include "os/scratch_folder_test.h"
#include "peers/denied_folder.h"

namespace zorvi::file_watcher {
namespace {

namespace fs = std::filesystem;

TEST(Snapshot, TextIsCountThenLengthPathTimeAndFlag) {
    const ScanMap map = {{"C:\\D\\a.txt", {133500000000000000u, false}},
                         {"C:\\D\\Sub", {133400000000000000u, true}}};
    // Entries follow the bytes of the path, so Sub precedes a.txt ('S' is 0x53, 'a' is 0x61). The
    // lengths count the path alone: 8 and 10.
    EXPECT_EQ(snapshot_text(map), "2\n8C:\\D\\Sub133400000000000000 1\n10C:\\D\\a.txt133500000000000000 0\n");
    EXPECT_EQ(snapshot_text({}), "0\n");
    EXPECT_EQ(read_snapshot(snapshot_text(map)), map);
}

TEST(Snapshot, ReadingStopsAtTheFirstMalformedRecord) {
    const auto entry = [](std::optional<std::uint64_t> time, bool folder) {
        return SnapshotEntry{time, folder};
    };
    // The length alone ends the path, so its spaces and digits do no harm: 13 bytes give "report
    // 2024 1", and the 7 left over is the time. The count of 5 is not met, and reading ends with
    // the text.
    EXPECT_EQ(read_snapshot("5\n13report 2024 17 0\n"), (ScanMap{{"report 2024 1", entry(7, false)}}));
    // The bad time still leaves an entry for b, with no time and the flag false despite the 1; c
    // is not reached.
    EXPECT_EQ(read_snapshot("3\n1a5 0\n1bx 1\n1c9 0\n"),
              (ScanMap{{"a", entry(5, false)}, {"b", entry({}, false)}}));
    EXPECT_EQ(read_snapshot("2\n1a5 1\n99short"), (ScanMap{{"a", entry(5, true)}}));
    EXPECT_EQ(read_snapshot("x"), ScanMap{});
    // Twenty nines exceed the 64-bit maximum, 18446744073709551615, so the entry gets no time
    // instead of a wrapped one.
    EXPECT_EQ(read_snapshot("1\n1a99999999999999999999 0\n"), (ScanMap{{"a", entry({}, false)}}));
}

TEST(Snapshot, ComparisonGivesCreatesDeletesAndFileUpdates) {
    const ScanMap before = {{"/d/a.pdf", {1, false}},
                            {"/d/kept", {1, false}},
                            {"/d/dir", {1, true}},
                            {"/d/untimed", {std::nullopt, false}}};
    // dir moves from 1 to 2 without an update because it is a folder; untimed has no time that
    // could equal 3, so it counts as updated.
    const ScanMap now = {
        {"/d/b.pdf", {1, false}}, {"/d/kept", {2, false}}, {"/d/dir", {2, true}}, {"/d/untimed", {3, false}}};
    const ChangeMap expected = {{"/d/a.pdf", ChangeKind::remove},
                                {"/d/b.pdf", ChangeKind::create},
                                {"/d/kept", ChangeKind::update},
                                {"/d/untimed", ChangeKind::update}};
    EXPECT_EQ(compare_with_snapshot(before, now), expected);
}

TEST(Snapshot, ScanLeavesOutAFolderItCannotListWithAllBelowIt) {
    os::ScratchFolder scratch;
    const auto root = os::path_to_utf8(scratch.path());
    ASSERT_TRUE(os::create_folders(scratch / "sub" / "locked" / "inner"));
    ASSERT_TRUE(os::write_file(scratch / "sub" / "locked" / "a.pdf", "x"));
    ASSERT_TRUE(os::write_file(scratch / "sub" / "b.pdf", "x"));
    const char separator = os::native_path_flavour() == os::PathFlavour::windows ? '\\' : '/';

    Result<ScanMap, std::string> map = fail(std::string("not run"));
    bool denied = false;
    {
        peers::DeniedFolder locked(scratch / "sub" / "locked");
        peers::run_denied([&] {
            // A direct listing under the same denial tells a failed setup from a wrong scan.
            denied = !os::list_folder(scratch / "sub" / "locked");
            map = scan_tree(root, separator);
        });
    }
    ASSERT_TRUE(denied) << "the test could not deny the listing";
    ASSERT_TRUE(map) << map.error();
    std::vector<std::string> paths;
    for (const auto& [path, entry] : *map)
        paths.push_back(path.substr(root.size() + 1));
    const std::string sub_b = std::string("sub") + separator + "b.pdf";
    EXPECT_EQ(paths, (std::vector<std::string>{"sub", sub_b}));
}

TEST(Snapshot, ScanListsTheTreeAndNeverLoops) {
    os::ScratchFolder scratch;
    const auto root = os::path_to_utf8(scratch.path());
    ASSERT_TRUE(os::create_folders(scratch / "sub" / "deep"));
    ASSERT_TRUE(os::write_file(scratch / "sub" / "deep" / "a.txt", "x"));
    ASSERT_TRUE(os::write_file(scratch / "b.pdf", "x"));
    std::error_code linked;
    // back leads to the root, which is on its own way down, so it is listed but not entered. side
    // leads to a folder that is not, so a.txt appears under both paths.
    fs::create_directory_symlink(scratch.path(), scratch / "sub" / "back", linked);
    if (linked)
        GTEST_SKIP() << "this user cannot make folder links here";
    fs::create_directory_symlink(scratch / "sub" / "deep", scratch / "side");

    auto map = scan_tree(root, '/');
    ASSERT_TRUE(map);
    std::vector<std::string> paths;
    for (const auto& [path, entry] : *map)
        paths.push_back(path.substr(root.size()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/b.pdf", "/side", "/side/a.txt", "/sub", "/sub/back",
                                               "/sub/deep", "/sub/deep/a.txt"}));
    EXPECT_TRUE(map->at(root + "/sub").is_folder);
    EXPECT_FALSE(map->at(root + "/b.pdf").is_folder);
    EXPECT_EQ(scan_tree(root + "/missing", '/').error(), "UNKNOWN");
}

TEST(Snapshot, ErrorCodesOfTheSnapshotFile) {
    EXPECT_EQ(snapshot_error_code(os::system_error(os::win_error::path_not_found)), "ENOENT");
    EXPECT_EQ(snapshot_error_code(os::system_error(os::win_error::sharing_violation)), "EACCES");
    EXPECT_EQ(snapshot_error_code(os::system_error(os::win_error::disk_full)), "ENOSPC");
    EXPECT_EQ(snapshot_error_code(os::system_error(os::win_error::invalid_parameter)), "UNKNOWN");
    // Comparing the written text also fixes the order of the members.
    EXPECT_EQ(
        json::write(log_snapshot_failure("saveSnapshot", "UNKNOWN")),
        R"({"code":500,"message":"Watched folder snapshot failed","data":{"operation":"saveSnapshot","errorCode":"UNKNOWN"}})");
}

}  // namespace
}  // namespace zorvi::file_watcher
