/*
 * Walks a TIFF's chain of directories from the header's first offset and counts the links, which
 * are the pages. Exif and GPS sub-directories are followed recursively and validated but not
 * counted. All reads go through bounds-checked helpers that depend on the byte order, so the
 * header must be parsed first. The sets of visited offsets and the entry budget are shared across
 * the whole walk, which makes a reader good for one count.
 */
#include "integrations/local_fs/tiff_pages.h"

#include <array>
#include <optional>
#include <set>

namespace zorvi::local_fs {
namespace {

constexpr std::uint32_t max_pages = 100'000;
constexpr int max_sub_directory_depth = 64;
constexpr std::uint16_t exif_directory_tag = 34665;
constexpr std::uint16_t gps_directory_tag = 34853;
constexpr std::size_t entry_size = 12;

// Bytes per value of the field types BYTE to DOUBLE (1 to 12).
constexpr std::array<std::uint64_t, 12> type_sizes = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr std::uint16_t type_short = 3, type_long = 4, type_sshort = 8, type_slong = 9;

class TiffReader {
  public:
    // The budget covers all directories together: a 120-byte file may hold 10 entries. It stops
    // directories that overlap at different offsets, which the set of read offsets can't catch.
    explicit TiffReader(std::string_view bytes) : bytes_(bytes), entry_budget_(bytes.size() / entry_size) {}

    Result<std::uint32_t, TiffError> count_pages() {
        if (bytes_.size() < 2)
            return fail(TiffError::Unreadable);
        if (bytes_.substr(0, 2) == "II")
            little_endian_ = true;
        else if (bytes_.substr(0, 2) == "MM")
            little_endian_ = false;
        else
            return fail(TiffError::Unreadable);
        if (bytes_.size() < 8 || u16(2) != 42)
            return fail(TiffError::Unreadable);
        // The size check above guarantees these four bytes, so the optional always holds a value.
        std::uint32_t offset = *u32(4);
        if (offset == 0)
            return fail(TiffError::Unreadable);
        std::uint32_t count = 0;
        while (offset != 0) {
            // The set also holds sub-directories, so a page that was already read as one ends the
            // count with Loops.
            if (count >= max_pages || read_.contains(offset))
                return fail(TiffError::Loops);
            auto next = read_directory(offset, 0);
            if (!next)
                return fail(next.error());
            ++count;
            offset = *next;
        }
        return count;
    }

  private:
    // Reads the directory at `offset` with its sub-directories; gives its next-directory offset.
    Result<std::uint32_t, TiffError> read_directory(std::uint32_t offset, int depth) {
        // Both marks are set before the entries are read, so that a directory pointing at itself
        // is noticed.
        read_.insert(offset);
        being_read_.insert(offset);
        auto next = read_entries(offset, depth);
        being_read_.erase(offset);
        return next;
    }

    Result<std::uint32_t, TiffError> read_entries(std::uint32_t offset, int depth) {
        const auto entries = u16(offset);
        if (!entries)
            return fail(TiffError::Unreadable);
        if (*entries > entry_budget_)
            return fail(TiffError::Loops);
        entry_budget_ -= *entries;
        // 64-bit arithmetic keeps a 32-bit offset near its maximum from wrapping past the size
        // checks.
        std::uint64_t at = std::uint64_t{offset} + 2;
        for (std::uint16_t i = 0; i < *entries; ++i, at += entry_size) {
            // This check is what permits the unchecked dereferences of the entry's 12 bytes, here
            // and in the two helpers called below.
            if (at + entry_size > bytes_.size())
                return fail(TiffError::Unreadable);
            const std::uint16_t tag = *u16(at), type = *u16(at + 2);
            const std::uint32_t count = *u32(at + 4);
            if (auto checked = check_value(at, type, count); !checked)
                return fail(checked.error());
            if (tag != exif_directory_tag && tag != gps_directory_tag)
                continue;
            auto sub = sub_directory_offset(at, type, count);
            if (!sub)
                return fail(sub.error());
            // Must precede the next test: a directory still being read is in both sets, and
            // testing the other first would skip a loop as if it were a shared directory.
            if (being_read_.contains(*sub))
                return fail(TiffError::Loops);
            if (read_.contains(*sub))
                continue;
            if (depth > max_sub_directory_depth)
                return fail(TiffError::Loops);
            if (auto read = read_directory(*sub, depth + 1); !read)
                return fail(read.error());
        }
        // The loop leaves `at` just behind the last entry, where the next-directory offset lies.
        const auto next = u32(at);
        if (!next)
            return fail(TiffError::Unreadable);
        return *next;
    }

    // Values of up to 4 bytes sit inside the entry; larger ones must lie within the file. Two
    // SHORTs fit inline, while 64 ASCII bytes need an offset. Unknown types pass, as their size
    // can't be told.
    Result<void, TiffError> check_value(std::uint64_t at, std::uint16_t type, std::uint32_t count) const {
        if (type < 1 || type > type_sizes.size())
            return {};
        const std::uint64_t size = std::uint64_t{count} * type_sizes[type - 1];
        if (size <= 4)
            return {};
        const std::uint64_t value_offset = *u32(at + 8);
        if (value_offset + size > bytes_.size())
            return fail(TiffError::Unreadable);
        return {};
    }

    Result<std::uint32_t, TiffError> sub_directory_offset(std::uint64_t at, std::uint16_t type,
                                                          std::uint32_t count) const {
        if (count != 1)
            return fail(TiffError::Unreadable);
        // A SHORT fills the first two value bytes in either byte order. Reading big-endian 00 08
        // 00 00 as four bytes would give 524288 instead of 8.
        if (type == type_short || type == type_sshort)
            return std::uint32_t{*u16(at + 8)};
        if (type == type_long || type == type_slong)
            return *u32(at + 8);
        return fail(TiffError::Unreadable);
    }

    std::optional<std::uint16_t> u16(std::uint64_t at) const {
        if (at + 2 > bytes_.size())
            return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(bytes_[at]), b1 = static_cast<std::uint8_t>(bytes_[at + 1]);
        return static_cast<std::uint16_t>(little_endian_ ? b0 | (b1 << 8) : (b0 << 8) | b1);
    }

    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        if (at + 4 > bytes_.size())
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // Takes the most significant byte first: indices 3, 2, 1, 0 for little-endian, so 08
            // 00 00 00 gives 8.
            const auto byte = static_cast<std::uint8_t>(bytes_[at + (little_endian_ ? 3 - i : i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    std::string_view bytes_;
    bool little_endian_ = true;
    std::uint64_t entry_budget_;
    std::set<std::uint32_t> read_;
    std::set<std::uint32_t> being_read_;
};

}  // namespace

std::string_view tiff_error_name(TiffError error) {
    return error == TiffError::Loops ? "Loops" : "Unreadable";
}

Result<std::uint32_t, TiffError> tiff_page_count(std::string_view bytes) {
    return TiffReader(bytes).count_pages();
}

}  // namespace zorvi::local_fs
