// Pins the declarations of webview2.h to the runtime's published numbers. The slot of a method is read by
// calling it on an object whose every slot answers its own index, so a misplaced declaration shows even
// when the stand-in runtime shares the header.
#include "window_shell/windows/webview2.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace zorvi::window_shell::webview2 {
namespace {

// Returns its own template number as the HRESULT, so a call that lands in slot 27 yields 27. It
// declares just the object pointer, although many probed methods are called with further
// arguments. That holds where the caller cleans up the stack, as in the 64-bit Windows calling
// convention. The arguments are not read, so the cases can pass null pointers.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE answer_slot(void*) {
    return static_cast<HRESULT>(N);
}

// Expands the index sequence into one instance of answer_slot per number, in order, so entry i of
// the array answers i. The array plays the part of a virtual function table, whose entries are
// plain code addresses, hence the cast to void*.
template <std::size_t... N>
std::array<void*, sizeof...(N)> slot_table(std::index_sequence<N...>) {
    return {reinterpret_cast<void*>(&answer_slot<N>)...};
}

// An object laid out as a COM object: a pointer to a table of function pointers.
struct SlotProbe {
    // Must stay the first member: a call through an interface pointer reads the table's address
    // from the first bytes of the object. Since answer_slot ignores the object, nothing else is
    // needed behind it.
    void* const* table;
};

// Gives a pointer that serves for calling declared methods and nothing more. There is no reference
// count and no identity behind it: slots 0 to 2, where IUnknown has QueryInterface, AddRef and
// Release, answer numbers like the rest. The pointer therefore stays a raw one, and the static
// object needs no release.
template <class Interface>
Interface* probe() {
    // Function statics, so there is one table and one object per Interface, and both outlast the
    // calls made through the returned pointer. 128 entries cover the highest slot tested, 120 for
    // put_MemoryUsageTargetLevel. A case with a slot of 128 or more would read past the table, so
    // the count has to grow with it.
    static const auto table = slot_table(std::make_index_sequence<128>());
    // Keeps the address of the array's storage, so the table has to be initialised before the
    // object and must not move afterwards.
    static SlotProbe object{table.data()};
    return reinterpret_cast<Interface*>(&object);
}

// Formats an identifier in lower case and without braces, the form of the strings it is compared
// with. Data1 to Data3 are printed as integers and Data4 byte by byte, with its first two bytes
// before the last hyphen: 8c 05 95 a9 ce b9 d1 c5 becomes 8c05-95a9ceb9d1c5.
std::string text_of(const GUID& g) {
    // The text takes 8 + 4 + 4 + 4 + 12 digits and 4 hyphens, which makes 36 characters, or 37
    // with the terminator.
    char out[40];
    // The fixed widths keep leading zeros; without them an identifier that starts with 0c8a1275
    // would come out one digit short and never match. The bytes are padded to two digits for the
    // same reason.
    std::snprintf(out, sizeof out, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return out;
}

// Compares text instead of raw GUID bytes, so that a mismatch prints both identifiers in readable
// form. COM interfaces are requested by this number, so a wrong digit in a declaration would show
// at run time as an interface that the runtime does not have.
TEST(WebView2Declarations, IdentifiersMatchThePublishedOnes) {
    // Interfaces that the program implements, such as EnvironmentOptions, belong in the list too:
    // there the identifier is what the program compares an incoming request with.
    const struct {
        const char* name;
        GUID declared;
        const char* published;
    } cases[] = {
        {"Environment", ICoreWebView2Environment::iid, "b96d755e-0319-4e92-a296-23436f46a1fc"},
        {"EnvironmentOptions", ICoreWebView2EnvironmentOptions::iid, "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},
        {"Controller", ICoreWebView2Controller::iid, "4d00c0d1-9434-4eb6-8078-8697a560334f"},
        {"Controller2", ICoreWebView2Controller2::iid, "c979903e-d4ca-4228-92eb-47ee3fa96eab"},
        {"WebView", ICoreWebView2::iid, "76eceacb-0462-4d94-ac83-423a6793775e"},
        {"WebView_4", ICoreWebView2_4::iid, "20d02d59-6df2-42dc-bd06-f98a694b1302"},
        {"WebView_17", ICoreWebView2_17::iid, "702e75d4-fd44-434d-9d70-1a68a6b1192a"},
        {"WebView_19", ICoreWebView2_19::iid, "6921f954-79b0-437f-a997-c85811897c68"},
        {"Settings", ICoreWebView2Settings::iid, "e562e4f0-d7fa-43ac-8d71-c05150499f00"},
        {"Settings2", ICoreWebView2Settings2::iid, "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a"},
        {"Frame", ICoreWebView2Frame::iid, "f1131a5e-9ba9-11eb-a8b3-0242ac130003"},
        {"Frame2", ICoreWebView2Frame2::iid, "7a6a5834-d185-4dbf-b63f-4a9bc43107d4"},
        {"Deferral", ICoreWebView2Deferral::iid, "c10e7f7b-b585-46f0-a623-8befbf3e4ee0"},
        {"NavigationStartingArgs", ICoreWebView2NavigationStartingEventArgs::iid,
         "5b495469-e119-438a-9b18-7604f25f2e49"},
        {"NavigationCompletedArgs", ICoreWebView2NavigationCompletedEventArgs::iid,
         "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"},
        {"ContentLoadingArgs", ICoreWebView2ContentLoadingEventArgs::iid,
         "0c8a1275-9b6b-4901-87ad-70df25bafa6e"},
        {"WebMessageReceivedArgs", ICoreWebView2WebMessageReceivedEventArgs::iid,
         "0f99a40c-e962-4207-9e92-e3d542eff849"},
        {"PermissionRequestedArgs", ICoreWebView2PermissionRequestedEventArgs::iid,
         "973ae2ef-ff18-4894-8fb2-3c758f046810"},
        {"NewWindowRequestedArgs", ICoreWebView2NewWindowRequestedEventArgs::iid,
         "34acb11c-fc37-4418-9132-f9c21d1eafb9"},
        {"FrameCreatedArgs", ICoreWebView2FrameCreatedEventArgs::iid, "4d6e7b5e-9baa-11eb-a8b3-0242ac130003"},
        {"EnvironmentCompleted", ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid,
         "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
        {"ControllerCompleted", ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::iid,
         "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
        {"AddScriptCompleted", ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::iid,
         "b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
        {"ExecuteScriptCompleted", ICoreWebView2ExecuteScriptCompletedHandler::iid,
         "49511172-cc67-4bca-9923-137112f4c4cc"},
        {"NavigationStarting", ICoreWebView2NavigationStartingEventHandler::iid,
         "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},
        {"ContentLoading", ICoreWebView2ContentLoadingEventHandler::iid,
         "364471e7-f2be-4910-bdba-d72077d51c4b"},
        {"NavigationCompleted", ICoreWebView2NavigationCompletedEventHandler::iid,
         "d33a35bf-1c49-4f98-93ab-006e0533fe1c"},
        {"WebMessageReceived", ICoreWebView2WebMessageReceivedEventHandler::iid,
         "57213f19-00e6-49fa-8e07-898ea01ecbd2"},
        {"PermissionRequested", ICoreWebView2PermissionRequestedEventHandler::iid,
         "15e1c6a3-c72a-4df3-91d7-d097fbec6bfd"},
        {"NewWindowRequested", ICoreWebView2NewWindowRequestedEventHandler::iid,
         "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
        {"WindowCloseRequested", ICoreWebView2WindowCloseRequestedEventHandler::iid,
         "5c19e9e0-092f-486b-affa-ca8231913039"},
        {"FocusChanged", ICoreWebView2FocusChangedEventHandler::iid, "05ea24bd-6452-4926-9014-4b82b498135d"},
        {"FrameCreated", ICoreWebView2FrameCreatedEventHandler::iid, "38059770-9baa-11eb-a8b3-0242ac130003"},
        {"FrameNavigationStarting", ICoreWebView2FrameNavigationStartingEventHandler::iid,
         "e79908bf-2d5d-4968-83db-263fea2c1da3"},
        {"FrameDestroyed", ICoreWebView2FrameDestroyedEventHandler::iid,
         "59dd7b4c-9baa-11eb-a8b3-0242ac130003"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all wrong identifiers.
        EXPECT_EQ(text_of(c.declared), c.published) << c.name;
    }
}

// Calls one method per case through a probe and compares the number it returns with the expected
// slot. Slots 0 to 2 belong to IUnknown, so the first method of an interface derived directly from
// it sits in slot 3. A derived interface continues after its base: Controller ends with
// get_CoreWebView2 in 25, so Controller2 starts at 26 and its put_DefaultBackgroundColor has 27.
TEST(WebView2Declarations, MethodsSitInTheirPublishedSlots) {
    // The token and the rectangle exist to satisfy the signatures. answer_slot ignores its
    // arguments, so nothing reads the token or writes to it.
    EventToken token;
    RECT rect{};
    const struct {
        // Carries the interface as a prefix where the bare method name would be ambiguous, as with
        // get_Uri, which three argument interfaces have in slot 3.
        const char* name;
        // Has the type that the probed call returns, so the two can be compared directly.
        HRESULT slot;
        // The lambdas have different types; std::function gives them a common one, so that they
        // fit into one array. Those that pass the token or the rectangle capture by reference,
        // which works because the array lives no longer than these locals.
        std::function<HRESULT()> call;
    } cases[] = {
        {"CreateCoreWebView2Controller", 3,
         [] { return probe<ICoreWebView2Environment>()->CreateCoreWebView2Controller(nullptr, nullptr); }},
        {"get_AdditionalBrowserArguments", 3,
         [] { return probe<ICoreWebView2EnvironmentOptions>()->get_AdditionalBrowserArguments(nullptr); }},
        {"put_AdditionalBrowserArguments", 4,
         [] { return probe<ICoreWebView2EnvironmentOptions>()->put_AdditionalBrowserArguments(nullptr); }},
        {"get_Language", 5, [] { return probe<ICoreWebView2EnvironmentOptions>()->get_Language(nullptr); }},
        {"put_Language", 6, [] { return probe<ICoreWebView2EnvironmentOptions>()->put_Language(nullptr); }},
        {"get_TargetCompatibleBrowserVersion", 7,
         [] {
             // A property's getter and setter take neighbouring slots with the getter first, here
             // 7 and 8. Both halves are tested for these options because the program implements
             // the interface and the runtime is the one that calls through the slots.
             return probe<ICoreWebView2EnvironmentOptions>()->get_TargetCompatibleBrowserVersion(nullptr);
         }},
        {"put_TargetCompatibleBrowserVersion", 8,
         [] {
             return probe<ICoreWebView2EnvironmentOptions>()->put_TargetCompatibleBrowserVersion(nullptr);
         }},
        {"get_AllowSingleSignOnUsingOSPrimaryAccount", 9,
         [] {
             return probe<ICoreWebView2EnvironmentOptions>()->get_AllowSingleSignOnUsingOSPrimaryAccount(
                 nullptr);
         }},
        {"put_AllowSingleSignOnUsingOSPrimaryAccount", 10,
         [] {
             // The last of the eight accessors: four properties of two slots each, starting at 3,
             // fill slots 3 to 10.
             return probe<ICoreWebView2EnvironmentOptions>()->put_AllowSingleSignOnUsingOSPrimaryAccount(
                 FALSE);
         }},
        {"put_IsVisible", 4, [] { return probe<ICoreWebView2Controller>()->put_IsVisible(TRUE); }},
        {"put_Bounds", 6, [&] { return probe<ICoreWebView2Controller>()->put_Bounds(rect); }},
        {"MoveFocus", 12,
         [] { return probe<ICoreWebView2Controller>()->MoveFocus(move_focus_programmatic); }},
        {"add_GotFocus", 15, [&] { return probe<ICoreWebView2Controller>()->add_GotFocus(nullptr, &token); }},
        {"add_LostFocus", 17,
         [&] { return probe<ICoreWebView2Controller>()->add_LostFocus(nullptr, &token); }},
        {"NotifyParentWindowPositionChanged", 23,
         [] { return probe<ICoreWebView2Controller>()->NotifyParentWindowPositionChanged(); }},
        {"Controller.Close", 24, [] { return probe<ICoreWebView2Controller>()->Close(); }},
        {"get_CoreWebView2", 25, [] { return probe<ICoreWebView2Controller>()->get_CoreWebView2(nullptr); }},
        {"put_DefaultBackgroundColor", 27,
         [] { return probe<ICoreWebView2Controller2>()->put_DefaultBackgroundColor(Colour{}); }},
        {"get_Settings", 3, [] { return probe<ICoreWebView2>()->get_Settings(nullptr); }},
        {"WebView.get_Source", 4, [] { return probe<ICoreWebView2>()->get_Source(nullptr); }},
        {"Navigate", 5, [] { return probe<ICoreWebView2>()->Navigate(nullptr); }},
        {"add_NavigationStarting", 7,
         [&] { return probe<ICoreWebView2>()->add_NavigationStarting(nullptr, &token); }},
        {"add_ContentLoading", 9,
         [&] { return probe<ICoreWebView2>()->add_ContentLoading(nullptr, &token); }},
        {"add_NavigationCompleted", 15,
         [&] { return probe<ICoreWebView2>()->add_NavigationCompleted(nullptr, &token); }},
        {"add_FrameNavigationStarting", 17,
         [&] { return probe<ICoreWebView2>()->add_FrameNavigationStarting(nullptr, &token); }},
        {"add_PermissionRequested", 23,
         [&] { return probe<ICoreWebView2>()->add_PermissionRequested(nullptr, &token); }},
        {"AddScriptToExecuteOnDocumentCreated", 27,
         [] { return probe<ICoreWebView2>()->AddScriptToExecuteOnDocumentCreated(nullptr, nullptr); }},
        {"ExecuteScript", 29, [] { return probe<ICoreWebView2>()->ExecuteScript(nullptr, nullptr); }},
        {"PostWebMessageAsJson", 32, [] { return probe<ICoreWebView2>()->PostWebMessageAsJson(nullptr); }},
        {"PostWebMessageAsString", 33,
         [] { return probe<ICoreWebView2>()->PostWebMessageAsString(nullptr); }},
        {"add_WebMessageReceived", 34,
         [&] { return probe<ICoreWebView2>()->add_WebMessageReceived(nullptr, &token); }},
        {"add_NewWindowRequested", 44,
         [&] { return probe<ICoreWebView2>()->add_NewWindowRequested(nullptr, &token); }},
        {"OpenDevToolsWindow", 51, [] { return probe<ICoreWebView2>()->OpenDevToolsWindow(); }},
        {"add_WindowCloseRequested", 59,
         [&] { return probe<ICoreWebView2>()->add_WindowCloseRequested(nullptr, &token); }},
        {"add_FrameCreated", 73, [&] { return probe<ICoreWebView2_4>()->add_FrameCreated(nullptr, &token); }},
        {"put_MemoryUsageTargetLevel", 120,
         [] { return probe<ICoreWebView2_19>()->put_MemoryUsageTargetLevel(memory_target_low); }},
        {"put_IsWebMessageEnabled", 6,
         [] { return probe<ICoreWebView2Settings>()->put_IsWebMessageEnabled(TRUE); }},
        {"put_IsStatusBarEnabled", 10,
         [] { return probe<ICoreWebView2Settings>()->put_IsStatusBarEnabled(TRUE); }},
        {"put_AreDevToolsEnabled", 12,
         [] { return probe<ICoreWebView2Settings>()->put_AreDevToolsEnabled(TRUE); }},
        {"put_AreHostObjectsAllowed", 16,
         [] { return probe<ICoreWebView2Settings>()->put_AreHostObjectsAllowed(TRUE); }},
        {"put_UserAgent", 22, [] { return probe<ICoreWebView2Settings2>()->put_UserAgent(nullptr); }},
        {"Frame.add_Destroyed", 8,
         [&] { return probe<ICoreWebView2Frame>()->add_Destroyed(nullptr, &token); }},
        {"Frame2.add_NavigationStarting", 11,
         [&] { return probe<ICoreWebView2Frame2>()->add_NavigationStarting(nullptr, &token); }},
        {"Deferral.Complete", 3, [] { return probe<ICoreWebView2Deferral>()->Complete(); }},
        {"Starting.get_Uri", 3,
         [] { return probe<ICoreWebView2NavigationStartingEventArgs>()->get_Uri(nullptr); }},
        {"get_IsRedirected", 5,
         [] { return probe<ICoreWebView2NavigationStartingEventArgs>()->get_IsRedirected(nullptr); }},
        {"put_Cancel", 8, [] { return probe<ICoreWebView2NavigationStartingEventArgs>()->put_Cancel(TRUE); }},
        {"get_IsSuccess", 3,
         [] { return probe<ICoreWebView2NavigationCompletedEventArgs>()->get_IsSuccess(nullptr); }},
        {"get_WebErrorStatus", 4,
         [] { return probe<ICoreWebView2NavigationCompletedEventArgs>()->get_WebErrorStatus(nullptr); }},
        {"get_IsErrorPage", 3,
         [] { return probe<ICoreWebView2ContentLoadingEventArgs>()->get_IsErrorPage(nullptr); }},
        {"Message.get_Source", 3,
         [] { return probe<ICoreWebView2WebMessageReceivedEventArgs>()->get_Source(nullptr); }},
        {"get_WebMessageAsJson", 4,
         [] { return probe<ICoreWebView2WebMessageReceivedEventArgs>()->get_WebMessageAsJson(nullptr); }},
        {"TryGetWebMessageAsString", 5,
         [] { return probe<ICoreWebView2WebMessageReceivedEventArgs>()->TryGetWebMessageAsString(nullptr); }},
        {"Permission.get_Uri", 3,
         [] { return probe<ICoreWebView2PermissionRequestedEventArgs>()->get_Uri(nullptr); }},
        {"get_PermissionKind", 4,
         [] { return probe<ICoreWebView2PermissionRequestedEventArgs>()->get_PermissionKind(nullptr); }},
        {"put_State", 7,
         [] { return probe<ICoreWebView2PermissionRequestedEventArgs>()->put_State(permission_deny); }},
        {"NewWindow.get_Uri", 3,
         [] { return probe<ICoreWebView2NewWindowRequestedEventArgs>()->get_Uri(nullptr); }},
        {"put_NewWindow", 4,
         [] { return probe<ICoreWebView2NewWindowRequestedEventArgs>()->put_NewWindow(nullptr); }},
        {"put_Handled", 6,
         [] { return probe<ICoreWebView2NewWindowRequestedEventArgs>()->put_Handled(TRUE); }},
        {"GetDeferral", 9,
         [] { return probe<ICoreWebView2NewWindowRequestedEventArgs>()->GetDeferral(nullptr); }},
        {"get_Frame", 3, [] { return probe<ICoreWebView2FrameCreatedEventArgs>()->get_Frame(nullptr); }},
        {"EnvironmentCompleted.Invoke", 3,
         [] {
             // Invoke comes right after the three methods of IUnknown. The program implements the
             // handlers and the runtime calls them through this slot, so a shifted declaration
             // would send a completion to a different function.
             return probe<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>()->Invoke(S_OK,
                                                                                                nullptr);
         }},
        {"NavigationStarting.Invoke", 3,
         [] { return probe<ICoreWebView2NavigationStartingEventHandler>()->Invoke(nullptr, nullptr); }},
        {"FrameDestroyed.Invoke", 3,
         [] { return probe<ICoreWebView2FrameDestroyedEventHandler>()->Invoke(nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        // On failure the first value printed is the slot that the call really hit, which tells how
        // far a declaration is displaced: 28 instead of 27 means one entry too many before it.
        EXPECT_EQ(c.call(), c.slot) << c.name;
    }
}

// Layout matters because these types cross the binary interface: the runtime writes an EventToken
// through a pointer, takes a Colour by value and exchanges the enumerators as plain integers.
TEST(WebView2Declarations, ValuesHaveThePublishedSizes) {
    EXPECT_EQ(sizeof(EventToken), 8u);
    EXPECT_EQ(sizeof(Colour), 4u);
    // Alpha is 0 and the other three are 255, so a look at the first byte tells an order with
    // alpha first from one with alpha last.
    const Colour transparent_white{0, 255, 255, 255};
    EXPECT_EQ(reinterpret_cast<const BYTE*>(&transparent_white)[0], 0) << "alpha comes first";
    // The shell translates permission kinds by these numbers, so a swapped pair, microphone 1 and
    // camera 2, would report the wrong device to the application.
    EXPECT_EQ(permission_camera, 2);
    EXPECT_EQ(permission_microphone, 1);
    // The handler for finished navigations recognises a cancelled load by this status; with
    // another number a cancelled load would look like an ordinary failure.
    EXPECT_EQ(web_error_operation_canceled, 14);
    EXPECT_EQ(memory_target_low, 1);
}

}  // namespace
}  // namespace zorvi::window_shell::webview2
