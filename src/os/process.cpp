/*
 * Holds the parts of child process handling that are the same on every platform. Options are
 * checked before the platform code starts a child, and moving a Pipe or Process hands its handle
 * on and leaves no_handle behind. Stopping a tree tries the process group, then the system's tool,
 * then the child alone; the tool is itself run as a Process.
 */
#include "os/process.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "os/known_folders.h"
#include "os/process_native.h"

namespace zorvi::os {
namespace {

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Names must be non-empty and hold no equals sign after the first character ("=C:" is a valid name), and
// nothing may hold a NUL: either would change what the child's environment block says.
bool is_valid_environment(const std::vector<std::pair<std::string, std::string>>& environment) {
    for (const auto& [name, value] : environment) {
        if (name.empty() || name.find('=', 1) != std::string::npos || holds_nul(name) || holds_nul(value)) {
            return false;
        }
    }
    return true;
}

Result<void, Error> check(const ProcessOptions& options) {
    const bool arguments_valid = std::ranges::none_of(
        options.arguments, [](const std::string& argument) { return holds_nul(argument); });
    const bool environment_valid = !options.environment || is_valid_environment(*options.environment);
    // A pipe for standard error is refused because Process holds pipe ends for input and output
    // only, so nothing could read it.
    if (options.program.empty() || !arguments_valid || !environment_valid ||
        options.error == StandardStream::pipe) {
        return fail(system_error(win_error::invalid_parameter, "spawn", options.program));
    }
    return {};
}

// The system's own tool, which ends a process with every process it started.
Result<void, Error> run_tree_kill_tool(std::uint32_t process_id) {
    const auto folder = system_folder();
    if (!folder) {
        return fail(folder.error());
    }
    ProcessOptions options;
    options.program = *folder / "taskkill.exe";
    options.arguments = {"/PID", fmt::format("{}", process_id), "/T", "/F"};
    options.input = StandardStream::inherit;
    options.output = StandardStream::inherit;
    options.error = StandardStream::inherit;
    options.no_window = true;
    auto tool = Process::start(options);
    if (!tool) {
        return fail(tool.error());
    }
    auto ended = tool->wait_for(tree_kill_tool_deadline);
    if (!ended) {
        return fail(ended.error());
    }
    // The result has two layers: an error means that the wait failed, an empty value that the tool
    // still runs at the deadline. It is then ended by hand, as dropping a Process leaves its child
    // running.
    if (!ended->has_value()) {
        (void)tool->terminate(1);
        return fail(system_error(win_error::timeout, "taskkill"));
    }
    if (**ended != 0) {
        return fail(
            error_with_message(win_error::gen_failure, fmt::format("taskkill exited with code {}", **ended)));
    }
    return {};
}

}  // namespace

// The owning of a pipe's handle is the same everywhere; reading, writing and closing are the system's.
Pipe::~Pipe() {
    close();
}

Pipe::Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, no_handle)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
    // Without this check, moving a pipe onto itself would close the very handle it should keep.
    // The close comes before the exchange, which overwrites the old handle.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, no_handle);
    }
    return *this;
}

Result<void, Error> Pipe::write(std::string_view bytes) {
    // The span selects the overload for bytes, so this does not call itself.
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<Process, Error> Process::start(const ProcessOptions& options) {
    if (auto checked = check(options); !checked) {
        return fail(checked.error());
    }
    return ProcessAccess::start(options);
}

Result<void, Error> stop_process_tree(Process& child) {
    if (child.new_process_group()) {
        auto killed = child.kill_process_group();
        if (killed) {
            return {};
        }
        // Unavailable means that the platform has no such call, and the tool below takes over.
        // After any other error only the child itself is ended.
        if (!killed.error().is_unavailable()) {
            return child.terminate(1);
        }
    }
    // An error from the tool is dropped, and the caller then gets the result of ending the child
    // alone.
    if (run_tree_kill_tool(child.id())) {
        return {};
    }
    return child.terminate(1);
}

Process::~Process() {
    release();
}

// Handle and id are reset in the source, while the group flag and the exit code are merely copied.
Process::Process(Process&& other) noexcept
    : handle_(std::exchange(other.handle_, no_handle)),
      id_(std::exchange(other.id_, 0)),
      new_process_group_(other.new_process_group_),
      exit_code_(other.exit_code_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // Gives up the child held so far, which runs on, before its handle is overwritten.
        release();
        handle_ = std::exchange(other.handle_, no_handle);
        id_ = std::exchange(other.id_, 0);
        new_process_group_ = other.new_process_group_;
        exit_code_ = other.exit_code_;
        input_ = std::move(other.input_);
        output_ = std::move(other.output_);
    }
    return *this;
}

}  // namespace zorvi::os
