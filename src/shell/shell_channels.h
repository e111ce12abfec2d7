// The channels the shell answers itself; every other channel goes to the integration router. Blocking
// where a channel may wait (a folder picker, an update check); called on a pool thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "integrations/handler_result.h"
#include "shell/shell_app.h"

namespace zorvi::shell {

// The answer of an own invoke channel, or none when `channel` is not one (compared exactly).
[[nodiscard]] std::optional<integrations::HandlerResult> shell_invoke(ShellApp& app, const std::string& label,
                                                                      std::string_view channel,
                                                                      const Json& data);

// Acts on an own send channel; false when `channel` is not one.
bool shell_send(ShellApp& app, std::string_view channel, const Json& data);

// Shows the toast of the "notification" channel.
void show_page_notification(ShellApp& app, const Json& data);

// Sets or clears the unread mark on the main window's taskbar button; reports nothing.
void set_unread_overlay(ShellApp& app, bool on);

}  // namespace zorvi::shell
