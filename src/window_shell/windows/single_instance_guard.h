// The single-instance guard on Windows: a named mutex held by the first process of the session, and a
// named pipe on which it takes the hand-over of later starts. The pipe server thread reads one message per
// connection, checks its size before reading it whole, answers one byte and hands the decoded start to
// `on_second_start` (on the pipe thread: the caller posts it on).
//
// claim() and release() are called from one thread at a time.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/result.h"
#include "window_shell/single_instance.h"

namespace zorvi::window_shell {

class SingleInstanceGuard {
  public:
    explicit SingleInstanceGuard(std::function<void(SecondStart)> on_second_start);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Takes the mutex, or hands `own` over to its holder within the guard's limit. Fails when neither
    // succeeds in time, or when the guard is held already.
    Result<InstanceRole> claim(const InstanceSpec& spec, const SecondStart& own);
    // Closes the mutex and stops taking hand-overs.
    void release();

  private:
    void serve();
    Result<void> hand_over(const std::wstring& pipe, const SecondStart& own, std::chrono::milliseconds limit);

    std::function<void(SecondStart)> on_second_start_;
    HANDLE mutex_ = nullptr;
    HANDLE stop_ = nullptr;  // manual-reset event that ends the pipe thread
    std::wstring pipe_name_;
    std::thread server_;
};

// The pipe a guard named `identifier` listens on, for the current session.
[[nodiscard]] std::wstring instance_pipe_name(const std::string& identifier);

// Whether a process holds the guard of `identifier` (its mutex exists); takes nothing.
[[nodiscard]] bool instance_guard_held(const std::string& identifier);

}  // namespace zorvi::window_shell
