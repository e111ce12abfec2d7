#include "launcher/arguments.h"

#include <gtest/gtest.h>

namespace zorvi::launcher {
namespace {

using Args = std::vector<std::string>;

TEST(Arguments, ForwardsEverythingButTheSwitches) {
    struct Case {
        Args arguments;
        Args forwarded;
    };
    const Case cases[] = {
        {{"launcher.exe"}, {}},
        {{"launcher.exe", "zorvi://open?id=1", "--mode", "preProd"},
         {"zorvi://open?id=1", "--mode", "preProd"}},
        {{"launcher.exe", "--mode", "--force-run", "preProd"}, {"--mode", "preProd"}},
        {{"launcher.exe", "--FORCE-RUN", "--updated=1", "", "x", "x"},
         {"--FORCE-RUN", "--updated=1", "", "x", "x"}},
        {{"launcher.exe", "--squirrel-firstrun", "--active-setup", "--disable-stage2-updates",
          "--enable-stage2-updates", "--updated"},
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filter_forwarded_args(trusted_arguments(c.arguments)), c.forwarded) << c.arguments.size();
    }
}

TEST(Arguments, NothingAfterALinkActsOrIsForwardedButItsMode) {
    struct Case {
        Args arguments;
        Args forwarded;
        std::optional<ActingSwitch> acting;
    };
    const Case cases[] = {
        {{"l.exe", "zorvi:open\"", "--uninstall-stage2", "--host", "evil"}, {"zorvi:open\""}, std::nullopt},
        {{"l.exe", "ZORVI:x", "--install-bundled-stage2", "--mode", "production"},
         {"ZORVI:x", "--mode", "production"},
         std::nullopt},
        {{"l.exe", "Zorvi:x", "--mode", "test", "--mode", "preProd", "zorvi:y"},
         {"Zorvi:x", "--mode", "preProd"},
         std::nullopt},
        {{"l.exe", "--uninstall-stage2", "zorvi:x", "--mode"},
         {"zorvi:x"},
         ActingSwitch::uninstall_stage_two},
        {{"l.exe", "zorvi", "--uninstall-stage2"}, {"zorvi"}, ActingSwitch::uninstall_stage_two},
    };
    for (const Case& c : cases) {
        Args trusted = trusted_arguments(c.arguments);
        EXPECT_EQ(filter_forwarded_args(trusted), c.forwarded) << c.arguments[1];
        EXPECT_EQ(find_acting_switch(trusted), c.acting) << c.arguments[1];
    }
}

TEST(Arguments, ActingSwitchPrecedence) {
    struct Case {
        Args arguments;
        std::optional<ActingSwitch> acting;
    };
    const Case cases[] = {
        {{"l.exe", "--install-bundled-stage2", "--uninstall-stage2"}, ActingSwitch::uninstall_stage_two},
        {{"l.exe", "--install-bundled-stage2", "--remove-legacy-machine-install"},
         ActingSwitch::remove_legacy_machine_install},
        {{"l.exe", "--install-bundled-stage2"}, ActingSwitch::install_bundled_stage_two},
        {{"--uninstall-stage2"}, ActingSwitch::uninstall_stage_two},
        {{"l.exe", "--Uninstall-stage2", "--uninstall-stage2=1"}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_acting_switch(trusted_arguments(c.arguments)), c.acting);
    }
}

}  // namespace
}  // namespace zorvi::launcher
