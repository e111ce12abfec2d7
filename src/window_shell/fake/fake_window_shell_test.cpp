/*
 * Checks the behaviour that tests of window-driving code rely on when they use FakeWindowShell.
 * Each test builds its own shell, installs handlers that record into local variables, plays the
 * clock, page, user or desktop through the driving calls, then compares what was recorded with
 * return values or the shell's own record. Everything runs on the test thread except one post()
 * from a second thread. Handlers inside a WindowSpec have to be set before create_window() takes
 * the spec.
 */
#include "window_shell/fake/fake_window_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorvi::window_shell {
namespace {

using namespace std::chrono_literals;

// Smallest spec the tests need: a label, by which later calls address the window, and a start
// page. Tests add their handlers to the returned copy.
WindowSpec window_spec(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.webview.url = "https://app.zorvi.example/";
    return spec;
}

TEST(FakeWindowShell, TimersFireInDueOrderOnlyWhenTheClockReachesThem) {
    FakeWindowShell shell;
    std::vector<std::string> fired;
    shell.start_timer(300ms, [&] { fired.push_back("late"); });
    shell.start_timer(100ms, [&] { fired.push_back("early"); });
    const TimerId cancelled = shell.start_timer(200ms, [&] { fired.push_back("cancelled"); });
    shell.start_timer(100ms, [&] {
        fired.push_back("same time, started later");
        // A zero delay set while the clock stands at 100ms is due at 100ms, so it has to run
        // within the same advance(), after the timers already waiting for that moment.
        shell.start_timer(0ms, [&] { fired.push_back("started by a timer"); });
    });
    shell.cancel_timer(cancelled);

    shell.advance(99ms);
    EXPECT_TRUE(fired.empty());
    shell.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "same time, started later", "started by a timer"}));
    // Moves the clock from 100ms to 1100ms, past both 200ms and 300ms. Only "late" joins the three
    // earlier entries, so a total of four also proves that the cancelled timer never ran.
    shell.advance(1s);
    EXPECT_EQ(fired.back(), "late");
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_EQ(shell.now(), 1100ms);
    EXPECT_EQ(shell.pending_timers(), 0u);
}

TEST(FakeWindowShell, WorkPostedFromOtherThreadsRunsOnTheTestThreadUntilQuit) {
    FakeWindowShell shell;
    int ran = 0;
    // join() ends the other thread before `ran` is read, so the zero below means the work is still
    // queued, not that the thread has yet to post it.
    std::thread([&] { EXPECT_TRUE(shell.post([&] { ++ran; })); }).join();
    EXPECT_EQ(ran, 0);
    shell.run_posted();
    EXPECT_EQ(ran, 1);
    shell.quit(3);
    EXPECT_FALSE(shell.post([&] { ++ran; }));
    // Zero is the "no timer" answer: ids are handed out from 1, so it cannot be mistaken for a
    // started timer.
    EXPECT_EQ(shell.start_timer(1ms, [] {}), 0u);
    EXPECT_EQ(shell.run(), 3);
    EXPECT_FALSE(shell.create_window(window_spec("main")));
}

TEST(FakeWindowShell, WebviewRequestsWaitForReadinessInOrder) {
    FakeWindowShell shell;
    shell.set_auto_ready(false);
    std::vector<std::string> ready;
    WindowSpec spec = window_spec("main");
    spec.handlers.on_ready = [&](const std::string& label) { ready.push_back(label); };
    ASSERT_TRUE(shell.create_window(std::move(spec)));
    ASSERT_TRUE(shell.evaluate_script("main", "one()"));
    ASSERT_TRUE(shell.set_devtools("main", true, true));
    ASSERT_TRUE(shell.evaluate_script("main", "two()"));
    // window() returns a copy, so each check has to fetch the record again to see later changes.
    EXPECT_TRUE(shell.window("main")->scripts.empty());

    shell.make_ready("main");
    EXPECT_EQ(shell.window("main")->scripts, (std::vector<std::string>{"one()", "two()"}));
    EXPECT_EQ(shell.window("main")->devtools_opened, 1);
    EXPECT_EQ(ready, std::vector<std::string>{"main"});
    // An unknown label fails at once; only a live window that is not ready queues its requests.
    EXPECT_FALSE(shell.evaluate_script("nowhere", "x()"));
}

TEST(FakeWindowShell, ClosesGoThroughTheHandlerAndDestroysDoNot) {
    FakeWindowShell shell;
    std::vector<std::string> events;
    shell.set_window_event_handler([&](const WindowEvent& e) {
        // Keeping just the destroyed events lets the list be compared exactly with destroyed(),
        // whatever other kinds are reported.
        if (e.kind == WindowEvent::Kind::destroyed) {
            events.push_back(e.label);
        }
    });
    bool keep = true;
    // True keeps the window open. `keep` is captured by reference, so changing it later changes
    // the answer without installing a new handler.
    shell.set_close_request_handler([&](const std::string&) { return keep; });
    ASSERT_TRUE(shell.create_window(window_spec("main")));
    ASSERT_TRUE(shell.create_window(window_spec("toolbar-1")));
    EXPECT_FALSE(shell.create_window(window_spec("main")));  // label in use

    EXPECT_FALSE(shell.user_close("main"));
    EXPECT_TRUE(shell.has_window("main"));
    // `keep` is still true here, so the window going away shows that the close handler was not
    // consulted.
    ASSERT_TRUE(shell.destroy("toolbar-1"));  // no close request for a destroy
    keep = false;
    EXPECT_TRUE(shell.user_close("main"));
    EXPECT_EQ(events, (std::vector<std::string>{"toolbar-1", "main"}));
    EXPECT_EQ(shell.destroyed(), events);
}

TEST(FakeWindowShell, PageDrivenEventsReachTheHandlersWithTheirFacts) {
    FakeWindowShell shell;
    std::vector<ScriptMessage> messages;
    std::vector<PageLoad> loads;
    WindowSpec spec = window_spec("main");
    spec.handlers.on_message = [&](const ScriptMessage& m) { messages.push_back(m); };
    spec.handlers.on_page_load = [&](const PageLoad& l) { loads.push_back(l); };
    spec.handlers.on_navigation = [](const NavigationRequest& r) {
        // The slash at the end of the prefix matters: without it, a longer host name that starts
        // with the same text would pass.
        return r.url.starts_with("https://app.zorvi.example/") ? NavigationVerdict::allow
                                                               : NavigationVerdict::cancel;
    };
    spec.handlers.on_new_window = [](const NewWindowRequest& r) {
        auto popup = std::make_shared<WindowSpec>();
        popup->label = "popup-1";
        popup->size = Size{600, 900};
        return r.url.ends_with("/checkout") ? NewWindowAnswer{popup} : NewWindowAnswer::deny();
    };
    ASSERT_TRUE(shell.create_window(std::move(spec)));

    EXPECT_EQ(shell.start_navigation("main", "https://elsewhere.example/"), NavigationVerdict::cancel);
    EXPECT_EQ(shell.start_navigation("main", "https://app.zorvi.example/home"), NavigationVerdict::allow);
    shell.finish_load("main", LoadResult{false, false, 12, "cannot connect"});
    // The allowed navigation reports a start and finish_load() reports the end, which makes two.
    // The cancelled navigation adds none.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].phase, PageLoad::Phase::finished);
    EXPECT_EQ(loads[1].result.error_code, 12);

    // An unproven message from a subframe is still delivered. The handler has to look at the
    // sender's facts to decide what to do with it.
    shell.page_message("main", "{}", false, false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].sender.proven);
    EXPECT_EQ(messages[0].sender.committed_url, "https://app.zorvi.example/home");

    EXPECT_FALSE(shell.request_new_window({"main", "https://app.zorvi.example/other", {}, {}}).create);
    EXPECT_TRUE(shell.request_new_window({"main", "https://pay.example/checkout", {}, {}}).create);
    ASSERT_TRUE(shell.window("popup-1"));
    // The handler left the popup's URL unset, so this address was filled in from the request.
    EXPECT_EQ(shell.window("popup-1")->spec.webview.url, "https://pay.example/checkout");
}

TEST(FakeWindowShell, UploadsCarryBytesAndTakeTheFirstAnswer) {
    FakeWindowShell shell;
    WindowSpec spec = window_spec("main");
    spec.handlers.on_upload = [&](const UploadRequest& request, const UploadResponder& respond) {
        EXPECT_TRUE(request.sender.proven);
        EXPECT_EQ(request.headers.at("x-name"), "a.pdf");
        // Answered later, as a staging job on another thread would through the loop.
        shell.post([respond, size = request.body.size()] {
            // Five bytes were uploaded, so the body is "5". The size was copied into the posted
            // work because the request is only a reference passed to the handler.
            respond(UploadReply{200, "application/json", std::to_string(size)});
            respond(UploadReply{500, "text/plain", "second answer"});
        });
    };
    ASSERT_TRUE(shell.create_window(std::move(spec)));
    // upload() runs posted work before it returns, so the delayed answer is already here without a
    // run_posted() call.
    auto reply = shell.upload("main", {{"x-name", "a.pdf"}}, std::vector<std::uint8_t>(5, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "5");
    // An unknown window yields a 404 reply, not an empty optional, so it can be dereferenced
    // directly.
    EXPECT_EQ(shell.upload("nowhere", {}, {})->status, 404);
}

TEST(FakeWindowShell, DialogsAnswerFromTheQueueOrCancel) {
    FakeWindowShell shell;
    // The cancel result is 1, the index of "Keep". The second dialog returns it because 7 is out
    // of range, the third because the queue is empty.
    TaskDialogSpec spec{"Quit", "Quit now?", std::nullopt, {"Quit", "Keep"}, 0, 1, DialogIcon::warning};
    shell.queue_dialog_answer(0);
    shell.queue_dialog_answer(7);  // names no button
    EXPECT_EQ(shell.show_task_dialog(spec, "main"), 0u);
    EXPECT_EQ(shell.show_task_dialog(spec, "main"), 1u);
    EXPECT_EQ(shell.show_task_dialog(spec, std::nullopt), 1u);
    EXPECT_EQ(shell.dialogs().size(), 3u);
}

TEST(FakeWindowShell, SingleInstanceHandsOverOrTakesLaterStarts) {
    FakeWindowShell shell;
    std::vector<SecondStart> starts;
    auto role = shell.claim_single_instance({"com.zorvihealth", {}}, {{"zorvi"}, "/"},
                                            [&](SecondStart s) { starts.push_back(std::move(s)); });
    ASSERT_EQ(role, InstanceRole::first);
    shell.second_start({{"zorvi", "zorvi://a/b"}, "/tmp"});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].arguments[1], "zorvi://a/b");
    shell.release_single_instance();
    // After the release a later start no longer reaches the callback, so the count stays at 1.
    shell.second_start({{"zorvi"}, "/tmp"});
    EXPECT_EQ(starts.size(), 1u);

    FakeWindowShell second;
    second.set_other_instance_running(true);
    // The callback may be empty here: a shell that hands over its own start does not become the
    // one receiving later starts.
    EXPECT_EQ(second.claim_single_instance({"com.zorvihealth", {}}, {{"zorvi", "x"}, "/"}, {}),
              InstanceRole::handed_over);
    EXPECT_EQ(second.handed_over().size(), 1u);
}

}  // namespace
}  // namespace zorvi::window_shell
