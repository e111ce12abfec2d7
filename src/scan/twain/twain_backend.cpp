#include "scan/twain/twain_backend.h"

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "os/known_folders.h"
#include "scan/message_channel.h"
#include "scan/twain/page_assembly.h"

namespace zorvi::scan::twain {
namespace {

constexpr auto poll_slice = 50ms;
constexpr std::uint32_t max_dpi = 19200;

struct StripMessage {
    MemoryBuffer strip;
    std::vector<std::uint8_t> payload;
};
struct NativeMessage {
    std::vector<std::uint8_t> payload;
};
struct ReadFailed {
    std::string text;
};
struct Closed {};
using WorkerMessage = std::variant<Reply, StripMessage, NativeMessage, ReadFailed, Closed>;

// The channel is unbounded, so that the reader never waits for the backend.
void read_worker_output(Sender<WorkerMessage> channel, std::unique_ptr<ByteSource> output) {
    LineReader reader(*output);
    for (;;) {
        auto line = reader.read_line();
        if (std::holds_alternative<LineReader::EndOfInput>(line)) {
            channel.send(Closed{});
            return;
        }
        if (const auto* failure = std::get_if<LineReader::Failure>(&line)) {
            channel.send(ReadFailed{failure->text});
            return;
        }
        auto reply = decode_reply(std::get<LineReader::Line>(line).text);
        if (!reply) {
            channel.send(ReadFailed{reply.error()});
            return;
        }
        WorkerMessage message;
        if (const auto* strip = std::get_if<MemoryBuffer>(&*reply)) {
            auto payload = reader.read_payload(strip->bytes, max_strip_bytes);
            if (!payload) {
                channel.send(ReadFailed{payload.error()});
                return;
            }
            message = StripMessage{*strip, std::move(*payload)};
        } else if (const auto* image = std::get_if<NativeImage>(&*reply)) {
            auto payload = reader.read_payload(image->bytes, max_native_image_bytes);
            if (!payload) {
                channel.send(ReadFailed{payload.error()});
                return;
            }
            message = NativeMessage{std::move(*payload)};
        } else {
            message = std::move(*reply);
        }
        if (!channel.send(std::move(message))) {
            return;
        }
    }
}

ScanError worker_error(Bitness bitness, std::string_view pattern_tail) {
    return ScanError::other(fmt::format("The {} TWAIN worker {}", bitness_label(bitness), pattern_tail));
}

class RunningWorker {
  public:
    static Result<std::unique_ptr<RunningWorker>, ScanError> start(const WorkerLauncher& launcher,
                                                                   Bitness bitness, const Request& first) {
        auto process = launcher.spawn(bitness);
        if (!process) {
            return fail(process.error());
        }
        auto worker = std::unique_ptr<RunningWorker>(new RunningWorker(bitness, std::move(*process)));
        if (!worker->write(first)) {
            worker->handle_->kill();
            return fail(worker_error(bitness, "did not start."));
        }
        return worker;
    }

    ~RunningWorker() {
        input_.reset();
        if (!handle_->wait_timeout(0ms)) {
            handle_->kill();
        }
        channel_.reset();
    }

    // A message, none when the wait ran out, or the error that ended the worker.
    Result<std::optional<WorkerMessage>, ScanError> next(std::chrono::milliseconds wait) {
        auto received = channel_->receive(wait);
        if (std::holds_alternative<Receiver<WorkerMessage>::TimedOut>(received)) {
            return std::optional<WorkerMessage>();
        }
        if (std::holds_alternative<Receiver<WorkerMessage>::Closed>(received) ||
            std::holds_alternative<Closed>(std::get<WorkerMessage>(received))) {
            handle_->kill();
            return fail(worker_error(bitness_, "stopped unexpectedly."));
        }
        WorkerMessage message = std::move(std::get<WorkerMessage>(received));
        if (const auto* failed = std::get_if<ReadFailed>(&message)) {
            handle_->kill();
            return fail(worker_error(bitness_, fmt::format("sent something unreadable: {}.", failed->text)));
        }
        const auto* reply = std::get_if<Reply>(&message);
        if (const auto* hello = reply ? std::get_if<Hello>(reply) : nullptr) {
            if (hello->protocol != protocol_version || hello->bits != bitness_bits(bitness_)) {
                handle_->kill();
                return fail(worker_error(bitness_, fmt::format("is the wrong version (protocol {}, {}-bit).",
                                                               hello->protocol, hello->bits)));
            }
            hello_seen_ = true;
            return std::optional<WorkerMessage>(std::move(message));
        }
        if (!hello_seen_) {
            handle_->kill();
            return fail(worker_error(bitness_, "did not introduce itself."));
        }
        return std::optional<WorkerMessage>(std::move(message));
    }

    void send_cancel() {
        if (input_ && !write(CancelRequest{})) {
            input_.reset();
        }
    }

    // Closes the worker's input and gives it up to `wait` to exit before it is killed.
    void finish(std::chrono::milliseconds wait) {
        input_.reset();
        if (!handle_->wait_timeout(wait)) {
            handle_->kill();
        }
    }

    void kill() { handle_->kill(); }
    [[nodiscard]] Bitness bitness() const { return bitness_; }

  private:
    RunningWorker(Bitness bitness, WorkerProcess process)
        : bitness_(bitness), input_(std::move(process.input)), handle_(std::move(process.handle)) {
        auto [sender, receiver] = make_channel<WorkerMessage>();
        channel_.emplace(std::move(receiver));
        // Not joined: the thread ends at the end of the worker's output or at its next send after we leave.
        std::thread(read_worker_output, std::move(sender), std::move(process.output)).detach();
    }

    bool write(const Request& request) {
        return input_ && input_->write(encode_request(request)).has_value();
    }

    Bitness bitness_;
    std::unique_ptr<WorkerInput> input_;
    std::unique_ptr<WorkerHandle> handle_;
    std::optional<Receiver<WorkerMessage>> channel_;
    bool hello_seen_ = false;
};

ScanSettings settings_for(const ScanRequest& request, const std::string& source) {
    return {source,
            request.dpi,
            request.color,
            request.paper,
            request.page_size.width_mils,
            request.page_size.height_mils,
            request.alignment};
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_of(Clock::time_point deadline) {
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

TwainBackend::TwainBackend(std::shared_ptr<const WorkerLauncher> launcher, TwainTimings timings)
    : launcher_(std::move(launcher)), timings_(timings) {}

Result<std::vector<std::string>, ScanError> TwainBackend::list_with(Bitness bitness) const {
    auto started = RunningWorker::start(*launcher_, bitness, ListRequest{});
    if (!started) {
        return fail(started.error());
    }
    auto& worker = **started;
    const auto deadline = Clock::now() + timings_.list_timeout;
    std::vector<std::string> names;
    for (;;) {
        auto message = worker.next(left_of(deadline));
        if (!message) {
            return fail(message.error());
        }
        if (!*message) {
            if (Clock::now() < deadline) {
                continue;
            }
            worker.kill();
            return fail(worker_error(bitness, "did not list scanners in time."));
        }
        const auto* reply = std::get_if<Reply>(&**message);
        if (reply == nullptr) {
            continue;
        }
        if (const auto* source = std::get_if<Source>(reply)) {
            names.push_back(source->name);
        } else if (const auto* error = std::get_if<WorkerError>(reply)) {
            worker.finish(timings_.exit_wait);
            return fail(error_from_kind(error->kind, error->detail));
        } else if (std::holds_alternative<Done>(*reply)) {
            worker.finish(timings_.exit_wait);
            return names;
        }
    }
}

Result<std::vector<SourceEntry>, ScanError> TwainBackend::list_sources() const {
    const auto flavours = launcher_->available();
    if (flavours.empty()) {
        return fail(ScanError::unavailable("TWAIN"));
    }
    std::vector<std::future<Result<std::vector<std::string>, ScanError>>> lists;
    lists.reserve(flavours.size());
    for (const auto bitness : flavours) {
        lists.push_back(std::async(std::launch::async, [this, bitness] { return list_with(bitness); }));
    }
    std::vector<SourceEntry> entries;
    std::optional<ScanError> first_error;
    bool any_listed = false;
    for (std::size_t i = 0; i < flavours.size(); ++i) {
        Result<std::vector<std::string>, ScanError> names =
            fail(ScanError::other("The TWAIN device list failed."));
        try {
            names = lists[i].get();
        } catch (...) {
        }
        if (!names) {
            if (!first_error) {
                first_error = names.error();
            }
            continue;
        }
        any_listed = true;
        for (auto& name : *names) {
            // WIA drivers seen through TWAIN; the WIA backend lists them already.
            if (!name.starts_with("WIA-")) {
                entries.push_back({flavours[i], std::move(name)});
            }
        }
    }
    if (!any_listed) {
        return fail(*first_error);
    }
    return entries;
}

Result<std::vector<Device>, ScanError> TwainBackend::list() {
    auto entries = list_sources();
    if (!entries) {
        return fail(entries.error());
    }
    std::vector<Device> devices;
    for (const auto& entry : *entries) {
        const auto same = std::ranges::count(*entries, entry.name, &SourceEntry::name);
        devices.push_back(
            {fmt::format("{}:{}", bitness_tag(entry.bitness), entry.name),
             same < 2 ? entry.name : fmt::format("{} ({})", entry.name, bitness_label(entry.bitness)),
             BackendKind::Twain});
    }
    std::ranges::stable_sort(devices, {}, &Device::name);
    return devices;
}

Result<void, ScanError> TwainBackend::scan(const ScanRequest& request, ScanProgress& progress) {
    if (request.dpi < 1 || request.dpi > max_dpi) {
        return fail(
            ScanError::other(fmt::format("{} dpi is not a resolution a scanner can scan at.", request.dpi)));
    }
    const std::string& id = request.device.id;
    Bitness bitness = Bitness::X64;
    std::string source;
    if (id.starts_with("x64:") || id.starts_with("x86:")) {
        bitness = id.starts_with("x64:") ? Bitness::X64 : Bitness::X86;
        source = id.substr(4);
    } else {
        auto entries = list_sources();
        if (!entries) {
            return fail(entries.error());
        }
        const auto matching = std::ranges::count(*entries, id, &SourceEntry::name);
        if (matching == 0) {
            return fail(ScanError::not_found(request.device.name));
        }
        bitness =
            std::ranges::any_of(
                *entries, [&](const SourceEntry& e) { return e.name == id && e.bitness == Bitness::X86; })
                ? Bitness::X86
                : Bitness::X64;
        source = id;
    }
    const auto flavours = launcher_->available();
    if (flavours.empty()) {
        return fail(ScanError::unavailable("TWAIN"));
    }
    if (std::ranges::find(flavours, bitness) == flavours.end()) {
        return fail(ScanError::unavailable(fmt::format("{} TWAIN", bitness_label(bitness))));
    }
    auto started = RunningWorker::start(*launcher_, bitness, settings_for(request, source));
    if (!started) {
        return fail(started.error());
    }
    auto& worker = **started;
    PageAssembly assembly(request.dpi);
    std::optional<Clock::time_point> cancel_started;
    std::optional<ScanError> page_error;
    Result<void, ScanError> terminal{};
    auto last_message = Clock::now();

    const auto start_cancel = [&] {
        worker.send_cancel();
        cancel_started = Clock::now();
    };
    // During a cancel the worker only has what is left of the grace.
    const auto exit_wait = [&] {
        return cancel_started ? left_of(*cancel_started + timings_.cancel_grace) : timings_.exit_wait;
    };
    const auto hand_over = [&] {
        auto& queue = assembly.finished();
        while (!queue.empty()) {
            if (page_error) {
                queue.clear();
                return;
            }
            auto handed = progress.page(std::move(queue.front()));
            queue.pop_front();
            if (!handed) {
                page_error = handed.error();
                if (!cancel_started) {
                    start_cancel();
                }
            }
        }
    };

    for (bool running = true; running;) {
        if (!cancel_started && progress.is_cancelled()) {
            start_cancel();
        }
        if (cancel_started && Clock::now() - *cancel_started >= timings_.cancel_grace) {
            worker.kill();
            break;
        }
        if (Clock::now() - last_message >= timings_.stall_timeout) {
            worker.kill();
            terminal = fail(ScanError::other(fmt::format(
                "The scanner stopped responding for {} seconds, so the scan was stopped.",
                std::chrono::duration_cast<std::chrono::seconds>(timings_.stall_timeout).count())));
            break;
        }
        auto message = worker.next(poll_slice);
        if (!message) {
            terminal = fail(message.error());
            break;
        }
        if (!*message) {
            continue;
        }
        last_message = Clock::now();
        const auto* reply = std::get_if<Reply>(&**message);
        if (reply == nullptr || !std::holds_alternative<Heartbeat>(*reply)) {
            progress.alive();
        }
        Result<void, std::string> step{};
        if (const auto* strip = std::get_if<StripMessage>(&**message)) {
            step = assembly.add_memory_strip(strip->strip, strip->payload);
        } else if (const auto* native = std::get_if<NativeMessage>(&**message)) {
            step = assembly.decode_native_image(native->payload);
        } else if (const auto* start = std::get_if<PageStart>(reply)) {
            step = assembly.begin_page(start->image);
        } else if (std::holds_alternative<TransferCanceled>(*reply)) {
            assembly.drop_buffer();
        } else if (std::holds_alternative<PageEnd>(*reply)) {
            step = assembly.finish_page();
        } else if (const auto* error = std::get_if<WorkerError>(reply)) {
            worker.finish(exit_wait());
            terminal = fail(error_from_kind(error->kind, error->detail));
            running = false;
        } else if (std::holds_alternative<Done>(*reply)) {
            worker.finish(exit_wait());
            step = assembly.finish_page();
            running = false;
        }
        if (!step) {
            worker.kill();
            terminal = fail(ScanError::other(step.error()));
            break;
        }
        hand_over();
    }

    Result<void, ScanError> result = terminal;
    if (cancel_started) {
        assembly.drop_buffer();
        result = fail(page_error ? *page_error : ScanError::cancelled());
    } else if (auto flushed = assembly.flush_complete_page(); !flushed) {
        result = fail(ScanError::other(flushed.error()));
    }
    auto& queue = assembly.finished();
    while (!queue.empty() && !page_error) {
        auto handed = progress.page(std::move(queue.front()));
        queue.pop_front();
        if (!handed) {
            break;
        }
    }
    return result;
}

std::shared_ptr<ScanBackend> build_twain_backend(const std::optional<std::filesystem::path>& folder) {
    std::optional<std::filesystem::path> chosen = folder;
    if (!chosen) {
        if (auto exe = os::executable_path(); exe && exe->has_parent_path()) {
            chosen = exe->parent_path();
        }
    }
    return std::make_shared<TwainBackend>(std::make_shared<WorkerExePaths>(chosen));
}

}  // namespace zorvi::scan::twain
