// Toast notifications through the Windows Runtime: a toast document shown under the program's application
// identity, with an activation callback for toasts without a link. Loop thread only (the runtime objects
// live in its apartment); the activation callback runs on a runtime thread, so the caller posts it on.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace zorvi::window_shell {

class ToastNotifications {
  public:
    explicit ToastNotifications(std::string application_id);
    ~ToastNotifications();
    ToastNotifications(const ToastNotifications&) = delete;
    ToastNotifications& operator=(const ToastNotifications&) = delete;

    // Fails when the runtime has no toast classes (as under Wine), the document does not load, or the
    // notifier refuses the toast.
    Result<void> show(const std::string& toast_document, std::function<void()> on_activated);

  private:
    struct Runtime;
    std::string application_id_;
    Runtime* runtime_ = nullptr;
};

}  // namespace zorvi::window_shell
