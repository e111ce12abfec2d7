// JSON text from pages, peers and files: the depth-limited reader, and the writer on what it accepts,
// whose output must read back to itself.
#include "base/json.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zorvi::fuzz::Input input(data, size);
    const auto document = zorvi::json::read(input.text());
    if (!document) {
        return 0;
    }
    const std::string written = zorvi::json::write(document->value);
    const auto again = zorvi::json::parse(written);
    zorvi::fuzz::require(again.has_value(), "written JSON reads back");
    zorvi::fuzz::require(zorvi::json::write(*again) == written, "written JSON is stable");
    return 0;
}
