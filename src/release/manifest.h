// The release manifest `latest.yml`: a narrow, line-based subset of YAML that names a release's version
// and its payload archive. One parser for the shell's feed and the launcher's bundled copy. Pure
// functions except read_release_manifest, which reads one file; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url_error.h"

namespace zorvi::release {

// Text, a finite number, or a boolean: the typed value of one key.
using ManifestValue = std::variant<std::string, double, bool>;
// Keys in byte order; a later line with the same key replaces the earlier value.
using ManifestEntry = std::map<std::string, ManifestValue>;

struct ReleaseFile {
    std::string url;
    std::optional<std::string> sha512;  // standard base64 of the payload's SHA-512
    std::optional<std::uint64_t> size;
};

struct ReleaseManifest {
    std::string version;
    ReleaseFile file;
    std::optional<std::string> commit;
    std::optional<std::string> release_date;
    bool force = false;
    std::vector<std::pair<std::string, std::string>> extra;  // every other top-level key, in key order
};

// The launcher's view of the manifest shipped beside it.
struct BundledRelease {
    std::string version;
    std::filesystem::path archive;
    std::optional<std::string> sha512;
};

inline constexpr std::string_view manifest_file_name = "latest.yml";
inline constexpr std::string_view missing_version_error = "Stage-two release manifest is missing a version.";
inline constexpr std::string_view missing_payload_error =
    "Release manifest does not reference a primary payload.";
inline constexpr std::string_view missing_url_error = "Stage-two release manifest file is missing a URL.";

// Stores the key and typed value of one "key: value" line into the entry; a line without a colon stores
// nothing.
void parse_manifest_line(ManifestEntry& entry, std::string_view line);

// Fails with missing_url_error when the entry has no usable url.
[[nodiscard]] Result<ReleaseFile> release_file_from_entry(const ManifestEntry& entry);

// The top-level keys that no field takes, with their values rendered as text.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> manifest_extra_entries(
    const ManifestEntry& top);

// Fails with one of the three texts above. A version that could not name its own folder under the
// stage-two root (".." and the like) counts as missing.
[[nodiscard]] Result<ReleaseManifest> parse_release_manifest(std::string_view text);

// Reads `latest.yml` in the folder. Nothing when the file is missing, unreadable, not UTF-8 or not a
// manifest, or when its url is anything but a bare file name.
[[nodiscard]] std::optional<BundledRelease> read_release_manifest(const std::filesystem::path& folder);

// The absolute URL of a payload: `file_url` resolved below the feed base, whether or not the base ends in a
// slash; an absolute `file_url` stands as it is. Fails with the URL parser's reason.
[[nodiscard]] Result<std::string, UrlError> resolve_payload_url(std::string_view feed_base,
                                                                std::string_view file_url);

}  // namespace zorvi::release
