// What a TWAIN worker writes to the program, as the program reads it: lines of JSON cut as the pipe
// delivers them, each followed by the image bytes it announces, and the pages assembled from them. Every
// reply that decodes must encode to a line that decodes to the same reply; every line is also tried as
// a request, as the worker reads the program's lines.
#include <algorithm>
#include <cstring>

#include "fuzz_input.h"
#include "scan/twain/page_assembly.h"
#include "scan/twain/worker_protocol.h"

namespace {

using namespace zorvi::scan::twain;

// The pipe, giving the bytes in the pieces the input's first byte draws.
class Pieces final : public ByteSource {
  public:
    Pieces(std::string_view text, std::uint8_t seed) : pieces_(zorvi::fuzz::pieces(text, seed)) {}

    zorvi::Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        if (next_ == pieces_.size()) {
            return 0;
        }
        auto& piece = pieces_[next_];
        const std::size_t count = std::min(into.size(), piece.size());
        std::memcpy(into.data(), piece.data(), count);
        piece.remove_prefix(count);
        if (piece.empty()) {
            ++next_;
        }
        return count;
    }

  private:
    std::vector<std::string_view> pieces_;
    std::size_t next_ = 0;
};

// Payloads here are capped far below the program's caps, so that the fuzzer spends its time on the
// protocol rather than on allocating.
constexpr std::uint64_t payload_cap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zorvi::fuzz::Input input(data, size);
    const std::uint8_t seed = input.take_byte();
    Pieces source(input.text(), seed);
    LineReader reader(source);
    PageAssembly assembly(300);
    for (;;) {
        auto line = reader.read_line();
        const auto* text = std::get_if<LineReader::Line>(&line);
        if (text == nullptr) {
            break;
        }
        (void)decode_request(text->text);
        auto reply = decode_reply(text->text);
        if (!reply) {
            break;
        }
        const auto again = decode_reply(encode_reply(*reply));
        zorvi::fuzz::require(again.has_value() && *again == *reply, "an encoded reply decodes the same");

        zorvi::Result<void, std::string> step{};
        if (const auto* strip = std::get_if<MemoryBuffer>(&*reply)) {
            const auto payload = reader.read_payload(strip->bytes, payload_cap);
            if (!payload) {
                break;
            }
            step = assembly.add_memory_strip(*strip, *payload);
        } else if (const auto* image = std::get_if<NativeImage>(&*reply)) {
            const auto payload = reader.read_payload(image->bytes, payload_cap);
            if (!payload) {
                break;
            }
            step = assembly.decode_native_image(*payload);
        } else if (const auto* start = std::get_if<PageStart>(&*reply)) {
            step = assembly.begin_page(start->image);
        } else if (std::holds_alternative<TransferCanceled>(*reply)) {
            assembly.drop_buffer();
        } else if (std::holds_alternative<PageEnd>(*reply) || std::holds_alternative<Done>(*reply)) {
            step = assembly.finish_page();
        }
        if (!step) {
            break;
        }
        assembly.finished().clear();
    }
    return 0;
}
