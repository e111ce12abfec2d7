/*
 * Writes the per-user registry entries through which Windows knows the program and starts its
 * launcher. Both functions build their key paths below the given software key and write each value
 * as a string, dropping the results. They share no state and can be called in either order or
 * repeatedly, since a later call writes the same values again.
 */
#include "shell/windows_registration.h"

#include "os/app_identity.h"
#include "os/path_text.h"
#include "os/registry.h"

namespace zorvi::shell {
namespace {

using os::RegistryKey;
using os::RegistryRoot;

void set_text(RegistryKey& key, std::string_view name, std::string_view text) {
    (void)key.set_value(name, os::registry_type::string, os::registry_string_data(text));
}

std::string below(std::string_view software, std::string_view subkey) {
    return std::string(software) + "\\" + std::string(subkey);
}

}  // namespace

void register_application_identity(const std::filesystem::path& icon, std::string_view software) {
    (void)os::set_application_identity("Zorvi");
    if (auto key = RegistryKey::create(RegistryRoot::current_user,
                                       below(software, "Classes\\AppUserModelId\\Zorvi"))) {
        set_text(*key, "DisplayName", "Zorvi");
        set_text(*key, "IconUri", os::path_to_utf8(icon));
    }
}

void register_url_scheme_and_autostart(std::string_view launcher_path, std::string_view software) {
    // The quotes keep a path with spaces in one piece: C:\Program Files\a.exe would otherwise be
    // split at the space.
    const std::string quoted = "\"" + std::string(launcher_path) + "\"";
    if (auto scheme = RegistryKey::create(RegistryRoot::current_user, below(software, "Classes\\zorvi"))) {
        set_text(*scheme, "", "URL:zorvi");
        // Windows takes a class key for a link scheme because this value exists; its text stays
        // empty.
        set_text(*scheme, "URL Protocol", "");
        if (auto command = RegistryKey::create(RegistryRoot::current_user,
                                               below(software, "Classes\\zorvi\\shell\\open\\command"))) {
            // Windows puts the clicked link in place of %1, and the quotes pass it as one
            // argument.
            set_text(*command, "", quoted + " \"%1\"");
        }
    }
    if (auto run = RegistryKey::open(RegistryRoot::current_user,
                                     below(software, "Microsoft\\Windows\\CurrentVersion\\Run"),
                                     os::RegistryAccess::all)) {
        (void)run->delete_value("electron.app.Zorvi");
        set_text(*run, "Zorvi", quoted);
    }
}

}  // namespace zorvi::shell
