/*
 * Exercises the toolbar state machine through its public functions, with a fake window shell in
 * place of the real one, and checks both the recorded state and the windows that result. A test
 * sends page messages, runs the posted tasks, and plays the page's part itself: loads finish and
 * close verdicts arrive when the test says so. What the program tells a page is read back from the
 * scripts recorded for its window. Delays pass through the fake's clock, so the waits take no real
 * time.
 */
#include "shell/toolbar/toolbars.h"

#include <gtest/gtest.h>

#include "window_shell/fake/fake_window_shell.h"

namespace zorvi::shell {
namespace {

using namespace std::chrono_literals;
using window_shell::FakeWindowShell;
using window_shell::LoadResult;
using window_shell::Monitor;
using window_shell::WindowEvent;

// Start of the script that carries a message to a page. Windows also receive other scripts, such
// as the closing question with `closeVerdict`, and this prefix tells them apart.
constexpr std::string_view dispatch_prefix = "window.__zorviBridge&&window.__zorviBridge.dispatch(";

// One decoded dispatch call; `args` is the JSON array passed as its second argument.
struct Delivery {
    std::string channel;
    Json args;
};

// Gives each test a fresh state with one monitor and a main window but no toolbars. Tests need a
// running main page because openings, closings and moves are reported to it.
class ToolbarsTest : public ::testing::Test {
  protected:
    ToolbarsTest() {
        state.origins = web_app_origins(DesktopMode::test, "");
        fake.set_monitors({Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}});
        // Window events must reach the state machine as they do in the program: cleanup after
        // `fake.destroy` and the move report both start from them.
        fake.set_window_event_handler(
            [this](const WindowEvent& event) { on_toolbar_window_event(app, event); });
        window_shell::WindowSpec main;
        main.label = "main";
        (void)fake.create_window(main);
        fake.run_posted();
        // Gives the main window a URL. It is never taken through `finish_load`, so the tests cover
        // a main page that has navigated but not reported a finished load.
        fake.start_navigation("main", "http://localhost:4201/");
    }

    // Sends one message as the page's argument list, an array with one element. The reply is taken
    // first and the posted tasks run afterwards, so a test can check the effects as soon as this
    // returns.
    ToolbarReply call(const std::string& from, const Json& message, std::optional<double> at = std::nullopt) {
        auto reply = handle_toolbar_call(app, from, Json::array({message}), at);
        fake.run_posted();
        return reply;
    }
    // Sends the event from the component's own window, or from "main" when the component has none.
    // Tests of the calling window, such as the dialog owner, depend on that fallback.
    ToolbarReply event(const std::string& component, const Json& event, const Json& page_state = nullptr,
                       std::optional<double> at = std::nullopt) {
        Json message = Json::object({{"component", component}, {"state", page_state}, {"event", event}});
        return call(label_of(component).value_or("main"), message, at);
    }
    ToolbarReply open(const std::string& component, const Json& data = nullptr,
                      const Json& page_state = nullptr) {
        // `data` is left out rather than sent as null, so the default call is the bare event a
        // page sends when it has nothing to add.
        Json ev = Json::object({{"type", "open"}});
        if (!data.is_null())
            ev["data"] = data;
        return call("main", Json::object({{"component", component}, {"state", page_state}, {"event", ev}}));
    }
    std::optional<std::string> label_of(const std::string& component) const {
        const auto found = state.toolbars.labels.find(component);
        return found == state.toolbars.labels.end() ? std::nullopt : std::optional(found->second);
    }
    // The page of `label` finishes loading the URL it was built with.
    void load(const std::string& label, LoadResult result = {true, false, 0, ""}) {
        // The navigation has to come before the finished load: it sets the window's URL, which is
        // empty until then. The window must exist, since the result of the lookup is dereferenced
        // unchecked.
        fake.start_navigation(label, fake.window(label)->spec.webview.url);
        fake.finish_load(label, std::move(result));
        fake.run_posted();
    }
    void fill_pool() {
        start_toolbar_preload(app);
        fake.run_posted();
        // Iterates over a copy because each finished load takes its entry out of
        // `loading_preloads`; looping over the live vector would use invalidated iterators.
        for (const auto& entry : std::vector(state.toolbars.loading_preloads))
            load(entry.label);
    }
    // Pool windows and opened toolbars share the "toolbar-" prefix, so counts made with this
    // include both.
    std::vector<std::string> toolbar_windows() const {
        std::vector<std::string> labels;
        for (const auto& label : fake.window_labels()) {
            if (label.starts_with("toolbar-"))
                labels.push_back(label);
        }
        return labels;
    }
    // Messages delivered to the page of `label`, oldest first; each is taken only once.
    std::vector<Delivery> delivered(const std::string& label) {
        std::vector<Delivery> out;
        const auto window = fake.window(label);
        if (!window)
            return out;
        // Held by reference so that the position survives between calls; a label seen for the
        // first time starts at 0.
        auto& seen = seen_scripts[label];
        for (std::size_t i = seen; i < window->scripts.size(); ++i) {
            const std::string& script = window->scripts[i];
            if (!script.starts_with(dispatch_prefix))
                continue;
            // Cuts off the prefix and the closing parenthesis and wraps the rest in brackets, so
            // both arguments parse as one array: `dispatch("toolbar:main",[[m]])` becomes
            // `["toolbar:main",[[m]]]`, with the channel in `parts[0]` and the arguments in
            // `parts[1]`.
            const auto parts = Json::parse(
                "[" + script.substr(dispatch_prefix.size(), script.size() - dispatch_prefix.size() - 1) +
                "]");
            out.push_back({parts[0].get<std::string>(), parts[1]});
        }
        // Moves past the skipped scripts too, so the next call starts with scripts added after
        // this one.
        seen = window->scripts.size();
        return out;
    }
    // Reads through `delivered`, so messages on other channels are used up as well: two channels
    // of one window cannot be checked one after the other. On the toolbar channels the single
    // argument is itself an array, which is why tests write `[0][0]`: first the delivery, then the
    // message in it.
    std::vector<Json> messages_on(const std::string& label, const std::string& channel) {
        std::vector<Json> out;
        for (const auto& d : delivered(label)) {
            if (d.channel == channel) {
                EXPECT_EQ(d.args.size(), 1u);
                out.push_back(d.args[0]);
            }
        }
        return out;
    }

    // `app` is built from the three members above it and must stay declared after them, so that it
    // is constructed later and destroyed earlier.
    FakeWindowShell fake;
    AppState state;
    TaskPool pool;
    ShellApp app{state, fake, pool, nullptr, {}};
    std::map<std::string, std::size_t> seen_scripts;
};

TEST_F(ToolbarsTest, FillsThePoolAndOpensFromItWithoutAPageLoad) {
    fill_pool();
    ASSERT_EQ(state.toolbars.ready_preloads.size(), 2u);
    // A copy, because opening a toolbar takes this entry out of `ready_preloads` while its label
    // and id are still needed below.
    const PreloadEntry first = state.toolbars.ready_preloads.front();
    const auto pooled = fake.window(first.label);
    EXPECT_EQ(pooled->spec.webview.url, "http://localhost:4401/toolbar/preload?id=" + first.id);
    EXPECT_FALSE(pooled->visible);
    // A waiting pool window is kept hidden, one pixel in size and in the low-memory state; opening
    // it has to undo all of this.
    EXPECT_EQ(pooled->size, (window_shell::Size{1, 1}));
    EXPECT_TRUE(pooled->memory_low);

    EXPECT_TRUE(open("notes", Json::object({{"userId", "u1"}}), Json::object({{"x", 40}, {"y", 60}}))
                    .result.is_undefined());
    EXPECT_EQ(label_of("notes"), first.label);
    const auto shown = fake.window(first.label);
    EXPECT_TRUE(shown->visible);
    EXPECT_FALSE(shown->memory_low);
    EXPECT_EQ(shown->position, (window_shell::Point{40, 60}));
    EXPECT_FALSE(shown->skip_taskbar);
    EXPECT_TRUE(shown->minimizable);
    // The handover uses the channel named after the preload id, not the component: the pooled page
    // was loaded with that id in its URL, before any component was assigned to it.
    const auto handover = messages_on(first.label, "toolbar:" + first.id);
    ASSERT_EQ(handover.size(), 1u);
    EXPECT_EQ(handover[0][0]["state"], Json::parse(R"({"status":"open","id":"notes"})"));
    EXPECT_EQ(handover[0][0]["event"]["data"]["url"]["pathname"], "/toolbar/action");
    // The main page gets a reduced echo: neither the user data nor the x and y sent with the
    // opening appear in it.
    EXPECT_EQ(json::write(messages_on("main", "toolbar:main").at(0)),
              R"([{"component":"notes","state":{"status":"open"},"event":{"type":"open"}}])");

    // A second opening finds the component open; the pool refills behind the first.
    EXPECT_TRUE(open("notes").result.is_undefined());
    // Three windows are the opened one and two of the pool. The replacement may still be loading,
    // so the next check adds up both pool lists.
    EXPECT_EQ(toolbar_windows().size(), 3u);
    EXPECT_EQ(state.toolbars.loading_preloads.size() + state.toolbars.ready_preloads.size(), 2u);
}

TEST_F(ToolbarsTest, OpensANewWindowAndShowsItOnceItsPageHasLoaded) {
    // The counter supplies the number of the next label, so it has to be read before the opening
    // uses it up.
    const std::string label = "toolbar-" + std::to_string(state.window_counter.load());
    // The pool was never started here, so the component gets a window of its own with its id,
    // state and data percent-encoded in the URL. The "_2" suffix still leads to the widget page
    // and the widget's window settings.
    open("toolbarWidget_2", Json::object({{"userId", "u1"}}));
    ASSERT_EQ(label_of("toolbarWidget_2"), label);
    auto window = fake.window(label);
    EXPECT_EQ(window->spec.webview.url,
              "http://localhost:4401/toolbar/"
              "widget?id=toolbarWidget_2&state=null&data=%7B%22userId%22%3A%22u1%22%7D");
    EXPECT_FALSE(window->visible);
    EXPECT_TRUE(window->always_on_top);
    EXPECT_TRUE(window->skip_taskbar);
    EXPECT_FALSE(window->minimizable);
    load(label);
    window = fake.window(label);
    EXPECT_TRUE(window->visible);
    // The opening named no position, so this is the default place, inside the 1040-pixel-high work
    // area of the fixture's monitor.
    EXPECT_EQ(window->position, (window_shell::Point{300, 980}));
    // A reload shows nothing again.
    (void)fake.hide(label);
    // The window is hidden first so that a second show would be noticed: the first load has used
    // up the pending show.
    load(label);
    EXPECT_FALSE(fake.window(label)->visible);
}

TEST_F(ToolbarsTest, AFailedOpeningLeavesNothingBehind) {
    const std::string taken = "toolbar-" + std::to_string(state.window_counter.load());
    window_shell::WindowSpec squatter;
    // Occupies the label the next toolbar would get, which makes creating its window fail.
    squatter.label = taken;
    (void)fake.create_window(squatter);
    const auto reply = open("notes");
    ASSERT_TRUE(reply.result.is_error());
    EXPECT_FALSE(label_of("notes"));
    EXPECT_FALSE(state.toolbars.specs.contains("notes"));
    EXPECT_TRUE(state.toolbars.pending_shows.empty());
    // Works although the other window still holds its label: the failed attempt used up that
    // number, and the next opening gets a new one. Leftover state from the first attempt would
    // make the component look open already.
    EXPECT_TRUE(open("notes").result.is_undefined());
    EXPECT_TRUE(label_of("notes"));
}

TEST_F(ToolbarsTest, APageThatFailedToLoadIsDestroyed) {
    fill_pool();
    // Starting a full pool again must not add windows; it stays at two.
    start_toolbar_preload(app);
    fake.run_posted();
    ASSERT_EQ(state.toolbars.ready_preloads.size(), 2u);
    discard_preload_pool(app);
    // Discarding the pool also turned preloading off, and `preload_toolbars` does nothing while it
    // is off.
    state.toolbars.preload_enabled = true;
    preload_toolbars(app);
    const auto entries = state.toolbars.loading_preloads;
    ASSERT_EQ(entries.size(), 2u);
    // A load that failed outright costs the window, while a cancelled one still counts as ready.
    // The pool is not refilled at once: one ready entry remains and nothing is loading.
    load(entries[0].label, {false, false, 12, "cannot connect"});
    load(entries[1].label, {false, true, 14, "cancelled"});
    EXPECT_FALSE(fake.has_window(entries[0].label));
    EXPECT_TRUE(fake.has_window(entries[1].label));
    ASSERT_EQ(state.toolbars.ready_preloads.size(), 1u);
    EXPECT_EQ(state.toolbars.ready_preloads[0].label, entries[1].label);
    EXPECT_TRUE(state.toolbars.loading_preloads.empty());
}

TEST_F(ToolbarsTest, ActionToolbarsCloseAfterTheirPagesVerdict) {
    for (const char* name : {"a", "b", "c"}) {
        open(name);
        load(*label_of(name));
    }
    const std::string a = *label_of("a"), b = *label_of("b"), c = *label_of("c");
    for (const char* name : {"a", "b", "c"})
        event(name, Json::object({{"type", "close"}}));
    // Closing first runs a script in the page; the window stays until a verdict or the timeout
    // decides.
    EXPECT_NE(fake.window(a)->scripts.back().find("closeVerdict(false)"), std::string::npos);
    // The three pages cover the three outcomes: `a` agrees, `b` refuses and `c` never answers.
    on_toolbar_close_verdict(app, a, false);
    on_toolbar_close_verdict(app, b, true);
    fake.run_posted();
    EXPECT_FALSE(fake.has_window(a));
    EXPECT_FALSE(label_of("a"));
    EXPECT_EQ(json::write(messages_on("main", "toolbar:main").back()),
              R"([{"component":"a","state":{"status":"closed"},"event":{"type":"close"}}])");
    fake.advance(2000ms);
    EXPECT_TRUE(fake.has_window(b)) << "kept by its page";
    EXPECT_FALSE(fake.has_window(c)) << "silent page, closed after 2 s";
    // A late verdict changes nothing.
    on_toolbar_close_verdict(app, b, false);
    EXPECT_TRUE(fake.has_window(b));

    // The timer of the refused close must not end a later close early.
    event("b", Json::object({{"type", "close"}}));
    // With the second close taken as time 0, its timer is due at 2000. The page refuses at 1500
    // and the third close starts there, due at 3500. At 2500 the old timer has passed and `b` must
    // still be open; at 3500 it closes.
    fake.advance(1500ms);
    on_toolbar_close_verdict(app, b, true);
    event("b", Json::object({{"type", "close"}}));
    fake.advance(1000ms);
    EXPECT_TRUE(fake.has_window(b));
    fake.advance(1000ms);
    EXPECT_FALSE(fake.has_window(b));
}

// The widget's window outlives a close so that it can return quickly, but just for the user it was
// opened for.
TEST_F(ToolbarsTest, TheWidgetHidesWithItsActionToolbarsAndComesBackForItsUser) {
    open("toolbarWidget", Json::object({{"userId", "u1"}}));
    const std::string widget = *label_of("toolbarWidget");
    load(widget);
    open("notes");
    load(*label_of("notes"));
    // Discards the messages of the openings, so that later checks see what the close caused.
    delivered("main");

    event("toolbarWidget", Json::object({{"type", "close"}}));
    EXPECT_FALSE(fake.window(widget)->visible);
    EXPECT_EQ(state.toolbars.hidden_widgets.at("toolbarWidget"), "u1");
    // The action toolbar is merely asked at this point; it is marked as closing and keeps its
    // window while the verdict is pending.
    EXPECT_TRUE(state.toolbars.closing.contains(*label_of("notes")));
    EXPECT_EQ(json::write(messages_on("main", "toolbar:main").back()),
              R"([{"component":"toolbarWidget","state":{"status":"closed"},"event":{"type":"close"}}])");

    const auto windows_before = fake.window_labels();
    open("toolbarWidget", Json::object({{"userId", "u1"}}));
    EXPECT_TRUE(fake.window(widget)->visible);
    // Equal label lists prove that the hidden window was reused and none was created.
    EXPECT_EQ(fake.window_labels(), windows_before);

    event("toolbarWidget", Json::object({{"type", "close"}}));
    // Another user must not get the page that was loaded for `u1`, so the hidden window is
    // destroyed and a new one opened.
    open("toolbarWidget", Json::object({{"userId", "u2"}}));
    EXPECT_FALSE(fake.has_window(widget));
    ASSERT_TRUE(label_of("toolbarWidget"));
    EXPECT_NE(*label_of("toolbarWidget"), widget);

    // Signed out: discarded for good.
    const std::string fresh = *label_of("toolbarWidget");
    event("toolbarWidget", Json::object({{"type", "close"}, {"data", {{"forget", true}}}}));
    EXPECT_FALSE(fake.has_window(fresh));
    EXPECT_FALSE(label_of("toolbarWidget"));
}

TEST_F(ToolbarsTest, SizeReportsApplyInPageOrderAndHiddenWidgetsStayHidden) {
    open("report_2");
    const std::string label = *label_of("report_2");
    load(label);
    event("report_2", Json::object({{"type", "ready"}}), Json::object({{"width", 400}, {"height", 300}}),
          2000);
    // Stamped 1000 after a report stamped 2000, this one is out of date and ignored; otherwise the
    // window would shrink to 10 by 10.
    event("report_2", Json::object({{"type", "ready"}}), Json::object({{"width", 10}, {"height", 10}}), 1000);
    EXPECT_EQ(fake.window(label)->size, (window_shell::Size{400, 300}));
    // An equal time stamp is still accepted, since just older ones are dropped. The sizes are
    // clamped: width 0 becomes 1 and height 90000 becomes 16384.
    event("report_2", Json::object({{"type", "ready"}}), Json::object({{"width", 0}, {"height", 90000}}),
          2000);
    EXPECT_EQ(fake.window(label)->size, (window_shell::Size{1, 16384}));
    // A report without a time stamp is applied too. It restores 400 by 300, the size the next
    // opening is expected to start with.
    event("report_2", Json::object({{"type", "ready"}}), Json::object({{"width", 400}, {"height", 300}}));

    open("report_1");
    // `report_1` has reported nothing yet: it takes over the last size of `report_2`, whose name
    // differs just in the number.
    EXPECT_EQ(fake.window(*label_of("report_1"))->size, (window_shell::Size{400, 300}));

    open("toolbarWidget");
    const std::string widget = *label_of("toolbarWidget");
    load(widget);
    event("toolbarWidget", Json::object({{"type", "close"}}));
    delivered(widget);
    // A hidden widget's page can still report its size. The window takes it, but it must neither
    // reappear nor get a message that would make its page act as if it were open.
    event("toolbarWidget", Json::object({{"type", "ready"}}), Json::object({{"width", 50}, {"height", 40}}));
    EXPECT_EQ(fake.window(widget)->size, (window_shell::Size{50, 40}));
    EXPECT_FALSE(fake.window(widget)->visible);
    EXPECT_TRUE(messages_on(widget, "toolbar:toolbarWidget").empty());
}

TEST_F(ToolbarsTest, RequestsReachTheMainPageAndItsAnswersTheAskingToolbar) {
    open("notes");
    const std::string notes = *label_of("notes");
    load(notes);
    delivered("main");
    const Json request = Json::object({{"type", "request"},
                                       {"requestId", "toolbar:api:r1"},
                                       {"data", {{"service", "patients"}, {"method", "search"}}}});
    EXPECT_EQ(event("notes", request).result, integrations::HandlerResult::value("Success"));
    // The id is still waiting for its answer, so using it again is refused; a second entry would
    // leave it unclear who gets the answer.
    EXPECT_EQ(event("notes", request).result, integrations::HandlerResult::error("Duplicate request id"));
    EXPECT_EQ(event("notes", Json::object({{"type", "request"}})).result,
              integrations::HandlerResult::error("Missing request ID"));
    const auto forwarded = messages_on("main", "toolbar:main");
    // Of the three calls, just the accepted one reached the main page.
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0][0]["event"], request);

    EXPECT_FALSE(relay_toolbar_answer(app, "toolbar:api:other", Json::array()));
    // Each answer goes to the component named in its `source`: two to `notes`, the third to the
    // main page. The first is marked complete, yet the second, from the same batch, is still
    // delivered; the request ends with the batch.
    const Json answers = Json::parse(R"([{"event":{"source":"notes","complete":true},"data":1},
                                         {"event":{"source":"notes"},"data":2},
                                         {"event":{"source":"main"},"data":3}])");
    EXPECT_TRUE(relay_toolbar_answer(app, "toolbar:api:r1", answers));
    fake.run_posted();
    const auto relayed = messages_on(notes, "toolbar:notes");
    ASSERT_EQ(relayed.size(), 2u);
    // Answers arrive one by one, each in an array of its own, not as the batch that was sent.
    EXPECT_EQ(relayed[0], Json::array({answers[0]}));
    EXPECT_EQ(relayed[1], Json::array({answers[1]}));
    EXPECT_EQ(messages_on("main", "toolbar:main").size(), 1u);
    EXPECT_FALSE(relay_toolbar_answer(app, "toolbar:api:r1", answers)) << "complete ended the request";

    // A destroyed toolbar takes its unanswered requests along.
    event("notes", Json::object({{"type", "request"}, {"requestId", "toolbar:api:r2"}}));
    (void)fake.destroy(notes);
    EXPECT_FALSE(relay_toolbar_answer(app, "toolbar:api:r2", answers));
}

TEST_F(ToolbarsTest, BroadcastsDialogsAndUnknownEvents) {
    fill_pool();
    open("notes");
    const auto reply =
        event("notes", Json::object({{"type", "broadcastPatientContext"}, {"data", {{"nhs", "1"}}}}));
    EXPECT_EQ(json::write(reply.result.json()),
              R"({"success":true,"message":"Patient context broadcast initiated to toolbars."})");
    // The unused pool window has to get the context as well, or a toolbar opened from it later
    // would lack it.
    for (const auto& label : toolbar_windows()) {
        if (fake.window(label)->url.empty())
            continue;  // still loading: its page has no bridge yet
        const auto got = messages_on(label, "toolbar-patient-context-update");
        ASSERT_EQ(got.size(), 1u) << label;
        // This channel carries the data object itself, without the array around it that the
        // toolbar channels use.
        EXPECT_EQ(got[0], Json::parse(R"({"nhs":"1"})"));
    }
    EXPECT_TRUE(messages_on("main", "toolbar-patient-context-update").empty());

    const auto dialog = event("notes", Json::parse(R"({"type":"dialog","data":{"options":{"title":"T"}}})"));
    ASSERT_TRUE(dialog.dialog);
    EXPECT_EQ(dialog.dialog->owner, label_of("notes"));
    EXPECT_EQ(dialog.dialog->spec.title, "T");
    // `gone` has no window, so the call comes from the main window, which then owns the dialog.
    EXPECT_EQ(event("gone", Json::parse(R"({"type":"dialog"})")).dialog->owner, "main");

    // Type names are matched exactly, so "Open" is unknown. The null entry stands for an event
    // without a type, which leaves the end of the message empty.
    for (const auto& [type, message] :
         std::vector<std::pair<Json, std::string>>{{"resize", "Unknown event type resize"},
                                                   {nullptr, "Unknown event type "},
                                                   {"Open", "Unknown event type Open"}}) {
        Json ev = Json::object();
        if (!type.is_null())
            ev["type"] = type;
        EXPECT_EQ(json::write(event("notes", ev).result.json()),
                  R"({"code":500,"message":")" + message + R"(","data":{}})");
    }
    // The payload must be an array of messages; a bare object is answered with undefined and no
    // error.
    EXPECT_TRUE(handle_toolbar_call(app, "main", Json::object(), std::nullopt).result.is_undefined());
}

TEST_F(ToolbarsTest, DragsFollowTheCursorUnlessTheDesktopMovesTheWindow) {
    open("notes", nullptr, Json::object({{"x", 500}, {"y", 400}}));
    const std::string label = *label_of("notes");
    load(label);
    const auto drag = [&](const char* phase) {
        call(label, Json::object({{"component", "notes"},
                                  {"event", {{"type", "drag"}, {"data", {{"phase", phase}}}}}}));
    };
    // With the desktop's own drag refused, the window has to follow the cursor. It is grabbed at
    // (510, 410) while at (500, 400), an offset of 10 in both directions, so the cursor at (530,
    // 390) puts it at (520, 380).
    fake.set_drag_result(fail(std::string("no grab")));
    fake.set_cursor({510, 410});
    drag("start");
    fake.set_cursor({530, 390});
    drag("move");
    EXPECT_EQ(fake.window(label)->position, (window_shell::Point{520, 380}));
    drag("end");
    EXPECT_FALSE(state.toolbars.drags.contains(label));

    // Now the desktop accepts the drag, and the one-pixel change of position stands for its moving
    // the window. Following the cursor as well would put the window at (590, 380), so the position
    // must stay as it was set.
    fake.set_drag_result({});
    drag("start");
    (void)fake.set_position(label, {521, 380});
    fake.set_cursor({600, 390});
    drag("move");
    EXPECT_EQ(state.toolbars.drags.at(label).mode, DragMode::platform);
    EXPECT_EQ(fake.window(label)->position, (window_shell::Point{521, 380}));
}

TEST_F(ToolbarsTest, AMovedWindowIsReportedOnceItStaysPut) {
    open("notes");
    const std::string label = *label_of("notes");
    load(label);
    delivered("main");
    (void)fake.set_position(label, {10, 20});
    fake.window_event(label, WindowEvent::Kind::moved);
    fake.advance(100ms);
    (void)fake.set_position(label, {30, 40});
    fake.window_event(label, WindowEvent::Kind::moved);
    // The second event, at 100 ms, restarts the wait: nothing is reported at 399 ms, and the
    // report comes at 400. Had the first event's timer survived, it would have fired at 300.
    fake.advance(299ms);
    EXPECT_TRUE(messages_on("main", "toolbar:main").empty());
    fake.advance(1ms);
    const auto moves = messages_on("main", "toolbar:main");
    ASSERT_EQ(moves.size(), 1u);
    // The report holds the position when the timer fires, not the one at the first event.
    EXPECT_EQ(moves[0][0]["state"], Json::parse(R"({"x":30,"y":40,"width":1,"height":1})"));
    EXPECT_EQ(moves[0][0]["event"], Json::parse(R"({"type":"move"})"));

    // The window is destroyed while its report is pending; the timer must then find nothing to
    // report. Other messages, such as the closing, may still arrive, so just the type is checked.
    fake.window_event(label, WindowEvent::Kind::moved);
    (void)fake.destroy(label);
    fake.advance(300ms);
    for (const auto& message : messages_on("main", "toolbar:main"))
        EXPECT_NE(message[0]["event"]["type"], "move");
}

TEST_F(ToolbarsTest, AVariantChangeRebuildsThePoolAndMovesTheWidget) {
    fill_pool();
    open("toolbarWidget");
    const std::string widget = *label_of("toolbarWidget");
    fake.run_posted();
    // A copy of the entries still loading; the variant change replaces the list itself.
    const auto old_pool = state.toolbars.loading_preloads;
    apply_toolbar_config(app, Json::parse(R"({"toolbarVariant":"v2"})"));
    fake.run_posted();
    for (const auto& entry : old_pool)
        EXPECT_FALSE(fake.has_window(entry.label));
    ASSERT_EQ(state.toolbars.loading_preloads.size(), 2u);
    for (const auto& entry : state.toolbars.loading_preloads)
        EXPECT_TRUE(fake.window(entry.label)->spec.webview.url.ends_with("&variant=v2"));
    // The open widget keeps its window and label and is navigated to the new variant's URL, while
    // pool windows are destroyed and created anew.
    ASSERT_EQ(fake.window(widget)->navigations.size(), 1u);
    EXPECT_TRUE(fake.window(widget)->navigations[0].ends_with("&variant=v2"));

    const auto windows = fake.window_labels();
    // Neither call may touch a window: the first repeats the current variant, and "V1" in capitals
    // does not count as a change. `preloadWindowsEnabled` set to false leaves a running pool on.
    apply_toolbar_config(app, Json::parse(R"({"toolbarVariant":"v2","preloadWindowsEnabled":false})"));
    apply_toolbar_config(app, Json::parse(R"({"toolbarVariant":"V1"})"));
    fake.run_posted();
    EXPECT_EQ(fake.window_labels(), windows);
    EXPECT_TRUE(state.toolbars.preload_enabled);
}

TEST_F(ToolbarsTest, QuittingAsksOnlyForOpenActionToolbarsAndDestroysEveryToolbar) {
    fill_pool();
    open("toolbarWidget");
    // Neither the open widget nor the pool windows count as action toolbars, so quitting would not
    // ask here.
    EXPECT_FALSE(has_open_action_toolbar(app));
    open("notes");
    EXPECT_TRUE(has_open_action_toolbar(app));
    fake.run_posted();
    destroy_all_toolbars(app);
    fake.run_posted();
    EXPECT_TRUE(toolbar_windows().empty());
    // Preloading has to be off as well, or the pool could fill up again behind the destroyed
    // windows.
    EXPECT_FALSE(state.toolbars.preload_enabled);
    EXPECT_FALSE(has_open_action_toolbar(app));
}

}  // namespace
}  // namespace zorvi::shell
