// Date texts that pages and record systems send, read as JavaScript's Date.parse reads them: the input as
// UTF-8, or, when its first byte is odd, as raw UTF-16 code units.
#include <cmath>

#include "base/unicode.h"
#include "fuzz_input.h"
#include "js/date_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    fuzz::Input input(data, size);
    const bool raw = (input.take_byte() & 1) != 0;
    std::u16string units;
    if (raw) {
        const auto bytes = input.bytes();
        for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
            units.push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
        }
    } else {
        units = unicode::utf8_to_utf16(input.text());
    }
    const double time = js::js_date_parse(units);
    // A time value is NaN or a whole number of milliseconds within 8.64e15 of the epoch.
    fuzz::require(std::isnan(time) || (std::trunc(time) == time && std::fabs(time) <= 8.64e15),
                  "a parsed date is a valid time value");
    return 0;
}
