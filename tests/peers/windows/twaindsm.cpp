// The simulated data source manager as a twaindsm.dll, for tests only: its sources come from the variable
// ZORVI_FAKE_TWAIN (see parse_simulated_sources), and each line of its log is appended to the file named
// by ZORVI_FAKE_TWAIN_LOG.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "twain_manager.h"

namespace {

using namespace zorvi;
namespace abi = twain_worker::abi;

using Callback = std::uint16_t(WINAPI*)(abi::TW_IDENTITY*, abi::TW_IDENTITY*, std::uint32_t, std::uint16_t,
                                        std::uint16_t, void*);

constexpr UINT source_event = WM_APP + 0x54;
constexpr WPARAM source_event_tag = 0x5457;

// Gives an empty string for a variable that is unset, empty or too long. When the value does not
// fit, the call returns the size it needs, terminator included: 4095 characters return 4095 and
// pass, 4096 return 4097 and are refused.
std::string variable(const char* name) {
    char value[4096];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

class Win32System final : public peers::TwainSystem {
  public:
    abi::Handle allocate(std::size_t size) override { return GlobalAlloc(abi::global_memory_flags, size); }
    void* lock(abi::Handle memory) override { return GlobalLock(memory); }
    void unlock(abi::Handle memory) override { GlobalUnlock(memory); }
    // Posts rather than sends, so the call returns before the window's thread handles the message;
    // is_source_event later knows it by number and tag together.
    void post_event(abi::Handle window) override {
        PostMessageW(static_cast<HWND>(window), source_event, source_event_tag, 0);
    }
    bool is_source_event(void* native) const override {
        const auto* message = static_cast<const MSG*>(native);
        return message != nullptr && message->message == source_event && message->wParam == source_event_tag;
    }
    void call_back(void* procedure, abi::TW_IDENTITY* origin, abi::TW_IDENTITY* source,
                   std::uint16_t msg) override {
        // In a callback the source is the sender, so it goes first and the application second, the
        // reverse of this method's parameters.
        reinterpret_cast<Callback>(procedure)(source, origin, abi::DG_CONTROL, 0, msg, nullptr);
    }
    // Ends the process at once, as a driver that faults does, without an exception report.
    [[noreturn]] void crash() override {
        TerminateProcess(GetCurrentProcess(), 0xC0000005);
        // TerminateProcess is not declared as never returning; the loop keeps the promise of
        // [[noreturn]].
        for (;;) {
        }
    }
    [[noreturn]] void hang() override {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    void print(const std::string& text) override {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        std::fputs(text.c_str(), stderr);
        DWORD written = 0;
        // Writes to the process's output handle directly, past the C runtime's buffer; the flush
        // above keeps the runtime's copy from arriving later.
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
                  nullptr);
    }
    void log(const std::string& line) override {
        const auto path = variable("ZORVI_FAKE_TWAIN_LOG");
        if (path.empty()) {
            return;
        }
        // Append access alone puts each write at the file's end, and the sharing flags let several
        // processes log to one file. Opening and closing per line leaves nothing buffered here for
        // crash() to lose.
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
};

peers::SimulatedManager& manager() {
    // The system is built first and so destroyed last, outliving the manager that is given it. The
    // sources are read once, at the first DSM_Entry call; changing the variable later has no
    // effect.
    static Win32System system;
    static peers::SimulatedManager simulated(system,
                                             peers::parse_simulated_sources(variable("ZORVI_FAKE_TWAIN")));
    return simulated;
}

}  // namespace

extern "C" __declspec(dllexport) std::uint16_t WINAPI
    DSM_Entry(abi::TW_IDENTITY* origin, abi::TW_IDENTITY* destination, std::uint32_t dg, std::uint16_t dat,
              std::uint16_t msg, void* data) {
    return manager().entry(origin, destination, dg, dat, msg, data);
}
