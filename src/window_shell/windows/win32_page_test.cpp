// The Win32 window shell with pages in it: under Wine, with the test stand-in driven by its browser relay
// (ZORVI_STANDIN_RELAY), so that webviews come and their injected scripts run in a real browser. Without a
// relay the tests are skipped.
#include "window_shell/windows/win32_window_shell.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvi::window_shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* page_url = "data:text/html,<p>upload</p>";

std::unique_ptr<WindowShell> make_shell() {
    auto shell = make_win32_window_shell({"com.zorvi.page-test", "Zorvi page test", std::nullopt},
                                         ZORVI_STANDIN_LOADER);
    EXPECT_TRUE(shell.has_value()) << (shell ? "" : shell.error());
    return shell ? std::move(*shell) : nullptr;
}

WebviewSpec page_spec(std::string script) {
    WebviewSpec webview;
    webview.url = page_url;
    webview.injected_script = std::move(script);
    webview.data_folder = std::filesystem::temp_directory_path() / "zorvi-page-test";
    return webview;
}

// Uploads are numbered from 1 in every document and their answers go to whatever document the view
// shows when they come: an answer for a document that has gone must settle nothing in the next one.
TEST(Win32Pages, AnUploadAnswerForAReloadedDocumentSettlesNothingInTheNext) {
    if (std::getenv("ZORVI_STANDIN_RELAY") == nullptr) {
        GTEST_SKIP() << "no browser relay for the stand-in";
    }
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    std::vector<std::string> answers;
    std::vector<UploadResponder> held;
    WindowSpec spec;
    spec.label = "main";
    spec.title = "Zorvi page test";
    spec.size = Size{400, 300};
    spec.webview = page_spec(R"JS(
host.upload(new Uint8Array([1]), {}).then(function (a) { host.post("answer " + a.text); });
)JS");
    spec.handlers.on_upload = [&](UploadRequest, UploadResponder respond) {
        held.push_back(std::move(respond));
        if (held.size() == 1) {
            // The first document's upload stays open while the view loads the next document.
            EXPECT_TRUE(shell->navigate("main", page_url).has_value());
            return;
        }
        if (held.size() == 2) {
            held[0](UploadReply{200, "application/json", "first document"});
            held[1](UploadReply{200, "application/json", "second document"});
        }
    };
    spec.handlers.on_message = [&](const ScriptMessage& message) {
        answers.push_back(message.text);
        shell->start_timer(1500ms, [&] { shell->quit(0); });
    };
    shell->post([&] {
        auto built = shell->create_window(spec);
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    });
    shell->start_timer(90s, [&] { shell->quit(1); });
    EXPECT_EQ(shell->run(), 0) << "no answer reached a page in time";
    EXPECT_EQ(answers, std::vector<std::string>{"answer second document"});
    EXPECT_EQ(held.size(), 2u);
}

}  // namespace
}  // namespace zorvi::window_shell
