/*
 * Makes one process per session the first instance and passes later starts on to it. claim() tries
 * to create a named mutex: the process that creates it starts a thread running serve(), and a
 * process that finds it there sends its start through hand_over(), retrying until its limit
 * passes. Both ends of the pipe move their bytes through transfer(), which bounds the wait. The
 * thread reads pipe_name_ and stop_, so both are set before it starts, and release() joins it
 * before it closes stop_.
 */
#include "window_shell/windows/single_instance_guard.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "window_shell/instance_message.h"

namespace zorvi::window_shell {
namespace {

using namespace std::chrono_literals;

// On Windows wchar_t is 16 bits wide, as char16_t is, so the UTF-16 units are copied one for one
// and surrogate pairs stay whole.
std::wstring wide(std::string_view text) {
    const std::u16string u16 = unicode::utf8_to_utf16(text);
    return {u16.begin(), u16.end()};
}

// A hand-over is a 4-byte little-endian length, then the encoded start; the first instance answers one
// byte once it has taken it.
constexpr std::uint8_t taken = 1;

// How long the pipe thread gives a connected client to send its message; a client that stalls must not
// hold up the next start.
constexpr DWORD client_read_limit_ms = 5000;

// Owner of one kernel handle. It treats two values as empty because the calls used here fail
// differently: CreateEventW returns null, CreateFileW and CreateNamedPipeW return
// INVALID_HANDLE_VALUE.
class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  private:
    HANDLE h_;
};

// Reads or writes exactly `size` bytes on an overlapped pipe, waiting at most `limit_ms` in all and
// giving up at once when `stop` is set. False on any failure.
bool transfer(HANDLE pipe, void* data, DWORD size, bool write, DWORD limit_ms, HANDLE stop) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    // One deadline covers the whole transfer, so a peer that sends a byte at a time does not earn
    // a fresh limit with each part.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) {
        return false;
    }
    while (size > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        ResetEvent(event.get());
        const BOOL done = write ? WriteFile(pipe, bytes, size, nullptr, &overlapped)
                                : ReadFile(pipe, bytes, size, nullptr, &overlapped);
        // A call that completes at once also signals the event, so it takes the same path below as
        // a pending one.
        if (!done && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The transfer's event comes first because the wait reports the lowest signalled index: a
        // transfer that has finished still counts when stop is set at the same moment.
        const HANDLE waits[2] = {event.get(), stop};
        const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE,
                                                    static_cast<DWORD>(left.count() > 0 ? left.count() : 0));
        DWORD moved = 0;
        // A transfer of zero bytes counts as failure, since the loop would otherwise make no
        // progress.
        if (waited != WAIT_OBJECT_0 || !GetOverlappedResult(pipe, &overlapped, &moved, FALSE) || moved == 0) {
            // The system may still use `overlapped` and the caller's buffer after the cancel
            // request. The second call waits until the operation has really ended, so neither goes
            // out of scope under it.
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
            return false;
        }
        bytes += moved;
        size -= moved;
    }
    return true;
}

}  // namespace

std::wstring instance_pipe_name(const std::string& identifier) {
    // The session number is part of the name because pipe names are shared by the whole machine,
    // while the mutex name, having no Global prefix, is already private to the session. Identifier
    // `app` in session 1 gives a pipe called `app-instance-1`.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" + wide(identifier) + L"-instance-" + std::to_wstring(session);
}

SingleInstanceGuard::SingleInstanceGuard(std::function<void(SecondStart)> on_second_start)
    : on_second_start_(std::move(on_second_start)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

bool instance_guard_held(const std::string& identifier) {
    // Opening, unlike creating, does not bring the mutex into being, so asking cannot make this
    // process look like the holder.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide(identifier + "-instance").c_str());
    if (mutex == nullptr) {
        return false;
    }
    CloseHandle(mutex);
    return true;
}

Result<InstanceRole> SingleInstanceGuard::claim(const InstanceSpec& spec, const SecondStart& own) {
    if (mutex_ != nullptr) {
        return fail(std::string("the single-instance guard is held already"));
    }
    const std::wstring mutex_name = wide(spec.identifier + "-instance");
    const std::wstring pipe = instance_pipe_name(spec.identifier);
    const auto deadline = std::chrono::steady_clock::now() + spec.hand_over_limit;
    for (;;) {
        // The name's existence decides the role, not ownership: when the mutex exists already, the
        // request for initial ownership is ignored and a plain handle comes back with
        // ERROR_ALREADY_EXISTS.
        HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
        if (mutex == nullptr) {
            return fail("the single-instance mutex could not be made (error " +
                        std::to_string(GetLastError()) + ")");
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            mutex_ = mutex;
            pipe_name_ = pipe;
            stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            server_ = std::thread([this] { serve(); });
            return InstanceRole::first;
        }
        // Closed before waiting: a handle kept open here would keep the name alive after the
        // holder ends, and no waiting start could then become the first.
        CloseHandle(mutex);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return fail(std::string("the running copy did not take this start in time"));
        }
        if (hand_over(pipe, own, left)) {
            return InstanceRole::handed_over;
        }
        // The holder may still be starting its pipe, or be ending: look again shortly.
        Sleep(50);
    }
}

Result<void> SingleInstanceGuard::hand_over(const std::wstring& pipe, const SecondStart& own,
                                            std::chrono::milliseconds limit) {
    auto message = encode_second_start(own);
    if (!message) {
        return fail(message.error());
    }
    // The wait is capped at one second so that claim() soon looks at the mutex again, should the
    // holder have ended. `limit` is at least 1 ms here, which matters because 0 would mean the
    // pipe's default wait.
    if (!WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(std::min<long long>(limit.count(), 1000)))) {
        return fail(std::string("the running copy takes no hand-over"));
    }
    // The identification level lets the pipe's server learn who the client is but not act in its
    // name.
    Handle client(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                              nullptr));
    if (!client.valid()) {
        return fail(std::string("the running copy's pipe could not be opened"));
    }
    // The first instance brings its window forward for this start; it may do so only with our leave.
    DWORD server_process = 0;
    // The leave is given before the message goes out, as the first instance may raise its window
    // as soon as it has read it.
    if (GetNamedPipeServerProcessId(client.get(), &server_process)) {
        AllowSetForegroundWindow(server_process);
    }
    const auto size = static_cast<std::uint32_t>(message->size());
    // Lowest byte first: a size of 300 (0x12C) is sent as 2C 01 00 00.
    std::uint8_t head[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    const auto limit_ms = static_cast<DWORD>(limit.count());
    std::uint8_t answer = 0;
    if (!transfer(client.get(), head, sizeof head, true, limit_ms, nullptr) ||
        !transfer(client.get(), message->data(), size, true, limit_ms, nullptr) ||
        !transfer(client.get(), &answer, 1, false, limit_ms, nullptr) || answer != taken) {
        return fail(std::string("the running copy did not take this start"));
    }
    return {};
}

void SingleInstanceGuard::serve() {
    Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    bool first = true;
    for (;;) {
        // The first pipe instance is ours alone, so no other program can squat on the name before us.
        Handle pipe(CreateNamedPipeW(
            pipe_name_.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
        first = false;
        if (!pipe.valid()) {
            return;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.get();
        ResetEvent(connected.get());
        // An overlapped connect returns false even when things go well: ERROR_IO_PENDING means
        // that a client is still awaited, ERROR_PIPE_CONNECTED that one arrived between the pipe's
        // creation and this call.
        if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                const HANDLE waits[2] = {connected.get(), stop_};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(pipe.get(), &overlapped);
                    DWORD ignored = 0;
                    GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
                    return;
                }
            } else if (error != ERROR_PIPE_CONNECTED) {
                continue;
            }
        }
        std::uint8_t head[4] = {};
        if (!transfer(pipe.get(), head, sizeof head, false, client_read_limit_ms, stop_)) {
            continue;
        }
        // The top byte is widened to unsigned first, since the others are shifted as int, where a
        // set high bit would reach the sign.
        const std::uint32_t size =
            head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
        if (size > max_instance_message) {
            continue;  // refused before anything is allocated for it
        }
        std::string message(size, '\0');
        if (size > 0 && !transfer(pipe.get(), message.data(), size, false, client_read_limit_ms, stop_)) {
            continue;
        }
        auto start = decode_second_start(message);
        if (!start) {
            continue;
        }
        // The answer goes out once the message has decoded. A client whose message was refused
        // sees the pipe close without it, and its hand_over() fails.
        std::uint8_t answer = taken;
        transfer(pipe.get(), &answer, 1, true, client_read_limit_ms, stop_);
        // Disconnecting discards what the client has not read, so the flush first waits until the
        // answer byte is taken.
        FlushFileBuffers(pipe.get());
        DisconnectNamedPipe(pipe.get());
        // Runs on the pipe thread, so the next client waits until it returns, and it must not call
        // release(), which joins this very thread.
        if (on_second_start_) {
            on_second_start_(std::move(*start));
        }
    }
}

void SingleInstanceGuard::release() {
    // The mutex goes last: while it exists no other process becomes first, so a successor creates
    // its first pipe instance after this thread has closed its own. Handles are nulled and the
    // thread is joined once, so a second call, as from the destructor, does nothing.
    if (stop_ != nullptr) {
        SetEvent(stop_);
    }
    if (server_.joinable()) {
        server_.join();
    }
    if (stop_ != nullptr) {
        CloseHandle(stop_);
        stop_ = nullptr;
    }
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
}

}  // namespace zorvi::window_shell
