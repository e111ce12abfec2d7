/*
 * Runs the main window's event handler and the navigation check against a fake window shell, which
 * records scripts, memory state and opened links. Events and navigations are fed in by hand, and
 * run_posted then runs the work queued on the fake. The fixture wires on_main_window_event to two
 * windows, so each test can also show that a toolbar is left alone; the frame test builds its own
 * window with the real bridge handlers.
 */
#include "shell/webview_handlers.h"

#include <gtest/gtest.h>

#include "window_shell/fake/fake_window_shell.h"

namespace zorvi::shell {
namespace {

using window_shell::FakeWindowShell;
using window_shell::WindowEvent;

class MainWindowEvents : public ::testing::Test {
  protected:
    MainWindowEvents() {
        state.origins = web_app_origins(DesktopMode::test, "");
        for (const char* label : {"main", "toolbar-1"}) {
            // These windows have a label and no handlers, so the navigations below pass no check
            // and merely give each window a current URL.
            window_shell::WindowSpec spec;
            spec.label = label;
            (void)fake.create_window(spec);
        }
        fake.run_posted();
        fake.start_navigation("main", "http://localhost:4201/inbox");
        fake.start_navigation("toolbar-1", "http://localhost:4401/toolbar/action?id=notes");
        fake.set_window_event_handler([this](const WindowEvent& event) { on_main_window_event(app, event); });
    }
    // Raises the event and runs what it posted, so a test can look at the result straight away.
    void event(const std::string& label, WindowEvent::Kind kind) {
        fake.window_event(label, kind);
        fake.run_posted();
    }

    FakeWindowShell fake;
    AppState state;
    TaskPool pool;
    // Declared last because it is built from the members above: they are constructed before it and
    // destroyed after it.
    ShellApp app{state, fake, pool, nullptr, {}};
};

TEST_F(MainWindowEvents, FocusAndBlurReachTheMainPageOnly) {
    event("main", WindowEvent::Kind::focused);
    event("main", WindowEvent::Kind::unfocused);
    event("toolbar-1", WindowEvent::Kind::focused);
    event("main", WindowEvent::Kind::moved);

    // Four events went in and two scripts came out, in order: the toolbar's focus and the main
    // window's move add nothing.
    EXPECT_EQ(fake.window("main")->scripts,
              (std::vector<std::string>{"window.__zorviBridge&&window.__zorviBridge.dispatch(\"focus\",[])",
                                        "window.__zorviBridge&&window.__zorviBridge.dispatch(\"blur\",[])"}));
    EXPECT_TRUE(fake.window("toolbar-1")->scripts.empty());
}

TEST_F(MainWindowEvents, AMinimisedMainWindowUsesLessMemoryUntilItIsRestored) {
    (void)fake.minimise("main");
    // The memory target is set in the event handler, so the state change needs a resized event
    // after it.
    event("main", WindowEvent::Kind::resized);
    EXPECT_TRUE(fake.window("main")->memory_low);

    (void)fake.restore("main");
    event("main", WindowEvent::Kind::resized);
    EXPECT_FALSE(fake.window("main")->memory_low);

    // A toolbar's size is its own business.
    (void)fake.minimise("toolbar-1");
    event("toolbar-1", WindowEvent::Kind::resized);
    EXPECT_FALSE(fake.window("toolbar-1")->memory_low);
}

TEST(FrameNavigation, EachFrameIsJudgedByWhereItWasItself) {
    FakeWindowShell fake;
    AppState state;
    state.origins = web_app_origins(DesktopMode::test, "");
    TaskPool pool;
    ShellApp app{state, fake, pool, nullptr, {}};
    (void)fake.create_window(bridge_window_spec(app, "main", "http://localhost:4201/"));
    fake.run_posted();
    using window_shell::NavigationVerdict;
    // Gives the main window a current URL on the application's origin, which the frame checks
    // below are judged against.
    ASSERT_EQ(fake.start_navigation("main", "http://localhost:4201/inbox"), NavigationVerdict::allow);

    // Frame 1 shows a page of the application; frame 2 embeds another site.
    EXPECT_EQ(fake.start_navigation("main", "http://localhost:4201/letter/7", false, 1),
              NavigationVerdict::allow);
    EXPECT_EQ(fake.start_navigation("main", "https://viewer.example/doc", false, 2),
              NavigationVerdict::allow);
    // Allowed because frame 2 was last let go to the same site; the check remembers that URL under
    // the frame's number.
    EXPECT_EQ(fake.start_navigation("main", "https://viewer.example/page/2", false, 2),
              NavigationVerdict::allow);
    EXPECT_TRUE(fake.opened_links().empty());

    // The application's own frame cannot be taken elsewhere: the link goes to the default browser.
    EXPECT_EQ(fake.start_navigation("main", "https://elsewhere.example/", false, 1),
              NavigationVerdict::cancel);
    // Exactly one link is expected, so the allowed frame navigations must not have opened anything
    // outside.
    EXPECT_EQ(fake.opened_links(), std::vector<std::string>{"https://elsewhere.example/"});
}

}  // namespace
}  // namespace zorvi::shell
