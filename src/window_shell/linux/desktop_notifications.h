// Desktop notifications through the freedesktop notification service on the session bus. Construct and
// destroy on the event-loop thread (clicks are reported there); show() may be called from any thread and
// waits for the service's answer for a bounded time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "window_shell/desktop_services.h"

namespace zorvi::window_shell::gtk {

class DesktopNotifications {
  public:
    // `open_link` opens the link of a clicked notification that has one.
    explicit DesktopNotifications(std::string app_name, std::function<void(const std::string&)> open_link);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Fails when there is no session bus or notification service, or the service refuses.
    Result<void> show(Notification notification);

  private:
    // Whether the service reads a body as markup; asked once.
    bool reads_body_markup();

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zorvi::window_shell::gtk
