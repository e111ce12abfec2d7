// JPEG page files from scanners and the page: the header probe, and the decoder, which must agree with
// the probe on the size of a baseline file it reads.
#include "fuzz_input.h"
#include "imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const auto probe = imaging::probe_jpeg(input.bytes());
    const auto page = imaging::decode_jpeg_page(input.bytes(), 300);
    if (probe && page) {
        fuzz::require(page->width == probe->width && page->height == probe->height,
                      "the probe reads the size the decoder decodes");
    }
    return 0;
}
