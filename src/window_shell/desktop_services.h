// Values for the desktop services of the window shell: tray icon, task dialogs, notifications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::window_shell {

// Rows of 8-bit red, green, blue and alpha samples, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { pressed, released };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::released;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<Image> icon;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = false;                          // the menu opens on a right click in any case
    std::function<void(const std::string& item_id)> on_menu;  // event-loop thread
    std::function<void(const TrayEvent&)> on_event;           // event-loop thread
};

enum class DialogIcon { none, information, warning, error };

// A modal dialog with a heading, optional text and push buttons, left to right.
struct TaskDialogSpec {
    std::string title;
    std::string heading;
    std::optional<std::string> text;
    std::vector<std::string> buttons;
    std::size_t default_button = 0;  // beyond the last button: the dialog's own default
    std::size_t cancel_result = 0;   // answered when the dialog is dismissed or cannot be shown
    DialogIcon icon = DialogIcon::none;
};

struct Notification {
    std::string title;
    std::string body;
    std::string image_path;  // empty: none
    bool silent = false;
    // Opened by the desktop when the notification is clicked (a link of the program's own scheme); the
    // program is not told of that click.
    std::optional<std::string> link;
    // The same notification as one toast document, for desktops whose notifications take one (Windows);
    // other desktops read the fields above.
    std::string toast_document;
    // Called on the event-loop thread when the user clicks a notification without a link.
    std::function<void()> on_activated;
};

}  // namespace zorvi::window_shell
