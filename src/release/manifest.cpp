#include "release/manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/unicode.h"
#include "base/url.h"
#include "os/file_system.h"
#include "os/path_text.h"
#include "release/file_names.h"
#include "release/white_space.h"

namespace zorvi::release {

namespace {

constexpr std::string_view known_keys[] = {"path",    "force",     "sha512",     "commit",
                                           "version", "mandatory", "releaseDate"};

enum class LineState { top_level, item, skip };

bool is_number_character(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A decimal floating-point literal that is finite and spelled only with digits, signs, '.' and 'e'.
std::optional<double> parse_number(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    for (char c : value) {
        if (!is_number_character(c)) {
            return std::nullopt;
        }
    }
    std::string_view digits = value;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
            return std::nullopt;
        }
    }
    double number = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

ManifestValue typed_value(std::string_view value) {
    if (value == "true") {
        return true;
    }
    if (value == "false") {
        return false;
    }
    if (auto number = parse_number(value)) {
        return *number;
    }
    return std::string(value);
}

// Shortest text that reads back to the same double, in fixed notation and without a fraction when whole.
std::string render_number(double number) {
    char buffer[400];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

std::string render_value(const ManifestValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? "true" : "false";
    }
    return render_number(std::get<double>(value));
}

const std::string* text_of(const ManifestEntry& entry, const std::string& key) {
    auto found = entry.find(key);
    return found == entry.end() ? nullptr : std::get_if<std::string>(&found->second);
}

const bool* flag_of(const ManifestEntry& entry, const std::string& key) {
    auto found = entry.find(key);
    return found == entry.end() ? nullptr : std::get_if<bool>(&found->second);
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

struct ParsedLines {
    ManifestEntry top;
    std::vector<ManifestEntry> files;
};

void parse_line(ParsedLines& parsed, LineState& state, std::string_view line) {
    std::string_view t = trim_white_space(line);
    if (t.empty() || t.front() == '#') {
        return;
    }
    if (t == "files:") {
        state = LineState::top_level;
        return;
    }
    bool indented = line.front() == ' ' || line.front() == '\t';
    if (!indented && t.back() == ':') {
        state = LineState::skip;
        return;
    }
    if (t.starts_with("- ")) {
        parsed.files.emplace_back();
        parse_manifest_line(parsed.files.back(), t.substr(2));
        state = LineState::item;
        return;
    }
    if (indented && state == LineState::skip) {
        return;
    }
    if (indented && state == LineState::item) {
        parse_manifest_line(parsed.files.back(), t);
        return;
    }
    parse_manifest_line(parsed.top, t);
    state = LineState::top_level;
}

ParsedLines parse_lines(std::string_view text) {
    ParsedLines parsed;
    LineState state = LineState::top_level;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        parse_line(parsed, state, line);
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return parsed;
}

Result<ReleaseFile> primary_file(const ParsedLines& parsed) {
    if (!parsed.files.empty()) {
        return release_file_from_entry(parsed.files.front());
    }
    const std::string* path = text_of(parsed.top, "path");
    if (path == nullptr) {
        return fail(std::string(missing_payload_error));
    }
    ManifestEntry entry;
    entry["url"] = *path;
    if (auto sha = parsed.top.find("sha512"); sha != parsed.top.end()) {
        entry["sha512"] = sha->second;
    }
    return release_file_from_entry(entry);
}

// Exactly one component under Windows path rules, with no colon anywhere: a bare file name.
bool is_bare_file_name(std::string_view url) {
    if (url.find(':') != std::string_view::npos || url.empty()) {
        return false;
    }
    if (url.front() == '/' || url.front() == '\\') {
        return false;
    }
    int components = 0;
    std::size_t at = 0;
    bool first = true;
    while (at <= url.size()) {
        std::size_t end = url.find_first_of("/\\", at);
        std::string_view piece =
            url.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!piece.empty() && (first || piece != ".")) {
            ++components;
        }
        first = false;
        if (end == std::string_view::npos) {
            break;
        }
        at = end + 1;
    }
    return components == 1;
}

}  // namespace

void parse_manifest_line(ManifestEntry& entry, std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string key(trim_white_space(line.substr(0, colon)));
    std::string_view value = trim_white_space(line.substr(colon + 1));
    if (!value.empty() && is_quote(value.front())) {
        value.remove_prefix(1);
    }
    if (!value.empty() && is_quote(value.back())) {
        value.remove_suffix(1);
    }
    entry.insert_or_assign(std::move(key), typed_value(value));
}

Result<ReleaseFile> release_file_from_entry(const ManifestEntry& entry) {
    const std::string* url = text_of(entry, "url");
    if (url == nullptr || is_blank(*url)) {
        return fail(std::string(missing_url_error));
    }
    ReleaseFile file{.url = *url};
    if (const std::string* sha = text_of(entry, "sha512")) {
        file.sha512 = *sha;
    }
    if (auto size = entry.find("size"); size != entry.end()) {
        if (const double* number = std::get_if<double>(&size->second); number != nullptr && *number >= 0) {
            constexpr double limit = 18446744073709551616.0;  // 2^64
            file.size = *number >= limit ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(*number);
        }
    }
    return file;
}

std::vector<std::pair<std::string, std::string>> manifest_extra_entries(const ManifestEntry& top) {
    std::vector<std::pair<std::string, std::string>> extra;
    for (const auto& [key, value] : top) {
        if (std::find(std::begin(known_keys), std::end(known_keys), key) == std::end(known_keys)) {
            extra.emplace_back(key, render_value(value));
        }
    }
    return extra;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text) {
    ParsedLines parsed = parse_lines(text);
    const std::string* version = text_of(parsed.top, "version");
    if (version == nullptr || is_blank(*version) || !is_usable_version_name(*version)) {
        return fail(std::string(missing_version_error));
    }
    auto file = primary_file(parsed);
    if (!file) {
        return fail(std::move(file.error()));
    }
    ReleaseManifest manifest{.version = *version, .file = std::move(*file)};
    if (const std::string* commit = text_of(parsed.top, "commit")) {
        manifest.commit = *commit;
    }
    if (const std::string* date = text_of(parsed.top, "releaseDate")) {
        manifest.release_date = *date;
    }
    const bool* force = flag_of(parsed.top, "force");
    const bool* mandatory = flag_of(parsed.top, "mandatory");
    manifest.force = (force != nullptr && *force) || (mandatory != nullptr && *mandatory);
    manifest.extra = manifest_extra_entries(parsed.top);
    return manifest;
}

std::optional<BundledRelease> read_release_manifest(const std::filesystem::path& folder) {
    // A manifest is a few hundred bytes; anything near this size is not one.
    constexpr std::uint64_t manifest_size_limit = 1 << 20;
    auto text = os::read_file(folder / std::string(manifest_file_name), manifest_size_limit);
    if (!text || !unicode::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    auto manifest = parse_release_manifest(*text);
    if (!manifest || !is_bare_file_name(manifest->file.url)) {
        return std::nullopt;
    }
    return BundledRelease{
        .version = manifest->version,
        .archive = folder / os::path_from_utf8(manifest->file.url),
        .sha512 = manifest->file.sha512,
    };
}

Result<std::string, UrlError> resolve_payload_url(std::string_view feed_base, std::string_view file_url) {
    // Without the one trailing slash, a base that names a folder would have its last segment replaced.
    std::string base(feed_base);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    base += '/';
    auto parsed_base = Url::parse(base);
    if (!parsed_base) {
        return fail(parsed_base.error());
    }
    auto payload = parsed_base->resolve(file_url);
    if (!payload) {
        return fail(payload.error());
    }
    return payload->href();
}

}  // namespace zorvi::release
