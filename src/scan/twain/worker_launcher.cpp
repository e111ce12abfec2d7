#include "scan/twain/worker_launcher.h"

#include <thread>

#include <fmt/format.h>

#include "os/process.h"

namespace zorvi::scan::twain {
namespace {

using namespace std::chrono_literals;

constexpr auto exit_poll = 20ms;

class PipeInput final : public WorkerInput {
  public:
    explicit PipeInput(os::Pipe pipe) : pipe_(std::move(pipe)) {}
    Result<void, std::string> write(std::string_view bytes) override {
        if (auto written = pipe_.write(bytes); !written) {
            return fail(written.error().message);
        }
        return {};
    }

  private:
    os::Pipe pipe_;
};

class PipeOutput final : public ByteSource {
  public:
    explicit PipeOutput(os::Pipe pipe) : pipe_(std::move(pipe)) {}
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        auto got = pipe_.read(into);
        if (!got) {
            return fail(got.error().message);
        }
        return *got;
    }

  private:
    os::Pipe pipe_;
};

class ProcessHandle final : public WorkerHandle {
  public:
    explicit ProcessHandle(os::Process process) : process_(std::move(process)) {}
    ~ProcessHandle() override {
        if (!wait_timeout(0ms)) {
            kill();
        }
    }
    void kill() override {
        (void)process_.terminate(1);
        (void)process_.wait_for(std::chrono::hours(24 * 365));
    }
    bool wait_timeout(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto code = process_.exit_code();
            if (!code || code->has_value()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(exit_poll);
        }
    }

  private:
    os::Process process_;
};

std::optional<std::filesystem::path> regular_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        return path;
    }
    return std::nullopt;
}

}  // namespace

std::string_view bitness_tag(Bitness bitness) {
    return bitness == Bitness::X64 ? "x64" : "x86";
}
std::string_view bitness_label(Bitness bitness) {
    return bitness == Bitness::X64 ? "64-bit" : "32-bit";
}
std::string_view worker_file_name(Bitness bitness) {
    return bitness == Bitness::X64 ? "zorvi-twain-worker-x64.exe" : "zorvi-twain-worker-x86.exe";
}
std::uint32_t bitness_bits(Bitness bitness) {
    return bitness == Bitness::X64 ? 64 : 32;
}

WorkerExePaths::WorkerExePaths(const std::optional<std::filesystem::path>& folder) {
    if (folder) {
        x86_ = regular_file(*folder / worker_file_name(Bitness::X86));
        x64_ = regular_file(*folder / worker_file_name(Bitness::X64));
    }
}

std::vector<Bitness> WorkerExePaths::available() const {
    std::vector<Bitness> flavours;
    if (x64_) {
        flavours.push_back(Bitness::X64);
    }
    if (x86_) {
        flavours.push_back(Bitness::X86);
    }
    return flavours;
}

Result<WorkerProcess, ScanError> WorkerExePaths::spawn(Bitness bitness) const {
    const auto& path = bitness == Bitness::X64 ? x64_ : x86_;
    const auto label = bitness_label(bitness);
    if (!path) {
        return fail(ScanError::unavailable(fmt::format("{} TWAIN", label)));
    }
    os::ProcessOptions options;
    options.program = *path;
    options.input = os::StandardStream::pipe;
    options.output = os::StandardStream::pipe;
    options.error = os::StandardStream::null_device;
    options.no_window = true;
    auto process = os::Process::start(options);
    if (!process) {
        return fail(ScanError::other(
            fmt::format("The {} TWAIN worker did not start: {}", label, process.error().message)));
    }
    if (!process->input().is_open() || !process->output().is_open()) {
        (void)process->terminate(1);
        (void)process->wait_for(std::chrono::hours(1));
        return fail(ScanError::other(fmt::format("The {} TWAIN worker did not start.", label)));
    }
    WorkerProcess worker;
    worker.input = std::make_unique<PipeInput>(std::move(process->input()));
    worker.output = std::make_unique<PipeOutput>(std::move(process->output()));
    worker.handle = std::make_unique<ProcessHandle>(std::move(*process));
    return worker;
}

}  // namespace zorvi::scan::twain
