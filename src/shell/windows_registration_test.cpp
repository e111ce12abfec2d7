/*
 * Runs the registration functions against a scratch key in the real registry of the current user
 * and reads the written values back. The fixture makes the key before each test and deletes its
 * whole tree afterwards, so no test sees the entries of another. Passing that key as the software
 * argument keeps the user's own link scheme and sign-in entries untouched.
 */
#include "shell/windows_registration.h"

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "os/registry.h"

namespace zorvi::shell {
namespace {

using os::RegistryKey;
using os::RegistryRoot;

// A "Software" key of the test's own under the current user, removed afterwards.
class WindowsRegistrationTest : public ::testing::Test {
  protected:
    static constexpr std::string_view software = "Software\\ZorviRegistrationTest";

    void SetUp() override {
        if (!RegistryKey::create(RegistryRoot::current_user, software))
            GTEST_SKIP() << "this system has no registry";
    }
    void TearDown() override {
        // The tree is deleted by name from its parent, so the key opened here is "Software" and
        // not the test's own.
        if (auto user = RegistryKey::open(RegistryRoot::current_user, "Software", os::RegistryAccess::all))
            (void)user->delete_tree("ZorviRegistrationTest");
    }

    // Gives nullopt when the key or value is missing or has another type, and an empty string for
    // a value that exists without text. The tests rely on that difference.
    static std::optional<std::string> text(std::string_view subkey, std::string_view name) {
        auto key =
            RegistryKey::open(RegistryRoot::current_user, std::string(software) + "\\" + std::string(subkey),
                              os::RegistryAccess::read);
        if (!key)
            return std::nullopt;
        auto value = key->value(name);
        if (!value || value->type != os::registry_type::string)
            return std::nullopt;
        std::u16string units = os::registry_utf16(value->data);
        // Registry strings may be stored with their terminating null, which would make the
        // comparisons with plain literals fail.
        while (!units.empty() && units.back() == u'\0')
            units.pop_back();
        return unicode::utf16_to_utf8(units);
    }
};

TEST_F(WindowsRegistrationTest, TheSchemeAndTheRunValueNameTheLauncherWhole) {
    // The Run key has to exist beforehand, because the function under test only opens it.
    ASSERT_TRUE(RegistryKey::create(RegistryRoot::current_user,
                                    std::string(software) + "\\Microsoft\\Windows\\CurrentVersion\\Run"));
    {
        auto run = RegistryKey::open(RegistryRoot::current_user,
                                     std::string(software) + "\\Microsoft\\Windows\\CurrentVersion\\Run",
                                     os::RegistryAccess::all);
        ASSERT_TRUE(run);
        // Stands for the entry of an earlier installation, which the call must remove.
        ASSERT_TRUE(run->set_value("electron.app.Zorvi", os::registry_type::string,
                                   os::registry_string_data("old.exe")));
    }
    register_url_scheme_and_autostart("C:\\Program Files\\Zorvi\\zorvi-launcher.exe", software);

    EXPECT_EQ(text("Classes\\zorvi", ""), "URL:zorvi");
    // An empty string here proves that the value was written; a missing one would read as nullopt.
    EXPECT_EQ(text("Classes\\zorvi", "URL Protocol"), "");
    EXPECT_EQ(text("Classes\\zorvi\\shell\\open\\command", ""),
              "\"C:\\Program Files\\Zorvi\\zorvi-launcher.exe\" \"%1\"");
    EXPECT_EQ(text("Microsoft\\Windows\\CurrentVersion\\Run", "Zorvi"),
              "\"C:\\Program Files\\Zorvi\\zorvi-launcher.exe\"");
    EXPECT_EQ(text("Microsoft\\Windows\\CurrentVersion\\Run", "electron.app.Zorvi"), std::nullopt);
}

TEST_F(WindowsRegistrationTest, AMissingRunKeyIsNotMadeButTheSchemeStillIs) {
    register_url_scheme_and_autostart("C:\\Zorvi\\zorvi-launcher.exe", software);
    EXPECT_EQ(text("Classes\\zorvi", ""), "URL:zorvi");
    // Opening is the check itself: it would succeed if the call had created the key.
    EXPECT_FALSE(RegistryKey::open(RegistryRoot::current_user,
                                   std::string(software) + "\\Microsoft\\Windows\\CurrentVersion\\Run",
                                   os::RegistryAccess::read));
}

TEST_F(WindowsRegistrationTest, TheApplicationIdentityHasItsNameAndIcon) {
    register_application_identity("C:\\Zorvi\\resources\\assets\\app-icon.png", software);
    EXPECT_EQ(text("Classes\\AppUserModelId\\Zorvi", "DisplayName"), "Zorvi");
    EXPECT_EQ(text("Classes\\AppUserModelId\\Zorvi", "IconUri"),
              "C:\\Zorvi\\resources\\assets\\app-icon.png");
}

}  // namespace
}  // namespace zorvi::shell
