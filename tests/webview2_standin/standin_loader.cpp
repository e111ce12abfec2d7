// The loader's two exports. Environment creation completes later, from the calling thread's message loop,
// and a call from a thread other than the one that created the environment fails, as with the runtime.
// Without a browser relay (ZORVI_STANDIN_RELAY unset) creation completes with a failure.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "window_shell/windows/webview2.h"

using namespace zorvi::window_shell::webview2;

namespace {

constexpr wchar_t standin_version[] = L"120.0.2210.55";

LPWSTR copy_text(const wchar_t* text) {
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (out != nullptr) {
        std::memcpy(out, text, bytes);
    }
    return out;
}

// Runs `fn` from the calling thread's message loop: a thread timer fires only inside GetMessage.
struct Deferred {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
    HRESULT result;
};
Deferred pending{};

void CALLBACK complete_environment(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    Deferred d = pending;
    pending = {};
    if (d.handler != nullptr) {
        d.handler->Invoke(d.result, nullptr);
        d.handler->Release();
    }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (version == nullptr) {
        return E_POINTER;
    }
    *version = copy_text(standin_version);
    return *version != nullptr ? S_OK : E_OUTOFMEMORY;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    if (options != nullptr) {
        LPWSTR version = nullptr;
        if (FAILED(options->get_TargetCompatibleBrowserVersion(&version)) || version == nullptr ||
            *version == 0) {
            return E_INVALIDARG;  // the runtime needs a real version text here
        }
        CoTaskMemFree(version);
    }
    if (pending.handler != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    handler->AddRef();
    pending = {handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
    SetTimer(nullptr, 0, 1, complete_environment);
    return S_OK;
}
