// A network scanner's eSCL replies: the XML tree, then its capabilities and its status.
#include "scan/escl/escl_xml.h"
#include "fuzz_input.h"
#include "scan/escl/escl_capabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi::scan::escl;
    const zorvi::fuzz::Input input(data, size);
    const auto root = parse_xml(upper_doctype(std::string(input.text())));
    if (!root) {
        return 0;
    }
    (void)read_capabilities(*root);
    (void)read_status(*root);
    for (const auto& child : root->children) {
        (void)child_text(&*root, child.name);
        (void)child_number(&*root, child.name);
        (void)child_texts(&*root, child.name);
    }
    return 0;
}
