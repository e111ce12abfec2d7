// What the worker asks of the TWAIN layer of its build: the data sources, and one scan that reports each
// step of its transfers. Called on the worker's main thread only, which owns the data source manager.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "scan/twain/worker_protocol.h"

namespace zorvi::twain_worker {

using scan::twain::WorkerError;
using scan::twain::WorkerErrorKind;

struct ListedSource {
    std::string name;
    std::string manufacturer;
    std::string family;
};

struct StripEvent {
    std::vector<std::uint8_t> bytes;
    scan::twain::MemoryBuffer strip;
};
struct NativeEvent {
    std::vector<std::uint8_t> bytes;
};
using ScanEvent = std::variant<scan::twain::PageStart, StripEvent, NativeEvent, scan::twain::TransferCanceled,
                               scan::twain::PageEnd, scan::twain::Heartbeat>;

// Writes one event; the cancelled error when the shell no longer reads.
using EventSink = std::function<Result<void, WorkerError>(ScanEvent)>;

class TwainSession {
  public:
    virtual ~TwainSession() = default;
    [[nodiscard]] virtual Result<std::vector<ListedSource>, WorkerError> list_sources() = 0;
    // Reads `cancel` at its checkpoints and stops at the first sink failure.
    [[nodiscard]] virtual Result<void, WorkerError> run_scan(const scan::twain::ScanSettings& settings,
                                                             const std::atomic<bool>& cancel,
                                                             const EventSink& sink) = 0;
};

// The session of this build.
[[nodiscard]] std::unique_ptr<TwainSession> make_twain_session();

}  // namespace zorvi::twain_worker
