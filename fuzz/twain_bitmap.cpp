// The device-independent bitmap a TWAIN driver hands over for a page, as page assembly decodes it, with
// or without the file header in front.
#include "fuzz_input.h"
#include "scan/twain/page_assembly.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi::scan::twain;
    const zorvi::fuzz::Input input(data, size);
    PageAssembly assembly(200);
    if (!assembly.begin_page(std::nullopt)) {
        return 0;
    }
    if (assembly.decode_native_image(input.bytes())) {
        (void)assembly.finish_page();
    }
    return 0;
}
