// The pipe to EMIS as a byte stream: one reader and one writer may use it at once from two threads, and
// `close` from any thread ends both at once. The platform folder implements it: an overlapped named pipe on
// Windows, the Unix socket that stands for the pipe on Linux. System calls only; the client decides.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "integrations/emis_pipes/pipe_error.h"

namespace zorvi::emis_pipes {

struct PipeFailure {
    PipeFailureKind kind = PipeFailureKind::other;
    std::uint32_t system_code = 0;  // the system's number, for diagnosis
};

struct PipeRead {
    std::size_t bytes = 0;   // 0 with `timed_out` false: the other end closed the pipe
    bool timed_out = false;  // nothing arrived within the limit
};

class PipeStream {
  public:
    virtual ~PipeStream() = default;

    // Waits at most `limit` for bytes. A broken pipe counts as the other end closing. After `close`, fails
    // with connection_aborted.
    [[nodiscard]] virtual Result<PipeRead, PipeFailure> read(std::span<std::uint8_t> buffer,
                                                             std::chrono::milliseconds limit) = 0;
    // Hands all bytes to the system as one write. Fails with timed_out when they are not taken within
    // `limit`, and with connection_aborted after `close`.
    [[nodiscard]] virtual Result<void, PipeFailure> write(std::span<const std::uint8_t> bytes,
                                                          std::chrono::milliseconds limit) = 0;
    // Ends every wait on the stream; the handle is released with the object.
    virtual void close() = 0;
};

// Opens the pipe `\\.\pipe\NAME` once (on Linux the Unix socket that stands for it). A busy pipe fails with
// the kind busy.
[[nodiscard]] Result<std::unique_ptr<PipeStream>, PipeFailure> open_pipe_once(std::string_view pipe_name);

// Where the Unix socket of a pipe name lies: $XDG_RUNTIME_DIR/NAME when that folder is this user's, else
// NAME in a folder of the user's own in the temporary folder, made when missing. Nothing when there is no
// such folder (a link or another user's folder in its place).
[[nodiscard]] std::optional<std::string> pipe_socket_path(std::string_view pipe_name);

}  // namespace zorvi::emis_pipes
