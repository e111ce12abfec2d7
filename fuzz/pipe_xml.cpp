// The strict reader of every XML text on the EMIS pipe: a whole document, and the first message of a
// stream, which must agree with the whole-document reader on where the message ends.
#include "integrations/emis_pipes/pipe_xml.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorvi;
    const fuzz::Input input(data, size);
    const std::string_view text = input.text();
    if (const auto value = emis_pipes::parse_pipe_xml(text)) {
        (void)json::write(*value);
    }
    const auto message = emis_pipes::read_pipe_xml_message(text);
    if (message.status == emis_pipes::PipeXmlMessage::Status::complete) {
        fuzz::require(message.end <= text.size(), "a message ends within its text");
        const auto alone = emis_pipes::parse_pipe_xml(text.substr(0, message.end));
        fuzz::require(alone.has_value() && *alone == message.value, "a message reads alike on its own");
    }
    return 0;
}
