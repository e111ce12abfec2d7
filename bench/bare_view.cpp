// The reference for the shell benchmark: the least a program on the same engine does to show one page
// and talk to it. One maximised window with one webview on the URL of its first argument; when the main
// page has finished loading (or failed to) it writes the Unix time in milliseconds to the file named by
// ZORVI_DESKTOP_READY_FILE, as the shell does. The page may post to the message handler "bare": a message
// {"echo": X} is answered by evaluating window.__bareEcho(X), and {"burst": N} by N evaluations of
// window.__bareEvent(i), one per event. A POST to bare-ipc://host/upload is read whole into memory and
// answered 200 with the count of bytes, as the shell's own upload scheme reads a staged file.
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

void answer_upload(WebKitURISchemeRequest* request, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_upload(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (body == nullptr) {
        answer_upload(request, "0");
        return;
    }
    g_object_ref(request);
    g_output_stream_splice_async(
        g_memory_output_stream_new_resizable(), body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                              G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* sink, GAsyncResult* result, gpointer data) {
            auto* request = static_cast<WebKitURISchemeRequest*>(data);
            const gssize size = g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, nullptr);
            g_object_unref(sink);
            answer_upload(request, std::to_string(size));
            g_object_unref(request);
        },
        request);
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
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare-ipc", on_upload, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare-ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-ipc");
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
