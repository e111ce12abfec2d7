// Our own declarations of the Windows Runtime interfaces that toast notifications use, from their
// published slots and identifiers; webview2_test.cpp pins them. Slots 3 to 5 are IInspectable's.
#pragma once

// COM interfaces have no virtual destructor by design: an object releases itself.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

#include <windows.h>

#include <inspectable.h>

#include <cstdint>

namespace zorvi::window_shell::winrt {

using HString = HSTRING;
struct EventToken {
    std::int64_t value = 0;
};

// clang-format off
#define ZORVI_WINRT_PAD(n)                         \
    virtual HRESULT STDMETHODCALLTYPE slot_##n() { \
        return E_NOTIMPL;                          \
    }

struct IXmlDocument : IInspectable {
    static constexpr GUID iid = {
        0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
};

struct IXmlDocumentIO : IInspectable {
    static constexpr GUID iid = {
        0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HString xml) = 0;  // 6
};

struct IToastNotification;

struct IToastActivatedHandler : IUnknown {
    static constexpr GUID iid = {
        0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;  // 3
};

struct IToastNotification : IInspectable {
    static constexpr GUID iid = {
        0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
    ZORVI_WINRT_PAD(6)
    ZORVI_WINRT_PAD(7)
    ZORVI_WINRT_PAD(8)
    ZORVI_WINRT_PAD(9)
    ZORVI_WINRT_PAD(10)
    virtual HRESULT STDMETHODCALLTYPE add_Activated(IToastActivatedHandler* handler, EventToken* token) = 0;  // 11
};

struct IToastNotificationFactory : IInspectable {
    static constexpr GUID iid = {
        0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** toast) = 0;  // 6
};

struct IToastNotifier : IInspectable {
    static constexpr GUID iid = {
        0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;  // 6
};

struct IToastNotificationManagerStatics : IInspectable {
    static constexpr GUID iid = {
        0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
    ZORVI_WINRT_PAD(6)
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HString id,
                                                                IToastNotifier** notifier) = 0;  // 7
};

// clang-format on
#undef ZORVI_WINRT_PAD

}  // namespace zorvi::window_shell::winrt
