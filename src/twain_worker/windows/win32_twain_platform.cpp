#include "twain_worker/windows/win32_twain_platform.h"

#include <windows.h>

#include <atomic>

namespace zorvi::twain_worker {
namespace {

using EntryProc = std::uint16_t(WINAPI*)(abi::TW_IDENTITY*, abi::TW_IDENTITY*, std::uint32_t, std::uint16_t,
                                         std::uint16_t, void*);

constexpr UINT wakeup_message = WM_APP + 1;
constexpr UINT_PTR heartbeat_timer = 1;
constexpr UINT heartbeat_period_ms = 5000;

// Shared with the callback, which the manager or a source may call on any thread.
std::atomic<HWND> callback_window{nullptr};
std::atomic<std::uint16_t> callback_message{0};

std::uint16_t WINAPI dsm_callback(abi::TW_IDENTITY*, abi::TW_IDENTITY*, std::uint32_t, std::uint16_t,
                                  std::uint16_t msg, void*) {
    callback_message.exchange(msg);
    PostMessageW(callback_window.load(), wakeup_message, 0, 0);
    return abi::TWRC_SUCCESS;
}

class Win32TwainPlatform final : public TwainPlatform {
  public:
    bool load_manager() override {
        library_ = LoadLibraryExW(L"twaindsm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (library_ == nullptr) {
            return false;
        }
        entry_ = reinterpret_cast<EntryProc>(reinterpret_cast<void*>(GetProcAddress(library_, "DSM_Entry")));
        if (entry_ == nullptr) {
            free_manager();
            return false;
        }
        return true;
    }

    void free_manager() override {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
        library_ = nullptr;
        entry_ = nullptr;
    }

    std::uint16_t entry(abi::TW_IDENTITY* origin, abi::TW_IDENTITY* destination, std::uint32_t dg,
                        std::uint16_t dat, std::uint16_t msg, void* data) override {
        return entry_(origin, destination, dg, dat, msg, data);
    }

    bool create_window() override {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        if (instance == nullptr) {
            return false;
        }
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = instance;
        window_class.lpszClassName = L"ZorviTwainWorker";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, L"ZorviTwainWorker", L"Zorvi TWAIN", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
        return window_ != nullptr;
    }

    void destroy_window() override {
        if (window_ != nullptr) {
            DestroyWindow(window_);
        }
        window_ = nullptr;
    }

    abi::Handle window() const override { return window_; }

    void start_timer() override { SetTimer(window_, heartbeat_timer, heartbeat_period_ms, nullptr); }
    void stop_timer() override { KillTimer(window_, heartbeat_timer); }

    void* callback_procedure() const override { return reinterpret_cast<void*>(&dsm_callback); }
    void arm_callback(bool armed) override {
        callback_message.store(0);
        callback_window.store(armed ? window_ : nullptr);
    }
    std::uint16_t take_callback_message() override { return callback_message.exchange(0); }

    Message next_message() override {
        const BOOL got = GetMessageW(&message_, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            return {Message::Kind::Stopped, nullptr};
        }
        if (message_.hwnd == window_ && message_.message == WM_TIMER) {
            return {Message::Kind::Timer, nullptr};
        }
        if (message_.hwnd == window_ && message_.message == wakeup_message) {
            return {Message::Kind::Wakeup, nullptr};
        }
        return {Message::Kind::Other, &message_};
    }

    void dispatch(void* native) override {
        const auto* message = static_cast<const MSG*>(native);
        TranslateMessage(message);
        DispatchMessageW(message);
    }

    abi::Handle allocate(std::size_t size) override { return GlobalAlloc(abi::global_memory_flags, size); }
    void* lock(abi::Handle memory) override { return GlobalLock(memory); }
    void unlock(abi::Handle memory) override { GlobalUnlock(memory); }
    void release(abi::Handle memory) override { GlobalFree(memory); }
    std::size_t size(abi::Handle memory) override { return GlobalSize(memory); }

  private:
    HMODULE library_ = nullptr;
    EntryProc entry_ = nullptr;
    HWND window_ = nullptr;
    MSG message_{};
};

}  // namespace

std::unique_ptr<TwainPlatform> make_win32_twain_platform() {
    return std::make_unique<Win32TwainPlatform>();
}

}  // namespace zorvi::twain_worker
