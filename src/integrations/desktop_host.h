// The desktop services that integrations may use: events to the pages, native dialogs, the titles of the
// desktop's windows and the shell log. The shell implements it; integrations never touch a window, a page
// or the log file themselves. Every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/handler_result.h"

namespace zorvi::integrations {

// Chooses the main icon of a dialog. Read from JSON by the texts "none", "info", "error", "question" and
// "warning"; a question shows the warning icon.
enum class DialogKind { none = 0, info = 1, error = 2, question = 3, warning = 4 };

// The kind named exactly by `text` (case matters); none for every other text.
[[nodiscard]] std::optional<DialogKind> dialog_kind_from_text(std::string_view text);

struct DialogSpec {
    std::string title;
    std::string heading;
    std::vector<std::string> buttons;  // left to right
    std::optional<std::string> text;
    std::size_t default_button = 0;
    std::size_t cancel_result = 0;  // answered when the dialog is dismissed or cannot be shown
    DialogKind kind = DialogKind::none;
};

class DesktopHost {
  public:
    virtual ~DesktopHost() = default;

    // Delivers one event to the main page; dropped when there is no main window. Never waits for the page.
    virtual void emit_to_main(std::string_view channel, const Args& args) = 0;
    // Delivers one event to the main page and every toolbar page; popups get nothing.
    virtual void broadcast(std::string_view channel, const Args& args) = 0;
    // Shows a modal dialog and blocks the calling thread until the user answers. Returns the index of the
    // chosen button, or `cancel_result` when the dialog was dismissed or could not be shown.
    virtual std::size_t show_dialog(const DialogSpec& spec) = 0;
    // Titles of the visible top-level windows of the desktop; what could be collected when listing fails.
    [[nodiscard]] virtual std::vector<std::string> window_titles() = 0;
    // One line of the shell log; never fails.
    virtual void log(std::string_view message) = 0;
};

}  // namespace zorvi::integrations
