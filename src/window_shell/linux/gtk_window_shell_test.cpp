// Drives the real window shell under an X display: a window with a local page, the injected script, a
// message round trip, a byte upload, a frame that tries to pass for the top frame, a cancelled navigation
// and a screenshot. scripts/lib/display.sh provides the display; without one the test is skipped.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "window_shell/window_shell.h"

namespace zorvi::window_shell {
namespace {

using namespace std::chrono_literals;

// The colour is written %23 because a bare # would start the URL fragment and cut the document off
// there. The frame's script calls the raw message handler directly instead of going through the
// host object that the injected script uses.
constexpr const char* page =
    "data:text/html,<html><body style='background:%2333aa77;font:32px sans-serif'>"
    "<h1>Zorvi window shell</h1><p id='state'>waiting</p>"
    "<iframe srcdoc=\"<script>window.webkit.messageHandlers.zorviHost.postMessage('forged')</script>\">"
    "</iframe></body></html>";

// The hello message is posted at once, while the upload waits for DOMContentLoaded, so the hello
// is expected first. The upload body is 3 << 20 = 3145728 bytes, each of value 7, and its promise
// reports back through a second host.post.
constexpr const char* injected = R"JS(
host.post(JSON.stringify({ hello: host.label, frame: window.top === window }));
document.addEventListener("DOMContentLoaded", function () {
  host.upload(new Uint8Array(3 << 20).fill(7), { "x-file-name": "scan.pdf" })
    .then(function (r) { host.post("uploaded " + r.status + " " + r.text); },
          function (e) { host.post("upload failed " + e); });
});
)JS";

// Blocks until the command ends. The list must end in nullptr, and the program is looked up in
// PATH. Neither the exit status nor a failed start is examined, so a missing tool does not fail
// the test.
void screenshot(const char* path) {
    const gchar* argv[] = {"import", "-window", "root", path, nullptr};
    gint status = 0;
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                 nullptr, &status, nullptr);
}

// The steps form a chain inside run(): the page uploads, the reply makes it post "uploaded ...",
// that message triggers a script evaluation, and its callback starts the navigation and the timer
// that quits. The handlers only record into the locals captured by reference; most checks follow
// once run() has returned.
TEST(GtkWindowShell, RoundTripsMessagesAndBytesWithTheSendersFacts) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    auto made = make_window_shell(ShellOptions{"com.zorvihealth.test", "Zorvi", std::nullopt});
    ASSERT_TRUE(made) << made.error();
    WindowShell& shell = **made;

    std::vector<ScriptMessage> messages;
    std::vector<NavigationRequest> navigations;
    std::size_t uploaded_bytes = 0;
    bool upload_proven = false;
    std::string evaluated;
    bool ready = false;
    std::vector<WindowEvent::Kind> events;
    shell.set_window_event_handler([&](const WindowEvent& e) { events.push_back(e.kind); });

    WindowSpec spec;
    spec.label = "main";
    spec.title = "Zorvi";
    spec.size = Size{900, 600};
    spec.webview.url = page;
    spec.webview.user_agent = "ZorviTest/1";
    spec.webview.injected_script = injected;
    spec.handlers.on_ready = [&](const std::string&) { ready = true; };
    // The test page's own URL lacks the word "blocked", so it is allowed; only the later
    // navigation to "data:text/html,blocked" is cancelled.
    spec.handlers.on_navigation = [&](const NavigationRequest& r) {
        navigations.push_back(r);
        return r.url.find("blocked") != std::string::npos ? NavigationVerdict::cancel
                                                          : NavigationVerdict::allow;
    };
    spec.handlers.on_upload = [&](const UploadRequest& request, const UploadResponder& respond) {
        uploaded_bytes = request.body.size();
        upload_proven = request.sender.proven;
        // True only when the page's own header arrived and the secret header did not reach the
        // handler. The page gets this back as "named" in the reply.
        const bool named =
            request.headers.contains("x-file-name") && !request.headers.contains("x-zorvi-host-secret");
        // The thread takes copies of the responder, the size and the flag, so it does not touch
        // the request after the handler has returned.
        std::thread([respond, size = request.body.size(), named] {  // answered from another thread
            respond(UploadReply{
                200, "application/json",
                "{\"size\":" + std::to_string(size) + ",\"named\":" + (named ? "true" : "false") + "}"});
        })
            .detach();
    };
    spec.handlers.on_message = [&](const ScriptMessage& m) {
        messages.push_back(m);
        // "upload failed ..." does not match this prefix, so a failed upload leaves the chain
        // unfinished and the 20 s timer ends the run with code 1.
        if (m.text.starts_with("uploaded")) {
            shell.evaluate_script("main",
                                  "document.getElementById('state').textContent = 'round trip ok'; 6 * 7",
                                  [&](Result<std::string> value) {
                                      evaluated = value.value_or("error: " + value.error());
                                      shell.navigate("main", "data:text/html,blocked");
                                      // The delay keeps the loop running after the navigation is
                                      // requested, so its verdict can be recorded and the changed
                                      // text painted before the screenshot and the quit.
                                      shell.start_timer(800ms, [&] {
                                          if (const char* path = std::getenv("ZORVI_SCREENSHOT")) {
                                              screenshot(path);
                                          }
                                          shell.quit(0);
                                      });
                                  });
        }
    };
    ASSERT_TRUE(shell.create_window(std::move(spec)));
    EXPECT_FALSE(shell.create_window(WindowSpec{.label = "main"}));  // the label is taken
    shell.start_timer(20s, [&] { shell.quit(1); });                  // a hung engine fails the test

    ASSERT_EQ(shell.run(), 0) << "the page did not finish its round trip in time";
    EXPECT_TRUE(ready);
    EXPECT_EQ(evaluated, "42");

    std::vector<std::string> proven;
    std::vector<std::string> unproven;
    for (const auto& m : messages) {
        (m.sender.proven ? proven : unproven).push_back(m.text);
        // These checks also cover the forged message: it carries the same window label and a data:
        // address, and differs only in not being proven.
        EXPECT_EQ(m.sender.label, "main");
        EXPECT_TRUE(m.sender.committed_url.starts_with("data:text/html")) << m.sender.committed_url;
    }
    ASSERT_GE(proven.size(), 2u);
    EXPECT_EQ(proven[0], R"({"hello":"main","frame":true})");
    EXPECT_EQ(proven[1], R"(uploaded 200 {"size":3145728,"named":true})");
    EXPECT_EQ(unproven, std::vector<std::string>{"forged"});  // the frame posted without the secret
    EXPECT_EQ(uploaded_bytes, std::size_t{3} << 20);
    EXPECT_TRUE(upload_proven);

    ASSERT_FALSE(navigations.empty());
    // A fetched document is judged before it is shown, when the engine says which frame it is for.
    EXPECT_EQ(navigations.back().url, "data:text/html,blocked");
    // The optional must hold a value as well as be true; an engine that left the frame unknown
    // would fail here.
    EXPECT_EQ(navigations.back().main_frame, std::optional<bool>(true));
    EXPECT_FALSE(shell.has_window("nowhere"));
    EXPECT_FALSE(shell.show("nowhere"));
}

}  // namespace
}  // namespace zorvi::window_shell
