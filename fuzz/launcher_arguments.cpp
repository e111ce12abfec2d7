// The launcher's command line, where a `zorvi:` link from a browser may carry quotes that split it into
// further arguments: what it trusts, which switch acts and what it forwards. Arguments are split at NUL.
#include <algorithm>

#include "fuzz_input.h"
#include "launcher/arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const auto arguments = fuzz::arguments(input.text());
    const auto trusted = launcher::trusted_arguments(arguments);
    fuzz::require(trusted.size() <= arguments.size(), "trusted arguments are some of the arguments");
    const auto link = std::find_if(trusted.begin(), trusted.end(), [](const std::string& a) {
        return a.size() >= 6 && (a[0] | 0x20) == 'z' && (a[1] | 0x20) == 'o' && (a[2] | 0x20) == 'r' &&
               (a[3] | 0x20) == 'v' && (a[4] | 0x20) == 'i' && a[5] == ':';
    });
    if (link != trusted.end() && link != trusted.begin()) {
        // After the link only the mode pairs the link registration appends may follow.
        for (auto after = link + 1; after != trusted.end(); ++after) {
            fuzz::require(*after == "--mode" || *after == "production" || *after == "preProd",
                          "only mode pairs follow the link");
        }
    }
    (void)launcher::find_acting_switch(trusted);
    const auto forwarded = launcher::filter_forwarded_args(trusted);
    for (const auto& argument : forwarded) {
        fuzz::require(std::find(launcher::launcher_switches.begin(), launcher::launcher_switches.end(),
                                argument) == launcher::launcher_switches.end(),
                      "no launcher switch is forwarded");
    }
    return 0;
}
