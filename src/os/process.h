// Child processes. A child inherits only the handles it is given (Windows: an explicit handle list; Linux:
// every descriptor is close-on-exec and the rest are closed in the child), gets the null device for every
// standard stream that is not piped or passed on, and opens no console window.
//
// A Process is owned by one thread at a time. Dropping it closes its handles and pipes; it never waits for
// the child nor ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "os/error.h"

namespace zorvi::os {

enum class StandardStream {
    null_device,
    // A pipe whose other end the parent holds (Process::input() / output()). Not for standard error.
    pipe,
    // The parent's own handle, or the null device when the parent has none.
    inherit,
};

struct ProcessOptions {
    std::filesystem::path program;
    // The arguments after the program's own name, each passed as one argument.
    std::vector<std::string> arguments;
    // The complete environment of the child, in this order; none passes on the parent's.
    std::optional<std::vector<std::pair<std::string, std::string>>> environment;
    // Empty: the parent's current folder.
    std::filesystem::path working_folder;
    StandardStream input = StandardStream::null_device;
    StandardStream output = StandardStream::null_device;
    StandardStream error = StandardStream::null_device;
    // Windows: CREATE_NEW_PROCESS_GROUP. Linux: the child leads a new process group, which
    // stop_process_tree ends as a whole.
    bool new_process_group = false;
    // Windows: CREATE_NO_WINDOW, so that a console program opens no window. No effect on Linux.
    bool no_window = true;
};

// One end of a pipe to a child. Blocking; one thread at a time.
class Pipe {
  public:
    Pipe() = default;
    explicit Pipe(std::intptr_t handle) : handle_(handle) {}
    ~Pipe();
    Pipe(Pipe&& other) noexcept;
    Pipe& operator=(Pipe&& other) noexcept;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] bool is_open() const { return handle_ != no_handle; }
    // The system's handle (Windows HANDLE, Linux descriptor), still owned by the pipe.
    [[nodiscard]] std::intptr_t native_handle() const { return handle_; }
    // Up to out.size() bytes; 0 once the other end is closed.
    [[nodiscard]] Result<std::size_t, Error> read(std::span<std::uint8_t> out);
    // Every byte; fails with broken_pipe when the other end is closed.
    [[nodiscard]] Result<void, Error> write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void, Error> write(std::string_view bytes);
    void close();

  private:
    static constexpr std::intptr_t no_handle = -1;
    std::intptr_t handle_ = no_handle;
};

class Process {
  public:
    // Starts the program. Fails when it cannot be created (not found, not executable, bad options).
    [[nodiscard]] static Result<Process, Error> start(const ProcessOptions& options);

    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] std::uint32_t id() const { return id_; }
    [[nodiscard]] bool new_process_group() const { return new_process_group_; }

    // The exit code once the child has ended within `timeout`, none when it still runs. A child killed by a
    // signal on Linux reports 128 plus the signal number.
    [[nodiscard]] Result<std::optional<std::uint32_t>, Error> wait_for(std::chrono::milliseconds timeout);
    // The same without waiting.
    [[nodiscard]] Result<std::optional<std::uint32_t>, Error> exit_code() { return wait_for({}); }

    // Ends the child at once (Windows TerminateProcess with the code; Linux SIGKILL). Ending a child that has
    // already exited succeeds.
    [[nodiscard]] Result<void, Error> terminate(std::uint32_t exit_code);
    // Linux: SIGKILL to the child's process group (requires new_process_group). Windows has no such call and
    // fails as unavailable.
    [[nodiscard]] Result<void, Error> kill_process_group();

    // The parent's ends of the piped streams; closed pipes for streams that were not piped.
    [[nodiscard]] Pipe& input() { return input_; }
    [[nodiscard]] Pipe& output() { return output_; }

    // Closes the handles of the child; the child runs on. The object is then empty.
    void release();

  private:
    friend struct ProcessAccess;
    static constexpr std::intptr_t no_handle = -1;
    std::intptr_t handle_ = no_handle;
    std::uint32_t id_ = 0;
    bool new_process_group_ = false;
    std::optional<std::uint32_t> exit_code_;
    Pipe input_;
    Pipe output_;
};

// How long stop_process_tree waits for the system's tree-kill tool.
inline constexpr std::chrono::seconds tree_kill_tool_deadline{30};

// Stops the child with every process it started. Linux: the child's process group is killed. Windows:
// taskkill from the system folder with /PID n /T /F, and when that cannot run or reports failure, the child
// itself is terminated with exit code 1. A child that has already exited counts as stopped.
[[nodiscard]] Result<void, Error> stop_process_tree(Process& child);

// Whether a process with this id exists and has not exited.
[[nodiscard]] bool is_process_running(std::uint32_t process_id);

[[nodiscard]] std::uint32_t current_process_id();

}  // namespace zorvi::os
