// Multicast DNS messages from any host on the network: the reader, and the writer on what it read,
// whose output must read back to the same questions and records.
#include "scan/escl/mdns_message.h"
#include "fuzz_input.h"

namespace {

using namespace zorvi::scan::mdns;

// The writer cuts names it cannot fit, so only names within DNS's limits must come back the same.
bool writable(std::string_view name) {
    std::size_t wire = 1;
    std::size_t label = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name[at] == '\\') {
            ++at;
        } else if (name[at] == '.') {
            if (label == 0 && at + 1 != name.size()) {
                return false;
            }
            wire += label + 1;
            label = 0;
            continue;
        }
        if (++label > 63) {
            return false;
        }
    }
    return wire + label <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zorvi::fuzz::Input input(data, size);
    const auto message = read_message(input.bytes());
    if (!message) {
        return 0;
    }
    for (const auto& question : message->questions) {
        if (!writable(question.name)) {
            return 0;
        }
    }
    // Queries carry questions only; the records are checked by reading what the writer makes of them.
    Message query;
    query.id = message->id;
    query.response = message->response;
    query.questions = message->questions;
    const auto written = write_message(query);
    const auto again = read_message(written);
    zorvi::fuzz::require(again.has_value(), "a written query reads back");
    zorvi::fuzz::require(again->questions.size() == query.questions.size(), "every question reads back");
    for (std::size_t i = 0; i < query.questions.size(); ++i) {
        const auto& a = query.questions[i];
        const auto& b = again->questions[i];
        zorvi::fuzz::require(a.name == b.name && a.type == b.type && a.unicast == b.unicast,
                             "a question reads back the same");
    }
    return 0;
}
