/*
 * Decodes the buffer of a folder read into watch events, and decides from a read's status what the
 * watcher does next. Lengths and offsets in the buffer are checked before use, so a damaged record
 * ends the parsing and the events before it are kept.
 */
#include "integrations/file_watcher/change_records.h"

#include "base/unicode.h"

namespace zorvi::file_watcher {
namespace {

// Little-endian, byte by byte, so `at` needs no alignment; the caller must make sure that four
// bytes are there.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::optional<WatchEvent::Kind> kind_of_action(std::uint32_t action) {
    switch (action) {
        case 1:
            return WatchEvent::Kind::added;
        case 2:
            return WatchEvent::Kind::removed;
        case 3:
            return WatchEvent::Kind::modified;
        case 4:
            return WatchEvent::Kind::renamed_from;
        case 5:
            return WatchEvent::Kind::renamed_to;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<WatchEvent> parse_change_records(std::span<const std::uint8_t> buffer,
                                             const std::string& folder) {
    // Each record: next-entry offset, action, name length in bytes (all 32-bit), then the UTF-16 name.
    constexpr std::size_t head = 12;
    std::vector<WatchEvent> events;
    std::size_t at = 0;
    for (;;) {
        if (at + head > buffer.size())
            break;
        const std::uint32_t next = u32_at(buffer, at);
        const std::uint32_t action = u32_at(buffer, at + 4);
        const std::uint32_t length = u32_at(buffer, at + 8);
        // The subtraction cannot wrap, because the check above has shown that the head fits. An
        // odd length cannot be UTF-16.
        if (length % 2 != 0 || length > buffer.size() - at - head)
            break;
        if (const auto kind = kind_of_action(action)) {
            std::u16string name(length / 2, u'\0');
            for (std::size_t i = 0; i < name.size(); ++i)
                name[i] =
                    static_cast<char16_t>(buffer[at + head + 2 * i] | buffer[at + head + 2 * i + 1] << 8);
            std::string path = folder;
            // A drive root such as "C:\" already ends in a backslash and must not get a second
            // one.
            if (!path.ends_with('\\'))
                path.push_back('\\');
            events.push_back({*kind, path + unicode::utf16_to_utf8(name)});
        }
        // Zero marks the last record. Any other offset moves forward, so the loop ends.
        if (next == 0 || next > buffer.size() - at)
            break;
        at += next;
    }
    return events;
}

CompletionStep completion_step(std::uint32_t status, std::size_t bytes, bool folder_exists) {
    if (status == read_aborted)
        return {};
    // Must come before the general success case, which would otherwise take an empty success for
    // an ordinary read and lose the overflow.
    if (status == read_overflowed || (status == read_succeeded && bytes == 0))
        return {true, 0, "change buffer overflowed"};
    // Access denied carries no records to parse, hence 0 bytes; it only starts the next read.
    if (status == read_succeeded || (status == read_access_denied && folder_exists))
        return {true, status == read_succeeded ? bytes : 0, std::nullopt};
    return {false, 0, "the folder can no longer be watched (os error " + std::to_string(status) + ")"};
}

}  // namespace zorvi::file_watcher
