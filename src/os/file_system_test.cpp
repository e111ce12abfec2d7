#include "os/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/path_text.h"
#include "os/scratch_folder_test.h"

namespace zorvi::os {
namespace {

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    const auto entries = list_folder(folder).value();
    names.reserve(entries.size());
    for (const auto& entry : entries) {
        names.push_back(path_to_utf8(entry.name));
    }
    std::ranges::sort(names);
    return names;
}

// A link to a folder: a symbolic link on Linux; on Windows one only where the system lets this user make it.
bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    return !error;
}

class FileSystem : public ::testing::Test {
  protected:
    ScratchFolder scratch;
};

TEST_F(FileSystem, WritesAndReadsWholeFiles) {
    const auto path = scratch / "ünï.bin";
    const std::string bytes("a\0b\r\n\xff", 6);
    ASSERT_TRUE(write_file(path, bytes).has_value());
    EXPECT_EQ(read_file(path).value(), bytes);
    ASSERT_TRUE(write_file(path, "x").has_value());
    EXPECT_EQ(read_file(path).value(), "x");

    const auto too_large = read_file(path, 0);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error().code, win_error::file_too_large);

    auto appended = File::open_for_appending(path);
    ASSERT_TRUE(appended.has_value());
    ASSERT_TRUE(appended->write("yz").has_value());
    appended->close();
    EXPECT_EQ(read_file(path).value(), "xyz");
}

TEST_F(FileSystem, ReadsInChunks) {
    const auto path = scratch / "chunks";
    ASSERT_TRUE(write_file(path, std::string(10'000, 'q')).has_value());
    auto file = File::open_for_reading(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size().value(), 10'000u);
    std::vector<std::uint8_t> buffer(4096);
    std::vector<std::size_t> counts;
    for (auto count = file->read(buffer).value(); count != 0; count = file->read(buffer).value()) {
        counts.push_back(count);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{4096, 4096, 1808}));
}

TEST_F(FileSystem, ReportsFailuresWithTheWindowsNumber) {
    const auto missing = read_file(scratch / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, win_error::file_not_found);
    EXPECT_TRUE(missing.error().is_not_found());
    EXPECT_EQ(missing.error().path, scratch / "missing");
    EXPECT_EQ(missing.error().message, "The system cannot find the file specified. (os error 2)");

    const auto folder_as_file = File::open_for_reading(scratch.path());
    ASSERT_FALSE(folder_as_file.has_value());
    EXPECT_TRUE(folder_as_file.error().is_access_denied());

    ASSERT_TRUE(create_folder(scratch / "d").has_value());
    const auto taken = create_folder(scratch / "d");
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().code, win_error::already_exists);

    ASSERT_TRUE(write_file(scratch / "d" / "f", "").has_value());
    const auto not_empty = remove_empty_folder(scratch / "d");
    ASSERT_FALSE(not_empty.has_value());
    EXPECT_EQ(not_empty.error().code, win_error::dir_not_empty);

    const auto new_over_old = File::create_new(scratch / "d" / "f");
    ASSERT_FALSE(new_over_old.has_value());
    EXPECT_TRUE(new_over_old.error().is_already_existing());
}

TEST_F(FileSystem, ReplacesFilesAtomically) {
    const auto path = scratch / "state.json";
    ASSERT_TRUE(write_file_atomically(path, "old").has_value());
    ASSERT_TRUE(write_file_atomically(path, "new").has_value());
    EXPECT_EQ(read_file(path).value(), "new");
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"state.json"}));

    const auto no_folder = write_file_atomically(scratch / "missing" / "x", "y");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_TRUE(no_folder.error().is_not_found());
}

// The temporary name must not grow with the target's: every name the system allows can be replaced.
TEST_F(FileSystem, ReplacesFilesOfTheLongestNames) {
    for (const std::size_t length : {234u, 255u}) {
        const auto path = scratch / (std::string(length - 4, 'n') + ".pdf");
        ASSERT_TRUE(write_file_atomically(path, "whole").has_value()) << length;
        EXPECT_EQ(read_file(path).value(), "whole");
        ASSERT_TRUE(remove_file(path).has_value());
    }
    EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST_F(FileSystem, CreatesFoldersWithParents) {
    const auto deep = scratch / "a" / "b" / "c";
    ASSERT_TRUE(create_folders(deep).has_value());
    EXPECT_EQ(file_info(deep).value().kind, FileKind::folder);
    EXPECT_TRUE(create_folders(deep).has_value());

    ASSERT_TRUE(write_file(scratch / "file", "").has_value());
    EXPECT_FALSE(create_folders(scratch / "file").has_value());
    EXPECT_FALSE(create_folders(scratch / "file" / "below").has_value());

    EXPECT_TRUE(create_private_folder(scratch / "private").has_value());
    EXPECT_TRUE(create_private_folder(scratch / "private").has_value());
    EXPECT_TRUE(create_private_folder(scratch / "file").error().is_access_denied());
}

TEST_F(FileSystem, ListsEntriesWithKindsAndTimes) {
    ASSERT_TRUE(create_folder(scratch / "sub").has_value());
    ASSERT_TRUE(write_file(scratch / "file", "123").has_value());
    constexpr FileTime when = unix_epoch_file_time + 17'000'000'001'234'567;
    ASSERT_TRUE(set_write_time(scratch / "file", when).has_value());

    auto entries = list_folder(scratch.path()).value();
    std::ranges::sort(entries, {}, [](const FolderEntry& entry) { return entry.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "file");
    EXPECT_EQ(entries[0].kind, FileKind::file);
    EXPECT_EQ(entries[0].write_time, when);
    EXPECT_FALSE(entries[0].is_link);
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_EQ(entries[1].kind, FileKind::folder);

    const FileInfo info = file_info(scratch / "file").value();
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.write_time, when);
    EXPECT_TRUE(os::exists(scratch / "file"));
    EXPECT_FALSE(os::exists(scratch / "nothing"));
    EXPECT_TRUE(list_folder(scratch / "nothing").error().is_not_found());

    auto names = list_folder_names(scratch.path()).value();
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::filesystem::path>{"file", "sub"}));
    EXPECT_TRUE(list_folder_names(scratch / "nothing").error().is_not_found());
    EXPECT_EQ(list_folder_names(scratch / "file").error().code, list_folder(scratch / "file").error().code);
}

TEST_F(FileSystem, RenamesOverFiles) {
    ASSERT_TRUE(write_file(scratch / "a", "a").has_value());
    ASSERT_TRUE(write_file(scratch / "b", "b").has_value());
    ASSERT_TRUE(os::rename(scratch / "a", scratch / "b").has_value());
    EXPECT_EQ(read_file(scratch / "b").value(), "a");
    EXPECT_FALSE(os::exists(scratch / "a"));

    ASSERT_TRUE(create_folders(scratch / "from" / "inner").has_value());
    ASSERT_TRUE(os::rename(scratch / "from", scratch / "to").has_value());
    EXPECT_TRUE(os::exists(scratch / "to" / "inner"));
    EXPECT_TRUE(os::rename(scratch / "from", scratch / "again").error().is_not_found());
}

TEST_F(FileSystem, RemovesTreesWithoutFollowingLinks) {
    const auto outside = scratch / "outside";
    ASSERT_TRUE(create_folders(outside).has_value());
    ASSERT_TRUE(write_file(outside / "keep", "k").has_value());

    const auto tree = scratch / "tree";
    std::filesystem::path deep = tree;
    for (int level = 0; level < 40; ++level) {
        deep /= "level";
    }
    ASSERT_TRUE(create_folders(deep).has_value());
    ASSERT_TRUE(write_file(deep / "leaf", "x").has_value());
    ASSERT_TRUE(write_file(tree / "top", "y").has_value());
    const bool linked = make_folder_link(outside, tree / "link");

    ASSERT_TRUE(remove_tree(tree).has_value());
    EXPECT_FALSE(os::exists(tree));
    EXPECT_EQ(read_file(outside / "keep").value(), "k");

    if (linked && make_folder_link(outside, scratch / "top-link")) {
        ASSERT_TRUE(remove_tree(scratch / "top-link").has_value());
        EXPECT_FALSE(link_info(scratch / "top-link").has_value());
        EXPECT_TRUE(os::exists(outside / "keep"));
    }

    EXPECT_TRUE(remove_tree(scratch / "missing").error().is_not_found());
    EXPECT_EQ(remove_tree(outside / "keep").error().code, win_error::directory);
    if (!linked) {
        GTEST_SKIP() << "this user cannot make folder links here";
    }
}

}  // namespace
}  // namespace zorvi::os
