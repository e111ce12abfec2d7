// URLs from pages, links and feeds: the parser on its own and against a base, with the parsed URL's
// serialization reading back to itself.
#include "base/url.h"
#include "fuzz_input.h"

namespace {

void check_round_trip(const zorvi::Url& url) {
    const std::string href = url.href();
    const auto again = zorvi::Url::parse(href);
    zorvi::fuzz::require(again.has_value(), "href parses");
    zorvi::fuzz::require(again->href() == href, "href is stable");
    (void)url.origin().serialize();
    (void)url.host();
    (void)url.pathname();
    (void)url.search();
    (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zorvi::fuzz::Input input(data, size);
    const std::string_view text = input.text();
    const auto split = text.find('\n');
    if (split == std::string_view::npos) {
        if (const auto url = zorvi::Url::parse(text)) {
            check_round_trip(*url);
        }
        return 0;
    }
    const auto base = zorvi::Url::parse(text.substr(0, split));
    if (!base) {
        return 0;
    }
    if (const auto url = base->resolve(text.substr(split + 1))) {
        check_round_trip(*url);
    }
    return 0;
}
