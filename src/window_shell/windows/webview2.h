// Our own declarations of the parts of the WebView2 binary interface that Zorvi calls, from the
// runtime's documented slots and identifiers. Slots Zorvi does not call are padding that answers
// E_NOTIMPL, so that a class implementing an interface (the test stand-in) compiles without them.
// webview2_test.cpp pins every identifier and slot number independently of these declarations.
#pragma once

// COM interfaces have no virtual destructor by design: an object releases itself.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>

#include <unknwn.h>

#include <cstdint>

namespace zorvi::window_shell::webview2 {

// Filled in by the add_ methods to identify one registration, for the matching remove_ method.
// Those methods are padding here, so a token is received but has nowhere to be handed back; a
// handler stays registered until its source object goes away.
struct EventToken {
    std::int64_t value = 0;
};
// The bytes A, R, G, B.
struct Colour {
    // Four one-byte members leave no padding, so the struct is four bytes and is passed by value
    // to put_DefaultBackgroundColor. Reordering them would swap the channels. A default Colour has
    // an alpha of 0 and so is transparent, not black; opaque white is {255, 255, 255, 255}.
    BYTE a = 0, r = 0, g = 0, b = 0;
};
// The enums here fix int as their underlying type because their values cross the binary interface
// as 32-bit integers. The numbers belong to that interface: they can be renamed but not
// renumbered.
enum MoveFocusReason : int { move_focus_programmatic = 0, move_focus_next = 1, move_focus_previous = 2 };
enum MemoryUsageTargetLevel : int { memory_target_normal = 0, memory_target_low = 1 };
// The default state leaves the decision to the runtime, which may ask the user. Denying has to be
// said explicitly.
enum PermissionState : int { permission_default = 0, permission_allow = 1, permission_deny = 2 };
// The runtime may report a kind newer than this list. With int as the fixed underlying type such a
// value is still valid to hold, so code that switches on it needs a branch for the rest.
enum PermissionKind : int {
    permission_unknown = 0,
    permission_microphone = 1,
    permission_camera = 2,
    permission_geolocation = 3,
    permission_notifications = 4,
    permission_other_sensors = 5,
    permission_clipboard_read = 6,
    permission_multiple_automatic_downloads = 7,
    permission_file_read_write = 8,
    permission_autoplay = 9,
    permission_local_fonts = 10,
    permission_midi_system_exclusive = 11,
    permission_window_management = 12,
};
// Only the values Zorvi tells apart: a cancelled navigation, and a navigation that became a download.
enum WebErrorStatus : int {
    // The gaps are deliberate, as the runtime reports other numbers as well. Compare against these
    // names and treat an unlisted number as some other failure, not as impossible.
    web_error_unknown = 0,
    web_error_connection_aborted = 9,
    web_error_operation_canceled = 14
};

// clang-format off
#define ZORVI_WEBVIEW2_PAD(n)                      \
    virtual HRESULT STDMETHODCALLTYPE slot_##n() { \
        return E_NOTIMPL;                          \
    }

// Declared up front because the interfaces name one another in pointers. The environment, for
// instance, takes a controller handler whose Invoke in turn takes a controller.
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller2;
struct ICoreWebView2;
struct ICoreWebView2_4;
struct ICoreWebView2_17;
struct ICoreWebView2_19;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Frame;
struct ICoreWebView2Frame2;
struct ICoreWebView2Deferral;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2FrameCreatedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2FrameNavigationStartingEventHandler;
struct ICoreWebView2FrameDestroyedEventHandler;

// Handlers run the other way round from the remaining interfaces: the program implements them and
// the runtime calls them. Invoke follows the three methods of IUnknown and so sits in slot 3. The
// implementing object must answer QueryInterface for this iid and stay alive by its reference
// count until the call arrives.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    static constexpr GUID iid = {
        0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    // `environment` is usable only when `result` is a success code. It is borrowed for the call:
    // to keep it, the handler adds a reference, as ComPtr::share does, whereas ComPtr::adopt would
    // later release a reference it does not own.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID iid = {
        0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    // The same borrowing holds for `controller`. A program that lets it go without a reference
    // loses the browser view once the call returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

// Reports that the script has been registered, which is when later documents are sure to run it. A
// navigation begun before this call may therefore miss the script.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr GUID iid = {
        0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    // `id` names the script for removal. The string belongs to the runtime and is valid during the
    // call, so it is copied if needed later.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    static constexpr GUID iid = {
        0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
    // `json` is the script's result in JSON, not plain text: the expression 1+1 gives 2, a string
    // comes with its quotes, and a script without a value gives null. It too must be copied to
    // outlast the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR json) = 0;
};

// Raised before the request goes out, so put_Cancel on the arguments can still stop it. The same
// type serves main-frame navigations (slot 7 of ICoreWebView2) and those of child frames (slot
// 17), with the webview as sender in both cases.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Comes between the start and the completion of a navigation, when the new document begins to
// load. A navigation within the same document, such as to a fragment, does not raise it.
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

// Raised for failed and cancelled navigations as well as successful ones, so the arguments have to
// be asked which it was.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// Raised when the page posts a message to the host, provided that web messages are enabled in the
// settings.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// The answer is given through put_State on the arguments. A handler that returns without setting
// it leaves the default state in force.
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// The arguments decide what becomes of the request: left untouched, the runtime opens a window of
// its own.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
    // Raised when script in the page calls window.close(). The runtime closes nothing itself; the
    // host decides. There are no details to read, hence the bare IUnknown.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// One type for both gaining and losing focus. Invoke is not told which happened, so a program that
// listens to both registers two separate handler objects.
struct ICoreWebView2FocusChangedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x05ea24bd, 0x6452, 0x4926, {0x90, 0x14, 0x4b, 0x82, 0xb4, 0x98, 0x13, 0x5d}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

// The way to reach a child frame: the arguments carry the frame object, on which its own events
// can then be registered.
struct ICoreWebView2FrameCreatedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x38059770, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2FrameCreatedEventArgs* args) = 0;
};

// Differs from the webview's navigation handler in its sender and its iid, though the arguments
// are the same type. One cannot stand in for the other, as the runtime would pass a frame where a
// webview is expected.
struct ICoreWebView2FrameNavigationStartingEventHandler : IUnknown {
    static constexpr GUID iid = {
        0xe79908bf, 0x2d5d, 0x4968, {0x83, 0xdb, 0x26, 0x3f, 0xea, 0x2c, 0x1d, 0xa3}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// After this event the frame object is of no further use, so this is the moment to drop references
// held to it.
struct ICoreWebView2FrameDestroyedEventHandler : IUnknown {
    static constexpr GUID iid = {
        0x59dd7b4c, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};

// Slot 3 is declared and the rest of the table is left out. That is sound for calling a real
// object, whose table is simply longer, but a slot beyond this one needs the gap before it padded
// first.
struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID iid = {
        0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

// Implemented by the program and read by the runtime while it creates the environment. The strings
// given out by the getters are freed by the runtime, so they must come from CoTaskMemAlloc; a
// pointer to a literal or to a std::wstring's buffer would be freed wrongly.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    static constexpr GUID iid = {
        0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;  // 6
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;  // 10
};

// Slots are counted from 0 with IUnknown taking 0 to 2, which is why the first entry is 3. The
// order of declaration alone places a method; the number in a pad's name is just a label. To use a
// padded slot, put the real declaration in its exact place: adding or dropping a line shifts the
// methods after it.
struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID iid = {
        0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    // On a real runtime object this slot holds a real method with other parameters, so slot_3()
    // must not be called there. The E_NOTIMPL body runs only in a class of our own that derives
    // from the interface.
    ZORVI_WEBVIEW2_PAD(3)
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
    ZORVI_WEBVIEW2_PAD(5)
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6
    ZORVI_WEBVIEW2_PAD(7)
    ZORVI_WEBVIEW2_PAD(8)
    ZORVI_WEBVIEW2_PAD(9)
    ZORVI_WEBVIEW2_PAD(10)
    ZORVI_WEBVIEW2_PAD(11)
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;  // 12
    ZORVI_WEBVIEW2_PAD(13)
    ZORVI_WEBVIEW2_PAD(14)
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                   EventToken* token) = 0;  // 15
    ZORVI_WEBVIEW2_PAD(16)
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                    EventToken* token) = 0;  // 17
    ZORVI_WEBVIEW2_PAD(18)
    ZORVI_WEBVIEW2_PAD(19)
    ZORVI_WEBVIEW2_PAD(20)
    ZORVI_WEBVIEW2_PAD(21)
    ZORVI_WEBVIEW2_PAD(22)
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
    // Shuts the browser view down; releasing the references alone is not the same request. The
    // webview obtained from slot 25 stops working with it.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;  // 24
    // Returns a reference the caller owns, in keeping with COM's rule for out-parameters, so
    // ComPtr::put() is the fitting receiver.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;  // 25
};

// Continues the base's table, whose last slot is 25. The iid declared here hides the inherited
// one; without it `as<ICoreWebView2Controller2>()` would ask for the base interface and get a
// pointer not promised to have slot 27.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr GUID iid = {
        0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    ZORVI_WEBVIEW2_PAD(26)
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Colour colour) = 0;  // 27
};

struct ICoreWebView2 : IUnknown {
    static constexpr GUID iid = {
        0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    // Strings handed out through LPWSTR* are allocated by the runtime and released by the caller
    // with CoTaskMemFree. This holds for the string getters of the event arguments too.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;  // 4
    // Returns once the navigation is accepted, not when it is finished. The outcome comes later
    // through the navigation events, so their handlers are registered before the first call.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;  // 5
    ZORVI_WEBVIEW2_PAD(6)
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;  // 7
    ZORVI_WEBVIEW2_PAD(8)
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                         EventToken* token) = 0;  // 9
    ZORVI_WEBVIEW2_PAD(10)
    ZORVI_WEBVIEW2_PAD(11)
    ZORVI_WEBVIEW2_PAD(12)
    ZORVI_WEBVIEW2_PAD(13)
    ZORVI_WEBVIEW2_PAD(14)
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                EventToken* token) = 0;  // 15
    ZORVI_WEBVIEW2_PAD(16)
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventToken* token) = 0;  // 17
    ZORVI_WEBVIEW2_PAD(18)
    ZORVI_WEBVIEW2_PAD(19)
    ZORVI_WEBVIEW2_PAD(20)
    ZORVI_WEBVIEW2_PAD(21)
    ZORVI_WEBVIEW2_PAD(22)
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                EventToken* token) = 0;  // 23
    ZORVI_WEBVIEW2_PAD(24)
    ZORVI_WEBVIEW2_PAD(25)
    ZORVI_WEBVIEW2_PAD(26)
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
    ZORVI_WEBVIEW2_PAD(28)
    virtual HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
    ZORVI_WEBVIEW2_PAD(30)
    ZORVI_WEBVIEW2_PAD(31) virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
    // The page receives a plain string here, whereas slot 32 parses its text and delivers the
    // resulting value. Passing unquoted text to slot 32 fails, as it is not valid JSON.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;  // 33
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventToken* token) = 0;  // 34
    ZORVI_WEBVIEW2_PAD(35)
    ZORVI_WEBVIEW2_PAD(36)
    ZORVI_WEBVIEW2_PAD(37)
    ZORVI_WEBVIEW2_PAD(38)
    ZORVI_WEBVIEW2_PAD(39)
    ZORVI_WEBVIEW2_PAD(40)
    ZORVI_WEBVIEW2_PAD(41)
    ZORVI_WEBVIEW2_PAD(42)
    ZORVI_WEBVIEW2_PAD(43)
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                               EventToken* token) = 0;  // 44
    ZORVI_WEBVIEW2_PAD(45)
    ZORVI_WEBVIEW2_PAD(46)
    ZORVI_WEBVIEW2_PAD(47)
    ZORVI_WEBVIEW2_PAD(48)
    ZORVI_WEBVIEW2_PAD(49)
    ZORVI_WEBVIEW2_PAD(50)
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;  // 51
    ZORVI_WEBVIEW2_PAD(52)
    ZORVI_WEBVIEW2_PAD(53)
    ZORVI_WEBVIEW2_PAD(54)
    ZORVI_WEBVIEW2_PAD(55)
    ZORVI_WEBVIEW2_PAD(56)
    ZORVI_WEBVIEW2_PAD(57)
    ZORVI_WEBVIEW2_PAD(58)
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                 EventToken* token) = 0;  // 59
};

// Derives straight from ICoreWebView2, with the versions between the two covered by padding. What
// counts is that the pads run without a break from 60, one past the base's last declared slot, up
// to 72, so that add_FrameCreated lands on 73.
struct ICoreWebView2_4 : ICoreWebView2 {
    static constexpr GUID iid = {
        0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
    ZORVI_WEBVIEW2_PAD(60)
    ZORVI_WEBVIEW2_PAD(61)
    ZORVI_WEBVIEW2_PAD(62)
    ZORVI_WEBVIEW2_PAD(63)
    ZORVI_WEBVIEW2_PAD(64)
    ZORVI_WEBVIEW2_PAD(65)
    ZORVI_WEBVIEW2_PAD(66)
    ZORVI_WEBVIEW2_PAD(67)
    ZORVI_WEBVIEW2_PAD(68)
    ZORVI_WEBVIEW2_PAD(69)
    ZORVI_WEBVIEW2_PAD(70)
    ZORVI_WEBVIEW2_PAD(71)
    ZORVI_WEBVIEW2_PAD(72)
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler, EventToken* token) = 0;  // 73
};

// Nothing of this version is called; it supplies slots 74 to 116 so that ICoreWebView2_19 can
// start at 117. Losing one pad here would move put_MemoryUsageTargetLevel to 119 without an error
// from the compiler.
struct ICoreWebView2_17 : ICoreWebView2_4 {
    static constexpr GUID iid = {
        0x702e75d4, 0xfd44, 0x434d, {0x9d, 0x70, 0x1a, 0x68, 0xa6, 0xb1, 0x19, 0x2a}};
    ZORVI_WEBVIEW2_PAD(74)
    ZORVI_WEBVIEW2_PAD(75)
    ZORVI_WEBVIEW2_PAD(76)
    ZORVI_WEBVIEW2_PAD(77)
    ZORVI_WEBVIEW2_PAD(78)
    ZORVI_WEBVIEW2_PAD(79) ZORVI_WEBVIEW2_PAD(
        80)
    ZORVI_WEBVIEW2_PAD(81)
    ZORVI_WEBVIEW2_PAD(82)
    ZORVI_WEBVIEW2_PAD(83)
    ZORVI_WEBVIEW2_PAD(84)
    ZORVI_WEBVIEW2_PAD(85)
    ZORVI_WEBVIEW2_PAD(86)
    ZORVI_WEBVIEW2_PAD(87)
    ZORVI_WEBVIEW2_PAD(88)
    ZORVI_WEBVIEW2_PAD(89)
    ZORVI_WEBVIEW2_PAD(90)
    ZORVI_WEBVIEW2_PAD(91)
    ZORVI_WEBVIEW2_PAD(92)
    ZORVI_WEBVIEW2_PAD(93)
    ZORVI_WEBVIEW2_PAD(94)
    ZORVI_WEBVIEW2_PAD(95)
    ZORVI_WEBVIEW2_PAD(96)
    ZORVI_WEBVIEW2_PAD(97)
    ZORVI_WEBVIEW2_PAD(98)
    ZORVI_WEBVIEW2_PAD(99)
    ZORVI_WEBVIEW2_PAD(100)
    ZORVI_WEBVIEW2_PAD(101)
    ZORVI_WEBVIEW2_PAD(102)
    ZORVI_WEBVIEW2_PAD(103)
    ZORVI_WEBVIEW2_PAD(104)
    ZORVI_WEBVIEW2_PAD(105)
    ZORVI_WEBVIEW2_PAD(106)
    ZORVI_WEBVIEW2_PAD(107)
    ZORVI_WEBVIEW2_PAD(108)
    ZORVI_WEBVIEW2_PAD(109)
    ZORVI_WEBVIEW2_PAD(110)
    ZORVI_WEBVIEW2_PAD(111)
    ZORVI_WEBVIEW2_PAD(112)
    ZORVI_WEBVIEW2_PAD(113)
    ZORVI_WEBVIEW2_PAD(114)
    ZORVI_WEBVIEW2_PAD(115)
    ZORVI_WEBVIEW2_PAD(116)
};

// An older runtime does not know this interface, and QueryInterface then fails. ComPtr::as() turns
// that into an empty pointer, which has to be tested before the call.
struct ICoreWebView2_19 : ICoreWebView2_17 {
    static constexpr GUID iid = {
        0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
    ZORVI_WEBVIEW2_PAD(117)
    ZORVI_WEBVIEW2_PAD(118)
    ZORVI_WEBVIEW2_PAD(119)
    virtual HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(MemoryUsageTargetLevel level) = 0;  // 120
};

// Changes here take effect with the next navigation, not in the document already loaded, so they
// belong before the first Navigate().
struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID iid = {
        0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    ZORVI_WEBVIEW2_PAD(3)
    ZORVI_WEBVIEW2_PAD(4)
    ZORVI_WEBVIEW2_PAD(5) virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;  // 6
    ZORVI_WEBVIEW2_PAD(7)
    ZORVI_WEBVIEW2_PAD(8)
    ZORVI_WEBVIEW2_PAD(9) virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;  // 10
    ZORVI_WEBVIEW2_PAD(11)
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
    ZORVI_WEBVIEW2_PAD(13)
    ZORVI_WEBVIEW2_PAD(14)
    ZORVI_WEBVIEW2_PAD(15)
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;  // 16
};

// A later version of the same settings object, reached by QueryInterface from the pointer that
// get_Settings gives.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    static constexpr GUID iid = {
        0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    ZORVI_WEBVIEW2_PAD(17)
    ZORVI_WEBVIEW2_PAD(18)
    ZORVI_WEBVIEW2_PAD(19)
    ZORVI_WEBVIEW2_PAD(20)
    ZORVI_WEBVIEW2_PAD(21)
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;  // 22
};

// The event arguments hand out this basic version, which offers the frame's end but not its
// navigations; those need ICoreWebView2Frame2.
struct ICoreWebView2Frame : IUnknown {
    static constexpr GUID iid = {
        0xf1131a5e, 0x9ba9, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    ZORVI_WEBVIEW2_PAD(3)
    ZORVI_WEBVIEW2_PAD(4)
    ZORVI_WEBVIEW2_PAD(5)
    ZORVI_WEBVIEW2_PAD(6)
    ZORVI_WEBVIEW2_PAD(7)
    virtual HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler, EventToken* token) = 0;  // 8
};

// Adds navigation events as seen from the frame itself. Its handler type is the frame one, unlike
// slot 17 of ICoreWebView2.
struct ICoreWebView2Frame2 : ICoreWebView2Frame {
    static constexpr GUID iid = {
        0x7a6a5834, 0xd185, 0x4dbf, {0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4}};
    ZORVI_WEBVIEW2_PAD(9)
    ZORVI_WEBVIEW2_PAD(10)
    virtual HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2FrameNavigationStartingEventHandler* handler,
                           EventToken* token) = 0;  // 11
};

// Keeps an event open after its handler has returned. Complete() has to be called on the failure
// paths too, or the page's request stays unanswered.
struct ICoreWebView2Deferral : IUnknown {
    static constexpr GUID iid = {
        0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;  // 3
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    // The address about to be loaded. After a server redirect the event is raised again with the
    // new address and get_IsRedirected true, so a check made here covers the redirect's target as
    // well.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
    ZORVI_WEBVIEW2_PAD(4)
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;  // 5
    ZORVI_WEBVIEW2_PAD(6)
    ZORVI_WEBVIEW2_PAD(7) virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
    // Meaningful when get_IsSuccess gave false. It tells a navigation that was merely cancelled,
    // or became a download, from a real load error.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) = 0;  // 4
};

struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}};
    // True when the document being loaded is the runtime's own error page in place of the one
    // asked for.
    virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    // The address of the document that posted the message, which may differ from the webview's
    // current source if a navigation happened meanwhile. A check of the sender should use this
    // one.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;  // 4
    // Fails when the page posted something other than a string, such as an object or a number,
    // while slot 4 gives JSON for those too.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;  // 5
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
    // The origin that asks, which can be that of an embedded frame and not of the main page.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(PermissionKind* kind) = 0;  // 4
    ZORVI_WEBVIEW2_PAD(5)
    ZORVI_WEBVIEW2_PAD(6) virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;  // 7
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
    // Supplies the webview that is to become the new window. It must not have been navigated yet,
    // and as creating one takes a callback, the handler usually holds a deferral meanwhile.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* webview) = 0;  // 4
    ZORVI_WEBVIEW2_PAD(5)
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
    ZORVI_WEBVIEW2_PAD(7)
    ZORVI_WEBVIEW2_PAD(8)
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;  // 9
};

struct ICoreWebView2FrameCreatedEventArgs : IUnknown {
    static constexpr GUID iid = {
        0x4d6e7b5e, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    // Also gives the caller a reference of its own, which is needed to keep the frame past the
    // event.
    virtual HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) = 0;  // 3
};

// clang-format on
#undef ZORVI_WEBVIEW2_PAD

// The loader's exports.
using GetAvailableBrowserVersionString = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace zorvi::window_shell::webview2
