/*
 * Removes an older per-user install, found through its registry key, and the data it left behind.
 * The folder named in the registry passes two guards before anything is deleted:
 * is_unsafe_legacy_folder judges the text, and judge_legacy_folder judges the folder the system
 * resolves it to. Run values and shortcuts go next, then the folder, and the registry keys last,
 * so a folder that is still in use is found again at the next start. The profile and the
 * machine-wide registration have their own entry points.
 */
#include "launcher/legacy_cleanup.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text_case.h"
#include "base/unicode.h"
#include "launcher/launcher_log.h"
#include "os/file_identity.h"
#include "os/file_system.h"
#include "os/known_folders.h"
#include "os/path_text.h"
#include "os/registry.h"
#include "release/data_paths.h"
#include "release/white_space.h"

namespace zorvi::launcher {

namespace {

constexpr std::string_view legacy_app_key = "Software\\5b2e9c41-7d3a-5f08-9e6b-2a4c8d1f0e73";
constexpr std::string_view legacy_uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\5b2e9c41-7d3a-5f08-9e6b-2a4c8d1f0e73";
constexpr std::string_view run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view active_setup_key = "SOFTWARE\\Microsoft\\Active Setup\\Installed Components";
constexpr std::string_view machine_registration = "{9d7c52e1-6b4a-4f3e-a1d9-07e5b6c2f814}";
// Serves twice: joined to the folder it is the text sought in Run values, and as a file it is the
// proof that a folder is the legacy program's.
constexpr std::string_view legacy_executable = "Zorvi.exe";
// A Run key holds a handful of values; the bound only keeps a failing enumeration from going on for ever.
constexpr std::uint32_t run_value_limit = 65536;

// The profile is cleared by these names and never as a whole folder, so whatever else lies in it
// stays.
constexpr std::array<std::string_view, 27> legacy_profile_entries = {
    "blob_storage",
    "Cache",
    "Code Cache",
    "Crashpad",
    "DawnCache",
    "DawnGraphiteCache",
    "DawnWebGPUCache",
    "Dictionaries",
    "DIPS",
    "GPUCache",
    "IndexedDB",
    "Local State",
    "Local Storage",
    "lockfile",
    "Network",
    "Network Persistent State",
    "Partitions",
    "Preferences",
    "Service Worker",
    "Session Storage",
    "Shared Dictionary",
    "SharedStorage",
    "shared_proto_db",
    "TransportSecurity",
    "Trust Tokens",
    "VideoDecodeStats",
    "WebStorage",
};

// Folders a legacy removal must never reach, named by the environment.
constexpr std::array<std::string_view, 11> protected_variables = {
    "USERPROFILE",        "APPDATA",
    "LOCALAPPDATA",       "TEMP",
    "ProgramData",        "ProgramFiles",
    "ProgramFiles(x86)",  "ProgramW6432",
    "CommonProgramFiles", "CommonProgramFiles(x86)",
    "CommonProgramW6432",
};

// A path cut into a lower-case device and lower-case segments, so that two paths are compared by
// whole folder names and not by characters.
struct FolderKey {
    std::string device;
    std::vector<std::string> segments;
};

FolderKey folder_key(std::string_view path, os::PathFlavour flavour) {
    os::PathComponents components = os::path_components(path, flavour);
    FolderKey key{text_case::to_lower(normalize_for_compare(components.device)), {}};
    for (const std::string& segment : components.segments) {
        key.segments.push_back(text_case::to_lower(segment));
    }
    return key;
}

// True also when both are the same folder. C:\Data\Logs is within C:\Data, but C:\Database is not,
// because whole segments are compared. The size check must come before std::equal, which reads as
// many inner segments as the outer path has.
bool is_within(const FolderKey& inner, const FolderKey& outer) {
    return inner.device == outer.device && inner.segments.size() >= outer.segments.size() &&
           std::equal(outer.segments.begin(), outer.segments.end(), inner.segments.begin());
}

// Text made only of separators becomes empty.
std::string strip_trailing_separators(std::string text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.pop_back();
    }
    return text;
}

std::string join_windows(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') {
        joined += '\\';
    }
    joined += name;
    return joined;
}

// Collects the folders that must survive: the launcher's own, the data root, the Windows, desktop
// and documents folders, and those the environment names. A folder that cannot be determined is
// left out, but the launcher's own may be an empty string, so users of the list skip empty
// entries.
std::vector<std::string> protected_folders(const os::EnvSnapshot& env, const LauncherPaths& paths) {
    std::vector<std::string> folders = {os::path_to_utf8(paths.launcher_folder),
                                        os::path_to_utf8(paths.data_root)};
    for (auto folder : {os::windows_folder(), os::known_folder(os::KnownFolder::desktop),
                        os::known_folder(os::KnownFolder::documents)}) {
        if (folder) {
            folders.push_back(os::path_to_utf8(*folder));
        }
    }
    for (std::string_view name : protected_variables) {
        if (auto value = release::env_value(env, name)) {
            folders.push_back(*value);
        }
    }
    return folders;
}

// Accepts either slash in either place, so a mixed start such as \/ counts as well.
bool starts_with_two_separators(std::string_view text) {
    return text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/');
}

// The folder the system itself resolves the registry's text to, judged by identity rather than by
// spelling: Windows drops a trailing full stop, follows short names and junctions, and so reaches a
// protected folder through texts that the textual guard never sees.
enum class LegacyFolderVerdict { absent, removable, refused };

// Starts out as refused, so each `return {}` below keeps the folder. The resolved path is filled
// in only for a removable one.
struct LegacyFolder {
    LegacyFolderVerdict verdict = LegacyFolderVerdict::refused;
    std::filesystem::path resolved;
};

// A protected folder and every folder above it, as spelled and as the system resolves it: removing any
// of them would take the protected folder with it.
std::vector<os::FileIdentity> identities_at_and_above(const std::string& folder) {
    // Two walks are needed: when a junction lies on the way, the parents of the spelled path and
    // those of the resolved path are different folders.
    std::vector<std::filesystem::path> starts = {os::path_from_utf8(folder)};
    if (auto resolved = os::file_identity(starts.front())) {
        starts.push_back(resolved->final_path);
    }
    std::vector<os::FileIdentity> identities;
    for (std::filesystem::path path : starts) {
        while (true) {
            // A level that cannot be identified is left out, and the walk goes on to its parent.
            if (auto identity = os::file_identity(path)) {
                identities.push_back(std::move(*identity));
            }
            // Stops after the root has been recorded: C:\A\B gives C:\A\B, C:\A and C:\. The
            // parent of a root is the root itself, so without this check the loop would not end.
            if (!path.has_relative_path()) {
                break;
            }
            path = path.parent_path();
        }
    }
    return identities;
}

LegacyFolder judge_legacy_folder(const std::string& folder, const std::vector<std::string>& protected_list) {
    auto identity = os::file_identity(os::path_from_utf8(folder));
    if (!identity) {
        // Only a folder that is truly not there counts as absent, which still lets its registry
        // entries be removed. After any other error the folder cannot be judged, so it is refused.
        return {identity.error().is_not_found() ? LegacyFolderVerdict::absent : LegacyFolderVerdict::refused,
                {}};
    }
    // Keeps the spelled paths and adds the resolved ones, so the textual check below covers both.
    std::vector<std::string> resolved_protected = protected_list;
    for (const std::string& other : protected_list) {
        if (other.empty()) {
            continue;
        }
        if (auto resolved = os::file_identity(os::path_from_utf8(other))) {
            resolved_protected.push_back(os::path_to_utf8(resolved->final_path));
        }
        for (const os::FileIdentity& above : identities_at_and_above(other)) {
            // Compares file identity, so a legacy folder that is a protected folder or lies above
            // one is refused however it is spelled.
            if (above.same_file(*identity)) {
                return {};
            }
        }
    }
    const std::string final_text = os::path_to_utf8(identity->final_path);
    // The textual guard has seen only the registry's spelling. It runs again on the resolved path,
    // because a link can lead somewhere that spelling did not show.
    if (starts_with_two_separators(final_text) || is_unsafe_legacy_folder(final_text, resolved_protected)) {
        return {};
    }
    // Only a folder that holds the legacy program is the legacy program folder.
    auto program = os::link_info(identity->final_path / std::string(legacy_executable));
    // A folder or a link of that name is not enough; it must be a real file.
    if (!program || program->kind != os::FileKind::file || program->is_link) {
        return {};
    }
    // Returns the resolved path, so that the caller removes the folder judged here and does not
    // resolve the registry's text a second time.
    return {LegacyFolderVerdict::removable, identity->final_path};
}

// The needle must already be lower case, since only the stored text is lowered here. A match
// anywhere is enough, because a Run command may put quotes around the path and arguments after it.
void delete_matching_run_values(std::string_view needle) {
    auto key = os::RegistryKey::open(os::RegistryRoot::current_user, run_key, os::RegistryAccess::all);
    if (!key) {
        return;
    }
    // Names are collected first and deleted afterwards: deleting during the enumeration would move
    // later values to lower indexes, and the loop would miss some.
    std::vector<std::string> matching;
    for (std::uint32_t index = 0; index < run_value_limit; ++index) {
        auto value = key->value_at(index);
        // A failed read skips one index, whereas a successful read without a value marks the end
        // of the list.
        if (!value) {
            continue;
        }
        if (!value->has_value()) {
            break;
        }
        const os::RegistryValue& entry = **value;
        auto text = registry_data_text(entry.type, entry.data);
        if (entry.name && text && text_case::to_lower(*text).find(needle) != std::string::npos) {
            matching.push_back(*entry.name);
        }
    }
    for (const std::string& name : matching) {
        (void)key->delete_value(name);
    }
}

void delete_matching_shortcuts(const os::EnvSnapshot& env, std::string_view needle,
                               std::string_view launcher_needle) {
    std::vector<std::filesystem::path> shortcuts;
    if (auto appdata = release::env_value(env, "APPDATA")) {
        shortcuts.push_back(os::path_from_utf8(*appdata) / "Microsoft" / "Windows" / "Start Menu" /
                            "Programs" / "Zorvi.lnk");
    }
    if (auto profile = release::env_value(env, "USERPROFILE")) {
        shortcuts.push_back(os::path_from_utf8(*profile) / "Desktop" / "Zorvi.lnk");
    }
    for (const auto& shortcut : shortcuts) {
        auto bytes = os::read_file(shortcut, 1 << 20);
        if (!bytes) {
            continue;
        }
        std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                           bytes->size());
        // Keeps shortcuts to the running launcher. With the old program in C:\Apps\Zorvi and this
        // one in C:\Apps\Zorvi Desktop, the old path is also found in the new shortcut, and only
        // this check spares it. An empty launcher needle would be found in every shortcut, hence
        // the test for it.
        bool ours = !launcher_needle.empty() && shortcut_mentions(data, launcher_needle);
        if (shortcut_mentions(data, needle) && !ours) {
            (void)os::remove_file(shortcut);
        }
    }
}

bool remove_legacy_item(int& count, const std::filesystem::path& path) {
    auto info = os::link_info(path);
    if (!info) {
        return false;
    }
    // A link to a folder is removed as a single entry and not as a tree, so that what it points to
    // stays.
    bool removed = info->kind == os::FileKind::folder && !info->is_link ? os::remove_tree(path).has_value()
                                                                        : os::remove_file(path).has_value();
    if (removed) {
        ++count;
    }
    return removed;
}

}  // namespace

std::string_view legacy_cleanup_name(LegacyCleanup result) {
    switch (result) {
        case LegacyCleanup::removed:
            return "Removed";
        case LegacyCleanup::in_use:
            return "InUse";
        case LegacyCleanup::none:
            break;
    }
    return "None";
}

// Brings spellings of one path to the same text: "C:/Apps/Zorvi/" becomes "c:\apps\zorvi". Invalid
// UTF-8 is repaired first, and a drive root loses its separator, so "C:\" becomes "c:".
std::string normalize_for_compare(std::string_view path) {
    std::string text = unicode::to_valid_utf8(path);
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (!text.empty() && text.back() == '\\') {
        text.pop_back();
    }
    return text_case::to_lower(text);
}

// Reads little-endian pairs from the offset on: the bytes 5A 00 give U+005A, the letter Z. A
// single byte left at the end is ignored. The condition is written as i + 1 < size because size -
// 1 would wrap for empty input.
std::string decode_shortcut_utf16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::u16string units;
    for (std::size_t i = offset; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return unicode::utf16_to_utf8(units);
}

// Searches the raw bytes without parsing the shortcut format. Paths in it may be stored as single
// bytes or as UTF-16, and UTF-16 text may begin at an even or an odd offset, so three readings are
// tried. The needle must be lower case.
bool shortcut_mentions(std::span<const std::uint8_t> bytes, std::string_view needle) {
    std::string latin1;
    for (std::uint8_t byte : bytes) {
        unicode::append_utf8(latin1, byte);
    }
    for (const std::string& text :
         {latin1, decode_shortcut_utf16(bytes, 0), decode_shortcut_utf16(bytes, 1)}) {
        if (text_case::to_lower(text).find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Refuses a folder that equals or contains a protected one, but accepts one below it, where
// programs do live. With C:\Data\Local protected, C:\Data is refused and C:\Data\Local\Zorvi
// passes. The flavour selects the path rules, so Windows paths can be judged on another system
// too.
bool is_unsafe_legacy_folder(std::string_view folder, const std::vector<std::string>& protected_list,
                             os::PathFlavour flavour) {
    // A device path (\\?\, \\.\) escapes the system's own path rules, and a share, even one of this machine
    // (\\localhost\C$), is another spelling of a drive: neither is where an installer puts a program.
    if (flavour == os::PathFlavour::windows && starts_with_two_separators(folder)) {
        return true;
    }
    os::PathComponents components = os::path_components(folder, flavour);
    // On Windows a rooted path without a drive or share still depends on the current drive.
    bool fully_absolute =
        components.absolute && (flavour == os::PathFlavour::posix || components.device.size() > 1);
    // No segments means a bare root such as C:\, which is refused even if the protected list is
    // empty.
    if (!fully_absolute || components.segments.empty()) {
        return true;
    }
    FolderKey legacy = folder_key(folder, flavour);
    for (const std::string& other : protected_list) {
        if (other.empty()) {
            continue;
        }
        // The order of the arguments carries the rule: the protected folder must not lie within
        // the legacy one.
        if (is_within(folder_key(other, flavour), legacy)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> registry_data_text(std::uint32_t type, const std::vector<std::uint8_t>& data) {
    switch (type) {
        case os::registry_type::string:
        case os::registry_type::expandable_string:
        case os::registry_type::multi_string: {
            std::u16string units = os::registry_utf16(data);
            // Stored strings may end in one or more terminators, which would otherwise stay in the
            // text and spoil comparisons and joined paths.
            while (!units.empty() && units.back() == u'\0') {
                units.pop_back();
            }
            std::string text = unicode::utf16_to_utf8(units);
            // The terminators between the parts are still there and become line breaks: "a\0b\0\0"
            // is read as "a\nb".
            if (type == os::registry_type::multi_string) {
                std::replace(text.begin(), text.end(), '\0', '\n');
            }
            return text;
        }
        case os::registry_type::dword:
            // A number of the wrong length yields no text. The bytes are little-endian: 01 02 00
            // 00 is 1 + 2 * 256, so the text is "513".
            if (data.size() == 4) {
                return std::to_string(std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                      std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24);
            }
            return std::nullopt;
        case os::registry_type::qword:
            if (data.size() == 8) {
                std::uint64_t value = 0;
                // Goes from the highest byte down, so that each shift makes room for the next
                // lower one; the byte at index 0 ends up lowest.
                for (int i = 7; i >= 0; --i) {
                    value = value << 8 | data[static_cast<std::size_t>(i)];
                }
                return std::to_string(value);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Returns none, with nothing changed, for a missing key, an unusable location or a refused folder.
// A folder that is merely absent goes on, so that the entries pointing to it are still cleared.
LegacyCleanup clean_up_legacy_install(const os::EnvSnapshot& env, const LauncherPaths& paths) {
    std::string folder;
    {
        // The key lives only in this block, so it has gone out of scope before its tree is deleted
        // at the end.
        auto key =
            os::RegistryKey::open(os::RegistryRoot::current_user, legacy_app_key, os::RegistryAccess::read);
        if (!key) {
            return LegacyCleanup::none;
        }
        auto value = key->value("InstallLocation");
        if (!value) {
            return LegacyCleanup::none;
        }
        auto text = registry_data_text(value->type, value->data);
        // registry_data_text turns numbers into text as well, and a number is not a folder, so
        // those types are ruled out here.
        if (!text || value->type == os::registry_type::dword || value->type == os::registry_type::qword) {
            return LegacyCleanup::none;
        }
        folder = *text;
    }
    // If the old entry names the folder this launcher runs from, there is nothing to remove but
    // the launcher itself. Both sides are normalised, so case, slash direction and a trailing
    // separator make no difference.
    if (release::trim_white_space(folder).empty() ||
        normalize_for_compare(folder) == normalize_for_compare(os::path_to_utf8(paths.launcher_folder))) {
        return LegacyCleanup::none;
    }
    const std::vector<std::string> keep = protected_folders(env, paths);
    if (is_unsafe_legacy_folder(folder, keep)) {
        return LegacyCleanup::none;
    }
    // Judged before anything is removed, so that a refused folder also keeps its Run value and shortcuts.
    const LegacyFolder legacy = judge_legacy_folder(folder, keep);
    if (legacy.verdict == LegacyFolderVerdict::refused) {
        return LegacyCleanup::none;
    }
    // These searches use the registry's own spelling and not the resolved path, as the entries
    // were written with that text. "C:\Apps\Zorvi\" gives "c:\apps\zorvi\zorvi.exe" for the Run
    // values and "c:\apps\zorvi" for the shortcuts.
    delete_matching_run_values(text_case::to_lower(join_windows(folder, legacy_executable)));
    delete_matching_shortcuts(env, text_case::to_lower(strip_trailing_separators(folder)),
                              normalize_for_compare(os::path_to_utf8(paths.launcher_folder)));
    if (legacy.verdict == LegacyFolderVerdict::removable) {
        // A reported failure matters only if the folder is still there. Returning here leaves the
        // registry keys in place, so the next start reads the same location again.
        if (auto removed = os::remove_tree(legacy.resolved); !removed && os::exists(legacy.resolved)) {
            return LegacyCleanup::in_use;
        }
    }
    // The empty name opens the current user's root, because both trees are deleted by their paths
    // below it.
    if (auto user = os::RegistryKey::open(os::RegistryRoot::current_user, "", os::RegistryAccess::all)) {
        (void)user->delete_tree(legacy_app_key);
        (void)user->delete_tree(legacy_uninstall_key);
    }
    return LegacyCleanup::removed;
}

void clean_up_legacy_profile(const os::EnvSnapshot& env, LauncherLog& log) {
    int count = 0;
    if (auto appdata = release::env_value(env, "APPDATA")) {
        const std::filesystem::path profile = os::path_from_utf8(*appdata) / "Zorvi";
        const std::filesystem::path lockfile = profile / "lockfile";
        // The attempt to delete the lock file is the test: a file that exists but cannot be
        // deleted is taken as held by a running app, and the profile is then left as it is.
        bool running = os::exists(lockfile) && !os::remove_file(lockfile);
        if (!running) {
            for (std::string_view entry : legacy_profile_entries) {
                remove_legacy_item(count, profile / os::path_from_utf8(entry));
            }
        }
    }
    // The updater and scanner folders lie outside the profile, so they are removed whatever the
    // lock file showed.
    if (auto local = release::env_value(env, "LOCALAPPDATA")) {
        remove_legacy_item(count, os::path_from_utf8(*local) / "zorvi-updater");
        remove_legacy_item(count, os::path_from_utf8(*local) / "Zorvi Updater");
    }
    if (auto temp = release::env_value(env, "TEMP")) {
        remove_legacy_item(count, os::path_from_utf8(*temp) / "zorvi-scanner-data");
    }
    if (count > 0) {
        log.write(fmt::format("Removed {} items the legacy app left.", count));
    }
}

void remove_legacy_machine_install() {
    // Windows keeps separate 64-bit and 32-bit views of this part of the registry, so the
    // registration may be in either. A view whose key cannot be opened with full access is
    // skipped.
    for (os::RegistryView view : {os::RegistryView::bits64, os::RegistryView::bits32}) {
        auto key = os::RegistryKey::open(os::RegistryRoot::local_machine, active_setup_key,
                                         os::RegistryAccess::all, view);
        if (key) {
            (void)key->delete_tree(machine_registration);
        }
    }
}

}  // namespace zorvi::launcher
