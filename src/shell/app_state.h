// The shell's one state value: settings fixed at start, the integrations once setup has made them, and
// the bookkeeping that several parts of the shell share. Built once by start-up and shared by every
// thread for the whole run; each guarded member has its own lock, held only for one look-up or change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integrations/integrations.h"
#include "release/data_paths.h"
#include "shell/toolbar/toolbar_registry.h"
#include "shell/web_origins.h"
#include "window_shell/desktop_services.h"

namespace zorvi::shell {

// One verdict of the main page on whether it would refuse to unload; the quit flow waits on it.
class VerdictChannel {
  public:
    void send(bool vetoed);
    // The first verdict sent, or none when `limit` passes first.
    [[nodiscard]] std::optional<bool> wait_for(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<bool> verdict_;
};

struct AppState {
    WebAppOrigins origins;
    std::string shell_version;
    std::filesystem::path resources_folder;
    std::optional<window_shell::Image> default_icon;  // the application icon, for windows and the tray
    std::filesystem::path webview_data_dir;
    std::string user_agent;
    std::string browser_args;
    release::EnvSnapshot env;

    // Set once by setup; empty before, and then routed calls answer as if no channel existed.
    [[nodiscard]] std::shared_ptr<const integrations::Integrations> integrations() const;
    // Keeps the first object; later ones are dropped.
    void set_integrations(std::shared_ptr<const integrations::Integrations> integrations);

    // Takes the waiting message link, leaving none.
    [[nodiscard]] std::optional<std::string> take_pending_click();
    void set_pending_click(std::optional<std::string> link);

    [[nodiscard]] std::shared_ptr<VerdictChannel> close_verdict() const;
    void set_close_verdict(std::shared_ptr<VerdictChannel> channel);

    // The origin the shell itself is sending a window to, if any.
    [[nodiscard]] std::optional<std::string> window_origin(const std::string& label) const;
    void set_window_origin(const std::string& label, std::string origin);

    ToolbarRegistry toolbars;  // event-loop thread only (shell/toolbar/toolbars.h)

    std::atomic<bool> quitting{false};
    std::atomic<std::uint64_t> window_counter{1};
    std::mutex update_lock;
    std::atomic<bool> stage_one_signalled{false};
    std::atomic<bool> devtools_enabled{false};

  private:
    mutable std::mutex integrations_mutex_;
    std::shared_ptr<const integrations::Integrations> integrations_;
    mutable std::mutex pending_click_mutex_;
    std::optional<std::string> pending_click_;
    mutable std::mutex close_verdict_mutex_;
    std::shared_ptr<VerdictChannel> close_verdict_;
    mutable std::mutex window_origins_mutex_;
    std::map<std::string, std::string> window_origins_;
};

}  // namespace zorvi::shell
