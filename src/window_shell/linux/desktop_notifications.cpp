/*
 * Sends notifications to the session bus service and acts on the clicks that it signals back.
 * show() makes a blocking call, receives the service's id and files the notification under it; the
 * signal handler later finds it by that id, takes it out and opens its link or runs its callback.
 * The table of shown notifications is shared between the calling threads and the event loop, so a
 * mutex guards it. Without a session bus the object still exists, and show() fails.
 */
#include "window_shell/linux/desktop_notifications.h"

#include <gio/gio.h>

namespace zorvi::window_shell::gtk {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
// The service answers at once when it runs; a bus without one answers with an error at once too.
constexpr int call_limit_ms = 3000;

}  // namespace

struct DesktopNotifications::State {
    std::string app_name;
    std::function<void(const std::string&)> open_link;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    std::mutex mutex;
    std::map<std::uint32_t, Notification> shown;  // by the service's id, until clicked or closed
    std::once_flag capabilities_read;
    bool body_markup = false;  // written once, under capabilities_read

    // Receives each signal of the service, including those about other programs' notifications,
    // whose ids are not in the table and are passed over. A click removes its entry, so a second
    // action on the same id does nothing.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto* state = static_cast<State*>(data);
        guint32 id = 0;
        Notification notification;
        if (g_strcmp0(signal, "ActionInvoked") == 0) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            std::lock_guard lock(state->mutex);
            auto it = state->shown.find(id);
            if (it == state->shown.end()) {
                return;
            }
            // Moved out under the lock but acted on after the lock is gone: a callback that calls
            // show() would otherwise wait for a mutex its own thread holds.
            notification = std::move(it->second);
            state->shown.erase(it);
        } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            std::lock_guard lock(state->mutex);
            state->shown.erase(id);
            return;
        } else {
            return;
        }
        // The link wins when a notification has both a link and a callback.
        if (notification.link) {
            state->open_link(*notification.link);
        } else if (notification.on_activated) {
            notification.on_activated();
        }
    }
};

DesktopNotifications::DesktopNotifications(std::string app_name,
                                           std::function<void(const std::string&)> open_link)
    : state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
    state_->open_link = std::move(open_link);
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (state_->bus != nullptr) {
        // Subscribed here so that clicks arrive in this thread's main context, the event loop.
        state_->subscription = g_dbus_connection_signal_subscribe(
            state_->bus, service, service, nullptr, object_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &State::on_signal, state_.get(), nullptr);
    }
}

// The subscription carries a raw pointer to the state, so it must end before the state can go.
DesktopNotifications::~DesktopNotifications() {
    if (state_->bus != nullptr) {
        g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
        g_object_unref(state_->bus);
    }
}

// Needs a bus. The first caller asks and blocks the others until the answer is in; a failed call
// leaves the flag false for good, so bodies are then sent unescaped.
bool DesktopNotifications::reads_body_markup() {
    std::call_once(state_->capabilities_read, [this] {
        GVariant* reply = g_dbus_connection_call_sync(
            state_->bus, service, object_path, service, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr);
        if (reply == nullptr) {
            return;
        }
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        // The "&s" format borrows the string from the reply, so there is nothing to free per item,
        // but the reply must outlive the loop.
        while (g_variant_iter_next(capabilities, "&s", &capability)) {
            if (g_str_equal(capability, "body-markup")) {
                state_->body_markup = true;
            }
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
    });
    return state_->body_markup;
}

Result<void> DesktopNotifications::show(Notification notification) {
    if (state_->bus == nullptr) {
        return fail("no session bus for desktop notifications");
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of key and label pairs; "default" is the key the service reports for
    // a click on the notification itself.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notification.silent) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    if (!notification.image_path.empty()) {
        g_variant_builder_add(&hints, "{sv}", "image-path",
                              g_variant_new_string(notification.image_path.c_str()));
    }
    // The title is plain text to every server; the body is markup to a server that reads markup, so that
    // a page's "<b>" or "&" shows as typed there too.
    gchar* body = reads_body_markup() ? g_markup_escape_text(notification.body.c_str(), -1)
                                      : g_strdup(notification.body.c_str());
    GError* error = nullptr;
    // Zero means that no earlier notification is replaced, and -1 leaves the display time to the
    // service. Building the arguments consumes both builders.
    GVariant* reply = g_dbus_connection_call_sync(
        state_->bus, service, object_path, service, "Notify",
        g_variant_new("(susssasa{sv}i)", state_->app_name.c_str(), 0u, notification.image_path.c_str(),
                      notification.title.c_str(), body, &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error);
    g_free(body);
    if (reply == nullptr) {
        std::string text = error != nullptr ? error->message : "the notification service did not answer";
        g_clear_error(&error);
        return fail(text);
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    std::lock_guard lock(state_->mutex);
    state_->shown.emplace(id, std::move(notification));
    return {};
}

}  // namespace zorvi::window_shell::gtk
