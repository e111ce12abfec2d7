// Starting TWAIN workers: which of the two worker programs (64-bit and 32-bit, for drivers of either
// bitness) are installed, and one started worker with its pipes and its process. The launcher is immutable
// and may be used from any thread; a started worker and each of its parts belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "scan/scan_types.h"
#include "scan/twain/worker_protocol.h"

namespace zorvi::scan::twain {

enum class Bitness : std::uint8_t { X64, X86 };

[[nodiscard]] std::string_view bitness_tag(Bitness bitness);    // "x64", "x86"
[[nodiscard]] std::string_view bitness_label(Bitness bitness);  // "64-bit", "32-bit"
[[nodiscard]] std::string_view worker_file_name(Bitness bitness);
[[nodiscard]] std::uint32_t bitness_bits(Bitness bitness);  // 64, 32

// The pipe into a worker's standard input. Dropping it closes the worker's input.
class WorkerInput {
  public:
    virtual ~WorkerInput() = default;
    // Writes every byte; the system's words when the worker has gone.
    [[nodiscard]] virtual Result<void, std::string> write(std::string_view bytes) = 0;
};

// Control of a worker process. Dropping it ends a worker that still runs.
class WorkerHandle {
  public:
    virtual ~WorkerHandle() = default;
    // Ends the worker and returns once it has ended.
    virtual void kill() = 0;
    // True once the worker has ended (or its state cannot be read) within `timeout`.
    [[nodiscard]] virtual bool wait_timeout(std::chrono::milliseconds timeout) = 0;
};

struct WorkerProcess {
    std::unique_ptr<WorkerInput> input;
    std::unique_ptr<ByteSource> output;
    std::unique_ptr<WorkerHandle> handle;
};

class WorkerLauncher {
  public:
    virtual ~WorkerLauncher() = default;
    // The installed flavours, 64-bit first.
    [[nodiscard]] virtual std::vector<Bitness> available() const = 0;
    // Unavailable "{} TWAIN" without the file; Other when the process does not start.
    [[nodiscard]] virtual Result<WorkerProcess, ScanError> spawn(Bitness bitness) const = 0;
};

// The worker programs found in a folder when the backend was built.
class WorkerExePaths final : public WorkerLauncher {
  public:
    // Keeps each program that is a regular file in `folder`.
    explicit WorkerExePaths(const std::optional<std::filesystem::path>& folder);

    [[nodiscard]] std::vector<Bitness> available() const override;
    [[nodiscard]] Result<WorkerProcess, ScanError> spawn(Bitness bitness) const override;

  private:
    std::optional<std::filesystem::path> x86_;
    std::optional<std::filesystem::path> x64_;
};

}  // namespace zorvi::scan::twain
