// The page count of a TIFF file that the page asks about, by its chain of image directories.
#include "fuzz_input.h"
#include "integrations/local_fs/tiff_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    if (const auto count = local_fs::tiff_page_count(input.text())) {
        // Every directory takes at least its two-byte count and four-byte link.
        fuzz::require(*count <= size / 6, "no more pages than the file has room for");
    }
    return 0;
}
