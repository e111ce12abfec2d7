// The running program as its parts reach it: the state, the window shell, the pool that runs blocking
// channel work, and the update service when the build has one. One value for the run, shared by every
// thread; it outlives every window and thread that holds a reference.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "shell/app_state.h"
#include "window_shell/window_shell.h"

namespace zorvi::shell {

// What the shell asks of the updater. Blocking; any thread.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // One update check's result object ({"status": "checking"} while another check runs).
    virtual Json check_for_update(bool manual) = 0;
    virtual Json desktop_status() = 0;
    // `data` as the page sent it; the answer object or the page's error text.
    virtual Result<Json, std::string> set_update_channel(const Json& data) = 0;
    // The background updater: the launcher's update, then a stage-two check every 10 minutes. Never returns.
    virtual void run_background() = 0;
};

// Limits of the shell's waits, named once.
struct ShellLimits {
    // How long the quit flow waits for the main page's verdict; silence is no veto.
    std::chrono::milliseconds close_verdict_wait{2000};
    // One deadline for all integration shutdown hooks together.
    std::chrono::milliseconds integrations_shutdown{3000};
};

struct ShellApp {
    AppState& state;
    window_shell::WindowShell& windows;
    TaskPool& pool;
    std::shared_ptr<UpdateService> updates;  // none in a build without the updater
    ShellLimits limits;
};

}  // namespace zorvi::shell
