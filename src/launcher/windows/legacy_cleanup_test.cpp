// The legacy clean-up against the real registry and file system: a folder named in "InstallLocation" is
// judged by where Windows resolves it, so that no spelling of a user's own folder can have it removed.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/legacy_cleanup.h"
#include "os/file_identity.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "os/registry.h"
#include "os/scratch_folder_test.h"

namespace zorvi::launcher {
namespace {

constexpr std::string_view app_key = "Software\\5b2e9c41-7d3a-5f08-9e6b-2a4c8d1f0e73";

void name_in_registry(const std::string& folder) {
    auto key = os::RegistryKey::create(os::RegistryRoot::current_user, app_key);
    ASSERT_TRUE(key);
    ASSERT_TRUE(
        key->set_value("InstallLocation", os::registry_type::string, os::registry_string_data(folder)));
}

bool legacy_key_exists() {
    return os::RegistryKey::open(os::RegistryRoot::current_user, app_key, os::RegistryAccess::read)
        .has_value();
}

std::optional<std::string> short_name(const std::filesystem::path& path) {
    std::wstring buffer(MAX_PATH * 4, L'\0');
    DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(length);
    if (std::filesystem::path(buffer) == path) {
        return std::nullopt;
    }
    return os::path_to_utf8(std::filesystem::path(buffer));
}

// A mount-point junction at `link` to the folder `target`, as "C:\Documents and Settings" is to "C:\Users".
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        return false;
    }
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target.wstring();
    const std::wstring print = target.wstring();
    // The mount-point reparse buffer: tag, data length, reserved, then the two names' offsets and lengths
    // in bytes and the names themselves, each followed by a NUL.
    std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t));
    auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<WORD>(value);
        std::memcpy(buffer.data() + at, &v, sizeof v);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    auto reached = os::file_identity(link);
    auto real = os::file_identity(target);
    return made && reached && real && reached->same_file(*real);
}

// The host's name for a path under Wine; none elsewhere.
std::optional<std::wstring> host_path(const std::filesystem::path& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
    if (name == nullptr) {
        return std::nullopt;
    }
    std::wstring text = std::filesystem::path(name).wstring();
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Starts a program of the host under Wine. It is no Windows process that could be waited for: the caller
// watches for what it does.
bool start_host_program(const wchar_t* program, const std::wstring& arguments) {
    std::wstring command = std::wstring(program) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

template <typename Done>
bool wait_until(Done done) {
    for (int tries = 0; tries < 100; ++tries) {
        if (done()) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

// Wine makes no reparse points; there a link of the host's file system stands in for a junction, and
// looks to a Windows program like a plain folder, as a junction does to most.
bool make_host_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto host_target = host_path(target);
    auto host_folder = host_path(link.parent_path());
    if (!host_target || !host_folder ||
        !start_host_program(L"Z:\\bin\\ln", L"-s \"" + *host_target + L"\" \"" + *host_folder + L"/" +
                                                link.filename().wstring() + L"\"")) {
        return false;
    }
    return wait_until([&] {
        auto reached = os::file_identity(link);
        auto real = os::file_identity(target);
        return reached && real && reached->same_file(*real);
    });
}

// The scratch folder's removal would follow the host's link, which Wine cannot delete.
void remove_host_link(const std::filesystem::path& link) {
    if (auto host_link = host_path(link);
        host_link && start_host_program(L"Z:\\bin\\rm", L"\"" + *host_link + L"\"")) {
        (void)wait_until([&] { return !os::link_info(link); });
    }
}

class LegacyFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        profile_ = scratch_ / "Users" / "bob-of-the-practice";
        documents_ = profile_ / "Documents";
        make_profile();
        env_ = {{"USERPROFILE", os::path_to_utf8(profile_)},
                {"APPDATA", os::path_to_utf8(profile_ / "AppData" / "Roaming")},
                {"LOCALAPPDATA", os::path_to_utf8(profile_ / "AppData" / "Local")}};
        paths_.launcher_folder = scratch_ / "install";
        paths_.data_root = profile_ / "AppData" / "Local" / "Zorvi" / "Desktop";
        ASSERT_TRUE(os::create_folders(paths_.launcher_folder));
    }
    void TearDown() override {
        if (auto user = os::RegistryKey::open(os::RegistryRoot::current_user, "", os::RegistryAccess::all)) {
            (void)user->delete_tree(app_key);
        }
    }

    // A copy of the program kept in the profile: the folder holds the legacy program file, so only its
    // identity can tell that it is the user's own.
    void make_profile() const {
        ASSERT_TRUE(os::create_folders(documents_));
        ASSERT_TRUE(os::write_file(documents_ / "referral letter.txt", "for the patient"));
        ASSERT_TRUE(os::write_file(profile_ / "Zorvi.exe", "a copy"));
    }

    [[nodiscard]] std::string text(const std::filesystem::path& path) const { return os::path_to_utf8(path); }

    os::ScratchFolder scratch_;
    std::filesystem::path profile_;
    std::filesystem::path documents_;
    os::EnvSnapshot env_;
    LauncherPaths paths_;
};

TEST_F(LegacyFolders, NoSpellingOfAProtectedFolderIsRemoved) {
    const std::string profile = text(profile_);
    struct Case {
        std::string name;
        std::optional<std::string> folder;  // none: this system cannot spell it so
    };
    std::vector<Case> cases = {
        {"trailing full stop", profile + "."},
        {"trailing full stop on Documents", text(documents_) + "."},
        {"device prefix \\\\?\\", "\\\\?\\" + profile},
        {"device prefix \\\\.\\", "\\\\.\\" + profile},
        {"short name", short_name(profile_)},
    };
    if (profile.size() > 3 && profile[1] == ':') {
        cases.push_back(
            {"administrative share", std::string("\\\\localhost\\") + profile[0] + "$" + profile.substr(2)});
    }
    const std::filesystem::path junction = scratch_ / "Documents and Settings";
    bool host_link = false;
    cases.push_back({"junction", make_junction(junction, scratch_ / "Users") ||
                                         (RemoveDirectoryW(junction.c_str()) &&
                                          (host_link = make_host_link(junction, scratch_ / "Users")))
                                     ? std::optional(text(junction / profile_.filename()))
                                     : std::nullopt});
    for (const Case& c : cases) {
        if (!c.folder) {
            ADD_FAILURE() << c.name << ": this system could not make the spelling";
            continue;
        }
        make_profile();
        name_in_registry(*c.folder);
        EXPECT_EQ(clean_up_legacy_install(env_, paths_), LegacyCleanup::none) << c.name << ": " << *c.folder;
        EXPECT_TRUE(os::exists(documents_ / "referral letter.txt")) << c.name << ": " << *c.folder;
        EXPECT_TRUE(legacy_key_exists()) << c.name;
    }
    if (host_link) {
        remove_host_link(junction);
    }
}

TEST_F(LegacyFolders, OnlyAFolderHoldingTheLegacyProgramIsRemoved) {
    const std::filesystem::path legacy = scratch_ / "Programs" / "Zorvi";
    ASSERT_TRUE(os::create_folders(legacy / "resources"));
    ASSERT_TRUE(os::write_file(legacy / "resources" / "app.asar", "old"));

    name_in_registry(text(legacy));
    EXPECT_EQ(clean_up_legacy_install(env_, paths_), LegacyCleanup::none);
    EXPECT_TRUE(os::exists(legacy / "resources" / "app.asar"));

    ASSERT_TRUE(os::write_file(legacy / "Zorvi.exe", "old"));
    name_in_registry(text(legacy) + ".");
    EXPECT_EQ(clean_up_legacy_install(env_, paths_), LegacyCleanup::removed);
    EXPECT_FALSE(os::exists(legacy));
    EXPECT_FALSE(legacy_key_exists());

    // Already gone: the registration is still cleared.
    name_in_registry(text(legacy));
    EXPECT_EQ(clean_up_legacy_install(env_, paths_), LegacyCleanup::removed);
    EXPECT_FALSE(legacy_key_exists());
}

}  // namespace
}  // namespace zorvi::launcher
