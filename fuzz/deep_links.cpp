// Links of the program's own scheme as they arrive on a command line: the link found among the
// arguments, its path, the event it delivers and decodeURI. A path link may only lead to the
// application's own origin.
#include "shell/deep_links.h"
#include "base/url.h"
#include "fuzz_input.h"

namespace {

constexpr std::string_view app_url = "https://app.zorvi.example/start";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const auto arguments = fuzz::arguments(input.text());
    (void)shell::find_deep_link(arguments);
    for (const auto& link : arguments) {
        (void)shell::decode_uri(link);
        (void)shell::deep_link_path(link);
        if (const auto url = shell::deep_link_url(link, app_url)) {
            const auto parsed = Url::parse(*url);
            fuzz::require(parsed && parsed->origin() == Url::parse(app_url)->origin(),
                          "a link leads only to the application's origin");
        }
        if (const auto event = shell::link_event(link, app_url)) {
            fuzz::require(event->channel == "desktop_click" || event->channel == "deeplink_nav",
                          "a link gives a known event");
        }
    }
    return 0;
}
