// The change records that Windows writes into a folder watcher's buffer, and what the watcher does with
// each completion of its read. Kept apart from the system calls so that both can be tested with made-up
// buffers on every build. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "integrations/file_watcher/change_batch.h"

namespace zorvi::file_watcher {

// The Windows numbers that a completed read can carry.
inline constexpr std::uint32_t read_succeeded = 0;
inline constexpr std::uint32_t read_access_denied = 5;
inline constexpr std::uint32_t read_aborted = 995;
inline constexpr std::uint32_t read_overflowed = 1022;  // ERROR_NOTIFY_ENUM_DIR

// The events of one buffer: each record's action and UTF-16 name, joined below `folder` with "\".
// Records with other actions are skipped; a record that runs past the buffer ends the reading.
[[nodiscard]] std::vector<WatchEvent> parse_change_records(std::span<const std::uint8_t> buffer,
                                                           const std::string& folder);

struct CompletionStep {
    // Issue the next read before anything else.
    bool read_again = false;
    // Parse this many bytes of the buffer.
    std::size_t parse_bytes = 0;
    // Report this error text.
    std::optional<std::string> error;
};

// A read that ends with success (or with access denied while the folder is still there) reads again and
// parses; an overflow (or a success with no bytes, which is how Windows reports one) reads again and
// reports "change buffer overflowed"; an abort ends quietly (the watcher is being disposed of); any other
// status ends the watching and reports it.
[[nodiscard]] CompletionStep completion_step(std::uint32_t status, std::size_t bytes, bool folder_exists);

}  // namespace zorvi::file_watcher
