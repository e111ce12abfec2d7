// The pipe as an overlapped named pipe on Windows.
#include "integrations/emis_pipes/pipe_stream.h"

#include <windows.h>

#include "base/unicode.h"

namespace zorvi::emis_pipes {
namespace {

// Folds Win32 error codes into kinds, several codes to one kind where they mean the same:
// ERROR_BROKEN_PIPE and ERROR_NO_DATA both say that the other end has gone. A code not listed
// becomes `other`; failure() keeps the raw number beside the kind, so it can still be reported.
PipeFailureKind kind_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return PipeFailureKind::not_found;
        case ERROR_ACCESS_DENIED:
            return PipeFailureKind::permission_denied;
        case ERROR_CONNECTION_REFUSED:
            return PipeFailureKind::connection_refused;
        case ERROR_NETNAME_DELETED:
            return PipeFailureKind::connection_reset;
        case ERROR_CONNECTION_ABORTED:
        case ERROR_OPERATION_ABORTED:
            return PipeFailureKind::connection_aborted;
        case ERROR_PIPE_NOT_CONNECTED:
            return PipeFailureKind::not_connected;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return PipeFailureKind::broken_pipe;
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
            return PipeFailureKind::timed_out;
        case ERROR_PIPE_BUSY:
            return PipeFailureKind::busy;
        default:
            return PipeFailureKind::other;
    }
}

PipeFailure failure(DWORD error) {
    return PipeFailure{kind_of(error), error};
}

// Sole owner of a Win32 handle; copying is deleted because two owners would close it twice. Null
// and INVALID_HANDLE_VALUE both count as no handle, since CreateEventW signals failure with the
// first and CreateFileW with the second.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return handle_; }
    [[nodiscard]] bool valid() const { return handle_ && handle_ != INVALID_HANDLE_VALUE; }
    // Gives up ownership: the destructor then finds null and closes nothing, so the caller must
    // close the handle.
    [[nodiscard]] HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

  private:
    HANDLE handle_;
};

// Zero or less becomes a poll. Very long limits are cut to INFINITE - 1 (4294967294 ms, about 49
// days), because INFINITE itself would switch the time limit off.
DWORD wait_milliseconds(std::chrono::milliseconds limit) {
    if (limit.count() <= 0)
        return 0;
    return limit.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                             : static_cast<DWORD>(limit.count());
}

class NamedPipeStream final : public PipeStream {
  public:
    NamedPipeStream(HANDLE pipe, HANDLE closed) : pipe_(pipe), closed_(closed) {}

    // Three outcomes besides a failure: {n, false} is data, {0, true} means the limit passed, and
    // {0, false} means the other end has closed.
    Result<PipeRead, PipeFailure> read(std::span<std::uint8_t> buffer,
                                       std::chrono::milliseconds limit) override {
        auto done = transfer(false, buffer.data(), buffer.size(), limit);
        if (!done) {
            // The other end closing shows as a broken pipe.
            if (done.error().system_code == ERROR_BROKEN_PIPE ||
                done.error().system_code == ERROR_PIPE_NOT_CONNECTED)
                return PipeRead{0, false};
            return fail(done.error());
        }
        return *done;
    }

    Result<void, PipeFailure> write(std::span<const std::uint8_t> bytes,
                                    std::chrono::milliseconds limit) override {
        auto done = transfer(true, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), limit);
        if (!done)
            return fail(done.error());
        // Tested before the byte count: a time-out carries 0 bytes and would otherwise be reported
        // as a write fault.
        if (done->timed_out)
            return fail(PipeFailure{PipeFailureKind::timed_out, ERROR_TIMEOUT});
        if (done->bytes != bytes.size())
            return fail(PipeFailure{PipeFailureKind::other, ERROR_WRITE_FAULT});
        return {};
    }

    // Only raises the event, which wakes a transfer waiting in another thread. The event is
    // manual-reset and is not reset here, so later transfers see it too. The handles stay open
    // until the stream is destroyed.
    void close() override { SetEvent(closed_.get()); }

  private:
    // One overlapped read or write, waited for until it completes, the limit passes or the stream closes.
    Result<PipeRead, PipeFailure> transfer(bool writing, std::uint8_t* data, std::size_t size,
                                           std::chrono::milliseconds limit) {
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event.valid())
            return fail(failure(GetLastError()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        const DWORD length = static_cast<DWORD>(size);
        const BOOL started = writing ? WriteFile(pipe_.get(), data, length, nullptr, &overlapped)
                                     : ReadFile(pipe_.get(), data, length, nullptr, &overlapped);
        // ERROR_IO_PENDING is the normal start of an overlapped call. ERROR_MORE_DATA means a
        // message longer than the buffer, whose first part has arrived, so its count is still
        // collected below.
        if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
            return fail(failure(GetLastError()));
        // When both are signalled the wait returns the lower index, so a finished transfer wins
        // over a close.
        const HANDLE waits[2] = {event.get(), closed_.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, wait_milliseconds(limit));
        bool cancelled = false;
        if (woke != WAIT_OBJECT_0) {
            // Passing this OVERLAPPED cancels this operation alone; a transfer running in the
            // other direction goes on.
            CancelIoEx(pipe_.get(), &overlapped);
            cancelled = true;
        }
        DWORD moved = 0;
        // TRUE waits until the system has finished with the operation, even after a cancel.
        // Returning earlier would leave it writing to `overlapped` and `data` after they are gone.
        // The cancel can also lose the race, and then the bytes that did move are returned instead
        // of being dropped.
        if (GetOverlappedResult(pipe_.get(), &overlapped, &moved, TRUE) ||
            GetLastError() == ERROR_MORE_DATA) {
            if (moved == 0 && cancelled && woke != WAIT_OBJECT_0 + 1 && size != 0)
                return PipeRead{0, true};
            return PipeRead{moved, false};
        }
        const DWORD error = GetLastError();
        // An aborted operation is a time-out only if the wait ended by its limit; after close() it
        // is reported as connection_aborted.
        if (error == ERROR_OPERATION_ABORTED && woke == WAIT_TIMEOUT)
            return PipeRead{0, true};
        if (error == ERROR_OPERATION_ABORTED)
            return fail(PipeFailure{PipeFailureKind::connection_aborted, error});
        return fail(failure(error));
    }

    Handle pipe_;
    Handle closed_;
};

}  // namespace

Result<std::unique_ptr<PipeStream>, PipeFailure> open_pipe_once(std::string_view pipe_name) {
    const std::u16string name16 = unicode::utf8_to_utf16(pipe_name);
    const std::wstring name(name16.begin(), name16.end());
    // Overlapped, and with identification-level quality of service: EMIS may identify us, not impersonate us.
    constexpr DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    // FILE_FLAG_OVERLAPPED is required by transfer(), which passes an OVERLAPPED and no byte-count
    // pointer. There is one attempt and no wait for a free instance: a busy pipe comes back as the
    // kind `busy`.
    Handle pipe(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!pipe.valid())
        return fail(failure(GetLastError()));
    Handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!closed.valid())
        return fail(failure(GetLastError()));
    return std::unique_ptr<PipeStream>(std::make_unique<NamedPipeStream>(pipe.release(), closed.release()));
}

}  // namespace zorvi::emis_pipes
