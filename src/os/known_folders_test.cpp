#include "os/known_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "os/file_system.h"
#include "os/registry.h"
#include "os/user_messages.h"

namespace zorvi::os {
namespace {

bool is_folder(const Result<std::filesystem::path, Error>& folder) {
    if (!folder) {
        return false;
    }
    const auto info = file_info(*folder);
    return info && info->kind == FileKind::folder;
}

TEST(KnownFolders, NameFoldersThatExist) {
    EXPECT_TRUE(is_folder(temp_folder()));
    EXPECT_TRUE(is_folder(current_folder()));
    EXPECT_TRUE(is_folder(user_profile_folder()));
    const auto self = executable_path();
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->is_absolute());
    EXPECT_EQ(file_info(*self).value().kind, FileKind::file);
    const std::string temp = temp_folder().value().native().empty() ? "" : "x";
    EXPECT_FALSE(temp.empty());
}

// Windows has these folders; Linux reports them unavailable, never as an empty success.
TEST(KnownFolders, SystemFoldersExistOrAreUnavailable) {
    for (const auto& folder : {system_folder(), windows_folder(), known_folder(KnownFolder::documents)}) {
        if (folder) {
            EXPECT_TRUE(is_folder(folder));
        } else {
            EXPECT_TRUE(folder.error().is_unavailable()) << folder.error().message;
        }
    }
    if (const auto system = system_folder()) {
        EXPECT_TRUE(os::exists(*system / "taskkill.exe"));
    }
}

TEST(Registry, StoresReadsAndDeletesOrIsUnavailable) {
    const std::string test_key = "Software\\ZorviOsTest";
    auto key = RegistryKey::create(RegistryRoot::current_user, test_key + "\\Inner");
    if (!key) {
        EXPECT_TRUE(key.error().is_unavailable()) << key.error().message;
        EXPECT_FALSE(system_folder().has_value());
        const auto opened = RegistryKey::open(RegistryRoot::current_user, "Software", RegistryAccess::read);
        EXPECT_TRUE(opened.error().is_unavailable());
        return;
    }
    ASSERT_TRUE(key->set_value("InstallLocation", registry_type::string, registry_string_data("C:\\Zörvi\\"))
                    .has_value());
    ASSERT_TRUE(key->set_value("Count", registry_type::dword, {7, 0, 0, 0}).has_value());

    const auto read = key->value("InstallLocation");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->type, registry_type::string);
    EXPECT_EQ(registry_utf16(read->data), std::u16string(u"C:\\Zörvi\\") + u'\0');
    EXPECT_TRUE(key->value("Missing").error().is_not_found());

    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        auto value = key->value_at(index);
        ASSERT_TRUE(value.has_value());
        if (!*value) {
            break;
        }
        names.push_back((*value)->name.value_or("?"));
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Count", "InstallLocation"}));

    ASSERT_TRUE(key->delete_value("Count").has_value());
    EXPECT_TRUE(key->value("Count").error().is_not_found());

    auto software = RegistryKey::open(RegistryRoot::current_user, "Software", RegistryAccess::all);
    ASSERT_TRUE(software.has_value());
    ASSERT_TRUE(software->delete_tree("ZorviOsTest").has_value());
    EXPECT_TRUE(
        RegistryKey::open(RegistryRoot::current_user, test_key, RegistryAccess::read).error().is_not_found());
}

TEST(UserMessages, WritesToStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write_standard_error("[test] line\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test] line\n");
}

}  // namespace
}  // namespace zorvi::os
