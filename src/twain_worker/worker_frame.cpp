#include "twain_worker/worker_frame.h"

#include <thread>

namespace zorvi::twain_worker {
namespace {

using namespace scan::twain;

Result<Request, std::string> read_request(LineReader& reader) {
    auto line = reader.read_line();
    if (std::holds_alternative<LineReader::EndOfInput>(line)) {
        return fail(std::string("end of input"));
    }
    if (const auto* failure = std::get_if<LineReader::Failure>(&line)) {
        return fail(failure->text);
    }
    return decode_request(std::get<LineReader::Line>(line).text);
}

// Any later request but a cancel is dropped; a cancel, the end of the input or an unreadable line cancels.
// `input` is held only so that the reader's source outlives the thread.
void watch_for_cancel(const std::shared_ptr<ByteSource>& input, const std::shared_ptr<LineReader>& reader,
                      const std::shared_ptr<std::atomic<bool>>& cancel) {
    (void)input;
    for (;;) {
        auto request = read_request(*reader);
        if (!request || std::holds_alternative<CancelRequest>(*request)) {
            cancel->store(true);
            return;
        }
    }
}

Result<void, std::string> send(ReplyOutput& output, const Reply& reply) {
    return output.write(encode_reply(reply));
}

Result<void, std::string> send_with_payload(ReplyOutput& output, const Reply& reply,
                                            const std::vector<std::uint8_t>& payload) {
    if (auto line = send(output, reply); !line) {
        return line;
    }
    return output.write(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

Result<void, WorkerError> write_event(ReplyOutput& output, ScanEvent event) {
    Result<void, std::string> written;
    if (auto* strip = std::get_if<StripEvent>(&event)) {
        strip->strip.bytes = strip->bytes.size();
        written = send_with_payload(output, strip->strip, strip->bytes);
    } else if (auto* native = std::get_if<NativeEvent>(&event)) {
        written = send_with_payload(output, NativeImage{native->bytes.size()}, native->bytes);
    } else {
        written = send(output, std::visit(
                                   [](const auto& e) -> Reply {
                                       if constexpr (std::is_same_v<std::decay_t<decltype(e)>, StripEvent> ||
                                                     std::is_same_v<std::decay_t<decltype(e)>, NativeEvent>) {
                                           return Heartbeat{};
                                       } else {
                                           return e;
                                       }
                                   },
                                   event));
    }
    if (!written) {
        return fail(WorkerError{WorkerErrorKind::Cancelled, {}});
    }
    return {};
}

int finish(ReplyOutput& output, const Result<void, WorkerError>& outcome) {
    if (outcome) {
        (void)send(output, Done{});
        return 0;
    }
    (void)send(output, outcome.error());
    return 1;
}

}  // namespace

int worker_main(std::shared_ptr<ByteSource> input, ReplyOutput& output, TwainSession& session,
                std::uint32_t bits) {
    auto reader = std::make_shared<LineReader>(*input);
    auto first = read_request(*reader);
    if (!first) {
        return 2;
    }
    if (!send(output, Hello{protocol_version, bits, "twaindsm.dll"})) {
        return 2;
    }
    if (std::holds_alternative<CancelRequest>(*first)) {
        return finish(output, {});
    }
    if (std::holds_alternative<ListRequest>(*first)) {
        auto sources = session.list_sources();
        if (!sources) {
            return finish(output, fail(sources.error()));
        }
        for (const auto& source : *sources) {
            if (!send(output, Source{source.name, source.manufacturer, source.family})) {
                return finish(output, fail(WorkerError{WorkerErrorKind::Cancelled, {}}));
            }
        }
        return finish(output, {});
    }
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Never joined: it ends with the input, or with the process.
    std::thread(watch_for_cancel, input, reader, cancel).detach();
    const auto outcome = session.run_scan(std::get<ScanSettings>(*first), *cancel, [&](ScanEvent event) {
        return write_event(output, std::move(event));
    });
    return finish(output, outcome);
}

}  // namespace zorvi::twain_worker
