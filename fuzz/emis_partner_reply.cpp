// The EMIS interop reply: the XML text that EMIS Web returns for a call, checked into the page's result.
#include "fuzz_input.h"
#include "integrations/emis_partner/reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const emis_partner::EmisLog log([](std::string_view part) { return std::string(part); },
                                    [](std::string_view) {});
    const auto result = emis_partner::check_emis_reply(JsValue::from_str(input.text()), log);
    (void)result.to_value().to_json();
    return 0;
}
