// The reference for the shell benchmark: the least a program on the same engine does to show one page
// and talk to it. One maximised window with one webview on the URL of its first argument; when the main
// page has finished loading (or failed to) it writes the Unix time in milliseconds to the file named by
// ZORVI_DESKTOP_READY_FILE, as the shell does. The page may post to the message handler "bare": a message
// {"echo": X} is answered by evaluating window.__bareEcho(X), and {"burst": N} by N evaluations of
// window.__bareEvent(i), one per event.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void write_ready_file() {
    const char* ready = std::getenv("ZORVI_DESKTOP_READY_FILE");
    if (ready == nullptr || *ready == '\0')
        return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(ready) << now.count();
}

void evaluate(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_object(value))
        return;
    if (jsc_value_object_has_property(value, "echo")) {
        JSCValue* echo = jsc_value_object_get_property(value, "echo");
        char* json = jsc_value_to_json(echo, 0);
        evaluate(view, std::string("window.__bareEcho(") + (json ? json : "null") + ")");
        g_free(json);
        g_object_unref(echo);
    } else if (jsc_value_object_has_property(value, "burst")) {
        JSCValue* count = jsc_value_object_get_property(value, "burst");
        const int n = jsc_value_to_int32(count);
        g_object_unref(count);
        for (int i = 0; i < n; ++i)
            evaluate(view, "window.__bareEvent(" + std::to_string(i) + ")");
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool signalled = false;
    if (event == WEBKIT_LOAD_FINISHED && !signalled) {
        signalled = true;
        write_ready_file();
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2)
        return 2;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare view");
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
