// The stage-two archive: its SHA-512 check against the manifest and its unpacking into a folder, with no
// entry allowed to land outside that folder. Blocking; any thread; nothing is shared between calls. The
// archive is streamed (64 KiB digest reads, 8 KiB copies), never held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/io_error.h"

namespace zorvi::release {

inline constexpr std::string_view digest_mismatch_error =
    "Downloaded stage-two archive failed sha512 verification.";
inline constexpr std::string_view entry_escapes_error = "Archive entry escapes its folder.";

// Succeeds without reading when no digest is expected. Fails with the open or read error, or with
// invalid_data and digest_mismatch_error when the base64 SHA-512 differs byte for byte.
[[nodiscard]] Result<void, IoError> verify_sha512(const std::filesystem::path& archive,
                                                  const std::optional<std::string>& expected);

// How much one archive may unpack to. A stage two is some tens of megabytes in a few thousand files; an
// archive far beyond that is no release, and is refused before it can fill the disk or the folder.
struct ArchiveLimits {
    std::uint64_t unpacked_bytes = std::uint64_t{4} << 30;
    std::uint64_t entries = 65536;
};

// The path components an entry name unpacks to, below the destination; nothing when the name would leave
// it or holds a component that is no valid Windows file name. A drive, share or root at the start is
// dropped, so an absolute name unpacks as a relative one.
[[nodiscard]] std::optional<std::vector<std::string>> archive_entry_components(std::string_view name);

// Unpacks every entry in directory order into the destination, which is created first. Stops at the first
// failure and leaves the entries written so far: a reader error has kind other and the reader's text
// (damaged data gives "Invalid checksum" or "File is larger than its declared uncompressed size", an
// encrypted entry "Password required to decrypt file"); a refused name gives invalid_data and
// entry_escapes_error. An archive with more entries than the limits allow, or whose entries together
// declare or hold more bytes, fails with invalid_data and "The archive holds more than {} entries." or
// "The archive unpacks to more than {} bytes."; the entry count and the declared sizes are judged before
// anything is written. Stored times and permissions are not restored; on Linux every file is made
// executable, as a program folder needs.
[[nodiscard]] Result<void, IoError> extract_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    const ArchiveLimits& limits = {});

}  // namespace zorvi::release
