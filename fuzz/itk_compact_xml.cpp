// The converter of the EMIS ITK replies into the compact XML object.
#include "fuzz_input.h"
#include "integrations/emis_itk/compact_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    if (const auto value = emis_itk::parse_compact_xml(input.text())) {
        (void)json::write(*value);
    }
    return 0;
}
