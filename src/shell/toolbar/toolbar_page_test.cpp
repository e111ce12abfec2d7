/*
 * Fixes the exact texts and fallbacks of the toolbar page protocol: URLs, message envelopes,
 * request ids, answers, dialogs, drag events and sizes. Inputs are mostly literal JSON, including
 * wrong types and wrong letter case, because the functions must answer such input with a default
 * or nothing. The three origins differ, so a URL built on the wrong one fails.
 */
#include "shell/toolbar/toolbar_page.h"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

const WebAppOrigins origins{"https://app.example", "https://ext.example", "https://bar.example",
                            DesktopMode::production};

TEST(ToolbarUrl, CarriesTheQueryInOrderOnTheVariantsOrigin) {
    // The event has no "data" member, so the query has no type between id and state; its own
    // "type" of "open" must not be mistaken for one.
    ToolbarSpec widget{"toolbarWidget",          "widget",       Json::object({{"type", "open"}}),
                       Json::object({{"a", 1}}), Json::object(), ToolbarVariant::v2};
    const ToolbarUrl url = toolbar_url(origins, widget);
    EXPECT_EQ(url.pathname, "/toolbar/widget");
    // The state {"a":1} is written without spaces and then percent-encoded, and an empty data
    // object still appears as %7B%7D.
    EXPECT_EQ(url.search, "?id=toolbarWidget&state=%7B%22a%22%3A1%7D&data=%7B%7D&variant=v2");
    EXPECT_EQ(url.origin, "https://bar.example");
    EXPECT_EQ(url.href, "https://bar.example/toolbar/widget" + url.search);

    // Here the state is present but holds JSON null, which differs from the absent data beside it:
    // one gives "state=null", the other no parameter. The space in the id becomes "+", as form
    // encoding demands.
    ToolbarSpec action{"notes 1",     "action",     Json::parse(R"({"data":{"componentType":"form"}})"),
                       Json(nullptr), std::nullopt, ToolbarVariant::off};
    EXPECT_EQ(toolbar_url(origins, action).href,
              "https://ext.example/toolbar/action?id=notes+1&type=form&state=null");
    // A numeric componentType and a state that has been reset both vanish from the query, leaving
    // the id alone.
    action.event = Json::parse(R"({"data":{"componentType":3}})");
    action.state.reset();
    EXPECT_EQ(toolbar_url(origins, action).search, "?id=notes+1");
}

TEST(ToolbarMessage, LeavesOutANullState) {
    EXPECT_EQ(json::write(toolbar_message("a", Json(nullptr), Json::object({{"type", "x"}}))),
              R"([{"component":"a","event":{"type":"x"}}])");
    // An empty object is not null and is therefore kept. The event is passed through whatever its
    // type, here a plain string.
    EXPECT_EQ(json::write(toolbar_message("a", Json::object(), "e")),
              R"([{"component":"a","state":{},"event":"e"}])");
}

TEST(ToolbarComponents, BaseComponentDecidesTheWidget) {
    EXPECT_EQ(base_component_of("report_1_b"), "report");
    EXPECT_TRUE(is_widget("toolbarWidget"));
    EXPECT_TRUE(is_widget("toolbarWidget_2"));
    // The name must end or continue with "_" after the base; a longer word or another letter case
    // makes it an action toolbar.
    EXPECT_FALSE(is_widget("toolbarWidgetX"));
    EXPECT_FALSE(is_widget("toolbarwidget"));
}

TEST(ToolbarRequests, ShortIdsAndDescriptions) {
    // The last id has ten characters in 18 bytes, the final eight taking two bytes each. Counting
    // bytes would keep just four of them; the expected text keeps all eight.
    const std::pair<std::string, std::string> ids[] = {
        {"toolbar:api:0123456789abcdef:getUser", "01234567"},
        {"toolbar:api:abc", "abc"},
        {"toolbar-request-42", "quest-42"},
        {"short", "short"},
        {"xx\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
    };
    for (const auto& [id, expected] : ids)
        EXPECT_EQ(short_request_id(id), expected) << id;
    EXPECT_EQ(request_description(Json::parse(R"({"data":{"service":"patients","method":"search"}})")),
              "patients.search");
    // The method lacks its service, so the subtype is used; the next check has no subtype either
    // and ends at "request".
    EXPECT_EQ(request_description(Json::parse(R"({"subtype":"lookup","data":{"method":"search"}})")),
              "lookup");
    EXPECT_EQ(request_description(Json::parse(R"({"data":{"method":"search"}})")), "request");
}

TEST(ToolbarRequests, AnswerKindFollowsJavaScriptTruthiness) {
    // The text "no" and an empty array both count as true, unlike 0, "" and null. When complete
    // and error are both set, error wins, and an event that is not an object has no members and so
    // reads as data.
    const std::pair<const char*, std::string_view> answers[] = {
        {R"({})", "data"},
        {R"({"complete":0})", "data"},
        {R"({"complete":""})", "data"},
        {R"({"complete":null})", "data"},
        {R"({"complete":"no"})", "complete"},
        {R"({"complete":[]})", "complete"},
        {R"({"complete":true,"error":1})", "error"},
        {R"("not an object")", "data"},
    };
    for (const auto& [event, kind] : answers)
        EXPECT_EQ(answer_kind(Json::parse(event)), kind) << event;
}

TEST(ToolbarDialog, OptionsWithDefaults) {
    auto spec =
        toolbar_dialog(Json::parse(R"({"data":{"options":{"type":"warning","title":"T","message":"M"}}})"));
    EXPECT_EQ(spec.title, "T");
    EXPECT_EQ(spec.heading, "M");
    EXPECT_EQ(spec.icon, window_shell::DialogIcon::warning);
    EXPECT_EQ(spec.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(spec.text);

    // With a capital the type is unknown, so the error icon replaces it.
    spec = toolbar_dialog(Json::parse(R"({"data":{"options":{"type":"Warning"}}})"));
    EXPECT_EQ(spec.icon, window_shell::DialogIcon::error);
    // Options of the wrong type are treated like missing ones, and each default applies.
    spec = toolbar_dialog(Json::parse(R"({"data":{"options":"x"}})"));
    EXPECT_EQ(spec.title, "Error");
    EXPECT_EQ(spec.heading,
              "An unknown error occurred. Please contact Zorvi Support if this issue persists.");
    EXPECT_EQ(toolbar_dialog(Json::parse(R"({"data":{"options":{"type":"question"}}})")).icon,
              window_shell::DialogIcon::warning);
}

TEST(ToolbarCall, DragPhaseOnlyFromAWellFormedDragEvent) {
    EXPECT_EQ(drag_phase(Json::parse(R"([{"event":{"type":"drag","data":{"phase":"move"}}}])")), "move");
    // In turn: no enclosing array, an empty array, a phase that is not text, a type in the wrong
    // case, and data that is not an object.
    for (const char* call : {R"({"event":{"type":"drag","data":{"phase":"move"}}})", R"([])",
                             R"([{"event":{"type":"drag","data":{"phase":1}}}])",
                             R"([{"event":{"type":"Drag","data":{"phase":"move"}}}])",
                             R"([{"event":{"type":"drag","data":"move"}}])"}) {
        EXPECT_FALSE(drag_phase(Json::parse(call))) << call;
    }
}

TEST(ToolbarCall, PageSizesAreClampedToWhatAWindowCanBe) {
    EXPECT_EQ(page_size(Json::parse(R"({"width":300.5,"height":80})")), (window_shell::Size{300.5, 80}));
    // Each side is clamped separately, so a width below the minimum leaves a valid height
    // untouched, as the next check shows.
    EXPECT_EQ(page_size(Json::parse(R"({"width":0,"height":1e9})")), (window_shell::Size{1, 16384}));
    EXPECT_EQ(page_size(Json::parse(R"({"width":-5,"height":20})")), (window_shell::Size{1, 20}));
    // Numeric text is not converted, and an array has no width or height to find.
    EXPECT_FALSE(page_size(Json::parse(R"({"width":"300","height":80})")));
    EXPECT_FALSE(page_size(Json::parse(R"([300,80])")));
}

TEST(ToolbarConfig, VariantNamesAreExact) {
    EXPECT_EQ(variant_named("v2"), ToolbarVariant::v2);
    EXPECT_EQ(variant_named("off"), ToolbarVariant::off);
    EXPECT_FALSE(variant_named("V2"));
    // The number 2 is refused although it equals the enum's value for v2: only the name selects a
    // variant.
    EXPECT_FALSE(variant_named(2));
}

}  // namespace
}  // namespace zorvi::shell
