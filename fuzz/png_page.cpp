// PNG page files from scanners and the page, decoded into a raster.
#include "fuzz_input.h"
#include "imaging/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    if (const auto page = imaging::decode_png_page(input.bytes(), 300)) {
        fuzz::require(page->width > 0 && page->height > 0, "a decoded page has pixels");
    }
    return 0;
}
