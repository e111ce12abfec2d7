#include "launcher/bundled_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <zip.h>

#include "os/file_system.h"
#include "os/path_text.h"
#include "os/process.h"
#include "os/scratch_folder_test.h"

namespace zorvi::launcher {
namespace {

namespace fs = std::filesystem;

class BundledInstall : public ::testing::Test {
  protected:
    BundledInstall() {
        paths_.stage_two_root = scratch_ / "stage2";
        paths_.bundled_folder = scratch_ / "bundled";
        EXPECT_TRUE(os::create_folders(paths_.stage_two_root));
        EXPECT_TRUE(os::create_folders(paths_.bundled_folder));
    }

    // A bundle of version 2.0.0 whose archive holds `files`.
    void bundle(const std::map<std::string, std::string>& files) {
        ASSERT_TRUE(os::write_file(paths_.bundled_folder / "latest.yml", "version: 2.0.0\npath: app.zip\n"));
        int error = 0;
        zip_t* archive = zip_open(os::path_to_utf8(paths_.bundled_folder / "app.zip").c_str(),
                                  ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(archive, nullptr);
        for (const auto& [name, content] : files) {
            // `files` outlives the archive, so the entries read it in place.
            zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
            ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    void put(const fs::path& file, std::string_view bytes) {
        ASSERT_TRUE(os::create_folders(file.parent_path()));
        ASSERT_TRUE(os::write_file(file, bytes));
    }
    [[nodiscard]] fs::path target() const { return paths_.stage_two_root / "2.0.0"; }

    os::ScratchFolder scratch_;
    LauncherPaths paths_;
};

TEST_F(BundledInstall, AnArchiveWithoutTheProgramLeavesTheInstalledFolderAlone) {
    put(target() / "Zorvi.exe", "installed program");
    put(target() / "resources.dat", "installed data");
    bundle({{"resources.dat", "new data"}});
    const auto installed = install_bundled_stage_two(paths_);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("Bundled stage-two executable was not found at "))
        << installed.error();
    EXPECT_EQ(os::read_file(target() / "Zorvi.exe").value(), "installed program");
    EXPECT_EQ(os::read_file(target() / "resources.dat").value(), "installed data");
}

TEST_F(BundledInstall, AVersionWhoseProgramCannotBeDeletedStaysWhole) {
    // A program that cannot be deleted (on Windows: because it runs); a non-empty folder in its place
    // refuses deletion on every system.
    ASSERT_TRUE(os::create_folders(target() / "Zorvi.exe" / "held"));
    put(target() / "resources.dat", "installed data");
    bundle({{"Zorvi.exe", "new program"}, {"resources.dat", "new data"}});
    EXPECT_FALSE(install_bundled_stage_two(paths_));
    EXPECT_EQ(os::read_file(target() / "resources.dat").value(), "installed data");
    const auto left = os::list_folder(paths_.stage_two_root);
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u) << "no extraction folder stays behind";
    EXPECT_EQ((*left)[0].name, "2.0.0");
}

TEST_F(BundledInstall, RemovesExtractionsOfEndedLaunchersOnly) {
    const std::string own = std::to_string(os::current_process_id());
    for (const char* name :
         {"1.0.0.extracting-4000000000", "1.0.0.extracting-4294967295", "1.0.0.extracting-99999999999"})
        put(paths_.stage_two_root / name / "Zorvi.exe", "half");
    put(paths_.stage_two_root / ("1.5.0.extracting-" + own) / "Zorvi.exe", "in progress");
    put(paths_.stage_two_root / "1.0.0.extracting-12a" / "Zorvi.exe", "not an extraction");
    bundle({{"Zorvi.exe", "new program"}});

    const auto installed = install_bundled_stage_two(paths_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(os::read_file(target() / "Zorvi.exe").value(), "new program");
    std::vector<std::string> names;
    const auto listed = os::list_folder(paths_.stage_two_root);
    ASSERT_TRUE(listed);
    for (const auto& entry : *listed)
        names.push_back(os::path_to_utf8(entry.name));
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"1.0.0.extracting-12a", "1.5.0.extracting-" + own, "2.0.0"}));
}

}  // namespace
}  // namespace zorvi::launcher
