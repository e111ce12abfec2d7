// What an operating-system socket error number means to the HTTP client, so that failures are told apart
// by their cause on every system. Pure; any thread.
#pragma once

namespace zorvi::net {

enum class OsErrorKind { none, connection_reset, connection_aborted, connection_refused, timed_out, other };

// The kind of the error number that the engine reports for a failed connection (errno on Linux, a Windows
// socket error on Windows); none for 0.
[[nodiscard]] OsErrorKind os_error_kind(long error_number);

}  // namespace zorvi::net
