/*
 * Shows a toast by calling the Windows Runtime through entry points looked up at run time, so the
 * program still starts where they are missing. The constructor either fills the whole table or
 * leaves runtime_ null, and show() then reports failure. show() works in a chain: it loads the
 * text into an XML document, makes a toast from that, attaches the click callback, and passes the
 * toast to a notifier made for application_id_. The first step that fails ends the chain, with
 * failure() turning its HRESULT into text.
 */
#include "window_shell/windows/toast_notifications.h"

#include <windows.h>

#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <cstdio>

#include "base/unicode.h"
#include "window_shell/windows/com_callback.h"
#include "window_shell/windows/com_ptr.h"
#include "window_shell/windows/winrt_toasts.h"

namespace zorvi::window_shell {

using namespace winrt;

// The runtime's entry points, taken from the system's combase.dll, which older systems and Wine may lack.
struct ToastNotifications::Runtime {
    // Holds the library loaded: the four pointers below are valid until the destructor frees it.
    HMODULE module = nullptr;
    decltype(&RoActivateInstance) activate = nullptr;
    decltype(&RoGetActivationFactory) factory = nullptr;
    decltype(&WindowsCreateString) create_string = nullptr;
    decltype(&WindowsDeleteString) delete_string = nullptr;
};

namespace {

// Owner of one HSTRING.
class RuntimeString {
  public:
    // Takes the entry points as arguments because they are known only at run time. The deleting
    // one is kept, so the string must be destroyed before the library is freed.
    RuntimeString(decltype(&WindowsCreateString) create, decltype(&WindowsDeleteString) remove,
                  std::string_view text)
        : remove_(remove) {
        const std::u16string wide = unicode::utf8_to_utf16(text);
        if (FAILED(
                create(reinterpret_cast<PCWSTR>(wide.c_str()), static_cast<UINT32>(wide.size()), &value_))) {
            // A null HSTRING is the runtime's form of the empty string, so get() gives a valid
            // argument after a failed creation too, and the destructor has nothing to delete.
            value_ = nullptr;
        }
    }
    ~RuntimeString() {
        if (value_ != nullptr) {
            remove_(value_);
        }
    }
    RuntimeString(const RuntimeString&) = delete;
    RuntimeString& operator=(const RuntimeString&) = delete;
    [[nodiscard]] HSTRING get() const { return value_; }

  private:
    decltype(&WindowsDeleteString) remove_;
    HSTRING value_ = nullptr;
};

template <class F>
F entry(HMODULE module, const char* name) {
    // Null when the module does not export the name. The step through void* avoids the warning GCC
    // gives for a cast between unlike function types.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system's own text for a failure, as the desktop would show it; its code where it has none.
std::string failure(HRESULT hr) {
    // With the allocate flag, FormatMessageW takes the address of this pointer in place of a
    // buffer and stores its own allocation there, which LocalFree returns. LocalFree accepts the
    // null left by a failure.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        // The first call only counts the UTF-8 bytes. The length is passed explicitly, so no
        // terminator is counted and `text` ends up with exactly the characters.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(std::max(size, 0)));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                            nullptr);
    }
    LocalFree(buffer);
    // System messages end in a line break, which would spoil a one-line error.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty()) {
        return text;
    }
    char code[32];
    // For example, 0x80004005 becomes `error 0x80004005`: 16 characters and the terminator.
    std::snprintf(code, sizeof code, "error 0x%08lx", static_cast<unsigned long>(hr));
    return code;
}

}  // namespace

ToastNotifications::ToastNotifications(std::string application_id)
    : application_id_(std::move(application_id)) {
    // The flag limits the search to the system directory, so a file of the same name beside the
    // program or in the working directory is not loaded.
    HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return;
    }
    auto* runtime = new Runtime{module, entry<decltype(&RoActivateInstance)>(module, "RoActivateInstance"),
                                entry<decltype(&RoGetActivationFactory)>(module, "RoGetActivationFactory"),
                                entry<decltype(&WindowsCreateString)>(module, "WindowsCreateString"),
                                entry<decltype(&WindowsDeleteString)>(module, "WindowsDeleteString")};
    // All or nothing: show() checks runtime_ alone and then calls the pointers without testing
    // them.
    if (runtime->activate == nullptr || runtime->factory == nullptr || runtime->create_string == nullptr ||
        runtime->delete_string == nullptr) {
        FreeLibrary(module);
        delete runtime;
        return;
    }
    runtime_ = runtime;
}

ToastNotifications::~ToastNotifications() {
    if (runtime_ != nullptr) {
        // The library is freed first because its handle is stored in the struct deleted next.
        FreeLibrary(runtime_->module);
        delete runtime_;
    }
}

Result<void> ToastNotifications::show(const std::string& toast_document, std::function<void()> on_activated) {
    if (runtime_ == nullptr) {
        return fail(std::string("this desktop has no toast notifications"));
    }
    // RuntimeString cannot be copied or moved. The returned temporary is built directly in the
    // caller's variable, which C++17 guarantees.
    auto text = [this](std::string_view s) {
        return RuntimeString(runtime_->create_string, runtime_->delete_string, s);
    };
    const RuntimeString xml_class = text("Windows.Data.Xml.Dom.XmlDocument");
    const RuntimeString toast_class = text("Windows.UI.Notifications.ToastNotification");
    const RuntimeString manager_class = text("Windows.UI.Notifications.ToastNotificationManager");
    ComPtr<IInspectable> document;
    HRESULT hr = runtime_->activate(xml_class.get(), document.put());
    if (FAILED(hr) || !document) {
        return fail(failure(hr));
    }
    // Two interfaces of one object: text is loaded through the first, and the toast factory takes
    // the second.
    auto io = document.as<IXmlDocumentIO>();
    auto xml = document.as<IXmlDocument>();
    if (!io || !xml) {
        return fail(std::string("the toast document cannot be read"));
    }
    const RuntimeString content = text(toast_document);
    if (hr = io->LoadXml(content.get()); FAILED(hr)) {
        return fail(failure(hr));
    }
    ComPtr<IToastNotificationFactory> factory;
    hr = runtime_->factory(toast_class.get(), IToastNotificationFactory::iid,
                           reinterpret_cast<void**>(factory.put()));
    if (FAILED(hr) || !factory) {
        return fail(failure(hr));
    }
    ComPtr<IToastNotification> toast;
    if (hr = factory->CreateToastNotification(xml.get(), toast.put()); FAILED(hr) || !toast) {
        return fail(failure(hr));
    }
    // Attached before Show(), so that a quick click is not missed. The lambda copies on_activated,
    // since the click comes after show() has returned and its parameter is gone.
    if (on_activated) {
        EventToken token;
        // The callback object lives in a temporary until the end of this statement; the toast
        // keeps its own reference for as long as the handler is registered. The token is dropped
        // because the handler is not removed.
        hr = toast->add_Activated(
            make_callback<IToastActivatedHandler, IToastNotification*, IInspectable*>([on_activated](
                                                                                          IToastNotification*,
                                                                                          IInspectable*) {
                on_activated();
                return S_OK;
            }).get(),
            &token);
        if (FAILED(hr)) {
            return fail(failure(hr));  // a toast whose click would do nothing is not shown
        }
    }
    ComPtr<IToastNotificationManagerStatics> manager;
    hr = runtime_->factory(manager_class.get(), IToastNotificationManagerStatics::iid,
                           reinterpret_cast<void**>(manager.put()));
    if (FAILED(hr) || !manager) {
        return fail(failure(hr));
    }
    // The notifier is bound to this identity, under which the system lists the toast and applies
    // the user's notification settings.
    const RuntimeString id = text(application_id_);
    ComPtr<IToastNotifier> notifier;
    if (hr = manager->CreateToastNotifierWithId(id.get(), notifier.put()); FAILED(hr) || !notifier) {
        return fail(failure(hr));
    }
    if (hr = notifier->Show(toast.get()); FAILED(hr)) {
        return fail(failure(hr));
    }
    return {};
}

}  // namespace zorvi::window_shell
