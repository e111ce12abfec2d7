#include "release/archive.h"

#include <zip.h>

#include <array>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/digest.h"
#include "os/file_system.h"
#include "os/path_rules.h"
#include "os/path_text.h"

namespace zorvi::release {

namespace {

constexpr std::size_t digest_chunk = 65536;
constexpr std::size_t copy_chunk = 8192;

constexpr std::string_view password_error = "Password required to decrypt file";
constexpr std::string_view checksum_error = "Invalid checksum";
constexpr std::string_view oversize_error = "File is larger than its declared uncompressed size";

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

IoError reader_error(std::string message) {
    return IoError{.kind = IoErrorKind::other, .message = std::move(message)};
}

IoError reader_error(zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP:
            return reader_error(std::string(password_error));
        case ZIP_ER_CRC:
            return reader_error(std::string(checksum_error));
        default:
            return reader_error(zip_error_strerror(error));
    }
}

IoError escape_error() {
    return IoError{.kind = IoErrorKind::invalid_data, .message = std::string(entry_escapes_error)};
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive_designation(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

std::string_view next_piece(std::string_view& rest) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) {
        ++end;
    }
    std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return piece;
}

// Drops a UNC share, a device path or a drive at the very start of the name.
std::string_view without_prefix(std::string_view name) {
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        std::string_view rest = name.substr(2);
        std::string_view first = next_piece(rest);
        if (first == "?" || first == ".") {
            std::string_view second = next_piece(rest);
            if (second == "UNC") {
                (void)next_piece(rest);
                (void)next_piece(rest);
            }
        } else {
            (void)next_piece(rest);
        }
        return rest;
    }
    if (is_drive_designation(name)) {
        return name.substr(2);
    }
    return name;
}

Result<void, IoError> copy_entry(zip_file_t* entry, const std::filesystem::path& target,
                                 zip_uint64_t declared_size, bool size_known) {
    auto out = os::File::create(target);
    if (!out) {
        return fail(io_error_from(out.error()));
    }
    std::array<std::uint8_t, copy_chunk> buffer;
    zip_uint64_t total = 0;
    while (true) {
        zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
        if (n < 0) {
            return fail(reader_error(zip_file_get_error(entry)));
        }
        if (n == 0) {
            break;
        }
        total += static_cast<zip_uint64_t>(n);
        if (size_known && total > declared_size) {
            return fail(reader_error(std::string(oversize_error)));
        }
        if (auto written =
                out->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return fail(io_error_from(written.error()));
        }
    }
    out->close();
    std::error_code ignored;
    using std::filesystem::perms;
    std::filesystem::permissions(target, perms::owner_exec | perms::group_exec | perms::others_exec,
                                 std::filesystem::perm_options::add, ignored);
    return {};
}

Result<void, IoError> create_folders(const std::filesystem::path& folder) {
    if (auto made = os::create_folders(folder); !made) {
        return fail(io_error_from(made.error()));
    }
    return {};
}

Result<void, IoError> extract_entry(zip_t* archive, zip_uint64_t index,
                                    const std::filesystem::path& destination) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
        return fail(reader_error(zip_get_error(archive)));
    }
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        return fail(reader_error(zip_get_error(archive)));
    }
    std::string_view name = stat.name;
    auto components = archive_entry_components(name);
    if (!components) {
        return fail(escape_error());
    }
    std::filesystem::path target = destination;
    for (const std::string& component : *components) {
        target /= os::path_from_utf8(component);
    }
    if (!name.empty() && is_separator(name.back())) {
        return create_folders(target);
    }
    if (auto made = create_folders(target.parent_path()); !made) {
        return made;
    }
    return copy_entry(entry.get(), target, stat.size, (stat.valid & ZIP_STAT_SIZE) != 0);
}

IoError limit_error(std::string message) {
    return IoError{.kind = IoErrorKind::invalid_data, .message = std::move(message)};
}

// Judged on the directory alone; the copy then holds each entry to its declared size, so the declared
// total bounds what is written. An entry whose size the directory does not give could hold anything.
Result<void, IoError> check_limits(zip_t* archive, zip_int64_t count, const ArchiveLimits& limits) {
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.entries) {
        return fail(limit_error(fmt::format("The archive holds more than {} entries.", limits.entries)));
    }
    const IoError too_large =
        limit_error(fmt::format("The archive unpacks to more than {} bytes.", limits.unpacked_bytes));
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            return fail(reader_error(zip_get_error(archive)));
        }
        if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > limits.unpacked_bytes - total) {
            return fail(too_large);
        }
        total += stat.size;
    }
    return {};
}

}  // namespace

Result<void, IoError> verify_sha512(const std::filesystem::path& archive,
                                    const std::optional<std::string>& expected) {
    if (!expected) {
        return {};
    }
    auto in = os::File::open_for_reading(archive);
    if (!in) {
        return fail(io_error_from(in.error()));
    }
    Digest digest(DigestKind::sha512);
    std::vector<std::uint8_t> buffer(digest_chunk);
    while (true) {
        auto n = in->read(buffer);
        if (!n) {
            return fail(io_error_from(n.error()));
        }
        if (*n == 0) {
            break;
        }
        digest.update(std::span<const std::uint8_t>(buffer.data(), *n));
    }
    if (base64::encode(digest.finish()) != *expected) {
        return fail(
            IoError{.kind = IoErrorKind::invalid_data, .message = std::string(digest_mismatch_error)});
    }
    return {};
}

std::optional<std::vector<std::string>> archive_entry_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = without_prefix(name);
    std::vector<std::string> kept;
    while (!rest.empty()) {
        std::string_view piece = next_piece(rest);
        while (is_drive_designation(piece)) {
            piece.remove_prefix(2);
        }
        if (piece.empty() || piece == ".") {
            continue;
        }
        if (piece == "..") {
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            continue;
        }
        if (!os::is_valid_windows_file_name(piece)) {
            return std::nullopt;
        }
        kept.emplace_back(piece);
    }
    return kept;
}

Result<void, IoError> extract_archive(const std::filesystem::path& archive,
                                      const std::filesystem::path& destination, const ArchiveLimits& limits) {
    if (auto made = create_folders(destination); !made) {
        return made;
    }
    int open_error = 0;
    Archive zip(zip_open(os::path_to_utf8(archive).c_str(), ZIP_RDONLY, &open_error));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        IoError failure = reader_error(&error);
        zip_error_fini(&error);
        return fail(std::move(failure));
    }
    zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (auto within = check_limits(zip.get(), count, limits); !within) {
        return within;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        if (auto done = extract_entry(zip.get(), static_cast<zip_uint64_t>(i), destination); !done) {
            return done;
        }
    }
    return {};
}

}  // namespace zorvi::release
