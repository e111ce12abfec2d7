/*
 * Serves a named pipe with overlapped I/O, so that a blocked accept, read or write can be ended
 * from another thread. Each operation starts with an event of its own and goes through `complete`,
 * which waits for that event or for the `closed_` event of the object it belongs to. `accept`
 * hands a connected instance over to a `NamedPipeEnd`, which then owns the handle. Server and ends
 * have separate `closed_` events, so closing the server leaves accepted ends open.
 */
#include "peers/pipe_server.h"

#include <windows.h>

#include <atomic>
#include <utility>

#include "base/unicode.h"

namespace zorvi::peers {
namespace {

// Manual-reset and unset at first: once `close` sets it, it stays set and ends later waits too,
// not just the current one.
class Event {
  public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Runs one overlapped operation to its end; false when `closed` fired first or it failed.
bool complete(HANDLE pipe, HANDLE closed, BOOL started, OVERLAPPED& overlapped, DWORD& moved) {
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA &&
        GetLastError() != ERROR_PIPE_CONNECTED)
        return false;
    // The client connected before ConnectNamedPipe was called. No operation is pending then and
    // the event stays unset, so waiting here would block until `closed`.
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED)
        return true;
    // With both events set, the wait reports the lower index, so an operation that has finished
    // wins over closing.
    const HANDLE waits[2] = {overlapped.hEvent, closed};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // Cancelling only requests the end. The wait that follows keeps `overlapped` and the
        // buffer, both on the callers' stacks, alive until the system has finished with them.
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &moved, TRUE) || GetLastError() == ERROR_MORE_DATA;
}

class NamedPipeEnd final : public ServerPipeEnd {
  public:
    explicit NamedPipeEnd(HANDLE pipe) : pipe_(pipe) {}
    ~NamedPipeEnd() override {
        DisconnectNamedPipe(pipe_);
        CloseHandle(pipe_);
    }
    // Returns up to 65536 bytes, as soon as some arrive; an empty string stands for closing or
    // failure.
    std::string read_some() override {
        char buffer[65536];
        Event done;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        DWORD moved = 0;
        const BOOL started = ReadFile(pipe_, buffer, sizeof buffer, nullptr, &overlapped);
        if (!complete(pipe_, closed_.get(), started, overlapped, moved))
            return {};
        return std::string(buffer, moved);
    }
    bool write(std::string_view bytes) override {
        Event done;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        DWORD moved = 0;
        const BOOL started =
            WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped);
        return complete(pipe_, closed_.get(), started, overlapped, moved) && moved == bytes.size();
    }
    // Ends this end's waits and breaks the client's end, as EMIS going away does.
    void close() override {
        SetEvent(closed_.get());
        DisconnectNamedPipe(pipe_);
    }

  private:
    HANDLE pipe_;
    Event closed_;
};

class NamedPipeServer final : public PipeServer {
  public:
    // The first instance exists before the server is handed out, and each connection leaves the next one
    // waiting, so a client never finds the pipe missing while the server runs.
    explicit NamedPipeServer(std::wstring name) : name_(std::move(name)), waiting_(new_instance()) {}
    ~NamedPipeServer() override {
        if (waiting_ != INVALID_HANDLE_VALUE)
            CloseHandle(waiting_);
    }
    std::unique_ptr<ServerPipeEnd> accept() override {
        // Leaves `waiting_` invalid while the client is awaited, so after a failure the destructor
        // doesn't close the handle twice and the next call creates a new instance.
        HANDLE pipe = std::exchange(waiting_, INVALID_HANDLE_VALUE);
        if (pipe == INVALID_HANDLE_VALUE)
            pipe = new_instance();
        if (pipe == INVALID_HANDLE_VALUE)
            return nullptr;
        Event connected;
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.get();
        DWORD moved = 0;
        const BOOL started = ConnectNamedPipe(pipe, &overlapped);
        if (!complete(pipe, closed_.get(), started, overlapped, moved)) {
            CloseHandle(pipe);
            return nullptr;
        }
        waiting_ = new_instance();
        return std::make_unique<NamedPipeEnd>(pipe);
    }
    void close() override { SetEvent(closed_.get()); }

  private:
    [[nodiscard]] HANDLE new_instance() const {
        return CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                65536, 65536, 0, nullptr);
    }

    // Must stay declared before `waiting_`, whose initializer calls `new_instance`, which reads
    // the name.
    std::wstring name_;
    Event closed_;
    HANDLE waiting_;
};

}  // namespace

// The name reaches CreateNamedPipeW unchanged, so it must be the full pipe path. wchar_t is 16
// bits wide on Windows, so the UTF-16 units copy one to one.
std::unique_ptr<PipeServer> listen_on_pipe(std::string_view pipe_name) {
    const std::u16string name16 = unicode::utf8_to_utf16(pipe_name);
    return std::make_unique<NamedPipeServer>(std::wstring(name16.begin(), name16.end()));
}

}  // namespace zorvi::peers
