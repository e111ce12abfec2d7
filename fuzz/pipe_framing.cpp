// The byte stream of the EMIS named pipe, cut into messages where each root element closes. The same
// bytes give the same messages whether they arrive whole or in pieces.
#include "fuzz_input.h"
#include "integrations/emis_pipes/message_framing.h"

namespace {

using zorvi::emis_pipes::FramedMessage;
using zorvi::emis_pipes::MessageFramer;

struct Outcome {
    std::vector<FramedMessage> messages;
    FramedMessage rest;
};

Outcome frame(const std::vector<std::string_view>& writes) {
    Outcome outcome;
    MessageFramer framer;
    for (const auto write : writes) {
        framer.append(write);
        FramedMessage message;
        while (framer.next(message)) {
            outcome.messages.push_back(std::move(message));
            message = {};
        }
    }
    if (framer.pending_bytes() > 0) {
        outcome.rest = framer.abandon();
        zorvi::fuzz::require(framer.pending_bytes() == 0, "abandon empties the buffer");
    }
    return outcome;
}

bool same(const FramedMessage& a, const FramedMessage& b) {
    return a.failed == b.failed && a.text == b.text && a.error == b.error && a.document == b.document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorvi::fuzz::Input input(data, size);
    const std::uint8_t seed = input.take_byte();
    const Outcome whole = frame({input.text()});
    const Outcome cut = frame(zorvi::fuzz::pieces(input.text(), seed));
    // A fault empties the buffer, so where a write ends decides what follows a fault; up to the first
    // fault both must agree.
    std::size_t compared = 0;
    for (; compared < whole.messages.size() && compared < cut.messages.size(); ++compared) {
        zorvi::fuzz::require(same(whole.messages[compared], cut.messages[compared]),
                             "pieces frame like the whole");
        if (whole.messages[compared].failed) {
            return 0;
        }
    }
    if (whole.messages.size() != cut.messages.size()) {
        const auto& longer = whole.messages.size() > cut.messages.size() ? whole : cut;
        zorvi::fuzz::require(longer.messages[compared].failed, "pieces frame like the whole");
    }
    return 0;
}
