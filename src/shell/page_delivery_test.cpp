/*
 * Checks with a fake window shell that pushed events reach the main window only while it shows the
 * program's origin. Posted tasks wait for run_posted, which lets the test change the page between
 * queueing and evaluation.
 */
#include "shell/page_delivery.h"

#include <gtest/gtest.h>

#include "window_shell/fake/fake_window_shell.h"

namespace zorvi::shell {
namespace {

using window_shell::FakeWindowShell;

class PageDelivery : public ::testing::Test {
  protected:
    PageDelivery() {
        state.origins = web_app_origins(DesktopMode::test, "");
        window_shell::WindowSpec main;
        main.label = "main";
        (void)fake.create_window(main);
        fake.run_posted();
    }
    std::size_t scripts() const { return fake.window("main")->scripts.size(); }

    FakeWindowShell fake;
    AppState state;
    TaskPool pool;
    // Built from the three members above, so it must be declared after them.
    ShellApp app{state, fake, pool, nullptr, {}};
};

TEST_F(PageDelivery, ReachesOnlyAPageThatHoldsTheBridgeWhenTheScriptRuns) {
    fake.start_navigation("main", "http://localhost:4201/patients");
    dispatch_to_main(app, "clientSwap", {Json::object({{"patientId", "1"}})});
    fake.run_posted();
    EXPECT_EQ(scripts(), 1u);

    // Patient data queued for the application's page is dropped when the window has moved on meanwhile.
    dispatch_to_main(app, "clientSwap", {Json::object({{"patientId", "2"}})});
    // The move comes after the dispatch but before the queue runs, so the count stays at 1.
    fake.start_navigation("main", "https://stranger.example/");
    fake.run_posted();
    EXPECT_EQ(scripts(), 1u);

    dispatch_to_main(app, "clientSwap", {Json::object({{"patientId", "3"}})});
    fake.run_posted();
    EXPECT_EQ(scripts(), 1u);
}

}  // namespace
}  // namespace zorvi::shell
