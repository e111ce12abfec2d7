/*
 * Translates between TWAIN's raw forms and plain C++ values, keeping no state between calls.
 * Container bytes enter through decode_container, which reads the item type, picks the layout and
 * turns items into doubles with cap_item_value; the resulting CapValue then feeds current_value or
 * choose_resolution. Values to set go the other way, from a CapItem through one_value_of, with
 * to_fix32 for fractions. Bytes that do not fit their container all end in the same bad-value
 * failure. The rest works out the scan frame and strip size, and sorts device names and condition
 * codes.
 */
#include "twain_worker/twain_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/text_case.h"
#include "base/unicode.h"

namespace zorvi::twain_worker {
namespace {

// Assembled byte by byte because container fields are packed at offsets such as 2 and 6. The
// caller must have checked that four bytes exist from `at`; the span does not check.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Bytes per item, indexed by the TWTY code from TWTY_INT8 (0) to TWTY_FRAME (8). A code must be
// checked against the array's size before it is used as an index.
constexpr std::array<std::size_t, 9> item_sizes = {1, 2, 4, 1, 2, 4, 2, 4, 16};

// Gives the 16.16 number as one signed 32-bit integer. Not-a-number and out-of-range values are
// caught while still doubles, since converting them to an integer is undefined.
std::int32_t fix32_bits(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double scaled = std::round(value * 65536.0);
    if (scaled >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (scaled <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(scaled);
}

TwainFailure bad_value() {
    return {abi::TWRC_FAILURE, abi::TWCC_BADVALUE};
}

// Items of a list container: `count` items of `type` from `at`, each convertible.
Result<std::vector<double>, TwainFailure> list_items(std::span<const std::uint8_t> bytes, std::uint16_t type,
                                                     std::uint32_t count, std::size_t at) {
    // `type` must already be a valid index here. The products are 64-bit, so a count near 2^32
    // cannot wrap around, and the check comes before reserve so that a false count cannot ask for
    // huge memory. Four 2-byte items from offset 14 need 22 bytes; a container of 20 is refused.
    const std::uint64_t size = item_sizes[type];
    if (std::uint64_t{count} * size > bytes.size() || at + std::uint64_t{count} * size > bytes.size()) {
        return fail(bad_value());
    }
    std::vector<double> items;
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto value = cap_item_value(type, bytes.subspan(at + i * size, size));
        if (!value) {
            return fail(bad_value());
        }
        items.push_back(*value);
    }
    return items;
}

// Single values sit in a 4-byte slot whatever their type, and smaller types are read from the
// slot's first bytes. Callers check the container's length first, as subspan needs all four bytes
// to exist.
std::optional<double> item_at(std::span<const std::uint8_t> bytes, std::uint16_t type, std::size_t at) {
    return cap_item_value(type, bytes.subspan(at, 4));
}

}  // namespace

void text_to_str32(std::string_view utf8, abi::Str32& out) {
    std::memset(out, 0, sizeof(abi::Str32));
    std::size_t at = 0;
    // Stops one byte short of the field, so the last zero from memset stays as terminator.
    // next_code_point moves `at` on, so a character of several UTF-8 bytes takes up just one byte
    // of the field.
    for (std::size_t written = 0; at < utf8.size() && written < sizeof(abi::Str32) - 1; ++written) {
        const char32_t c = unicode::next_code_point(utf8, at);
        out[written] = c < 256 ? static_cast<char>(c) : '?';
    }
}

std::string str32_to_text(const abi::Str32& in) {
    std::string text;
    for (std::size_t i = 0; i < sizeof(abi::Str32) && in[i] != 0; ++i) {
        // The cast to unsigned char matters where char is signed: byte 0xE9 must become code point
        // 233, not a negative number.
        unicode::append_utf8(text, static_cast<unsigned char>(in[i]));
    }
    return text;
}

void fill_app_identity(abi::TW_IDENTITY& identity) {
    // Clears the whole structure first, so the members not set below, the identity's Id among
    // them, start at zero.
    std::memset(&identity, 0, sizeof identity);
    identity.Version.MajorNum = 1;
    identity.Version.MinorNum = 0;
    identity.Version.Language = abi::TWLG_ENGLISH;
    identity.Version.Country = abi::TWCY_BRITAIN;
    text_to_str32("Zorvi", identity.Version.Info);
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 4;
    // DF_DSM2 is a flag beside the data groups: it tells the manager that this application knows
    // the version 2 interface.
    identity.SupportedGroups = abi::DG_CONTROL | abi::DG_IMAGE | abi::DF_DSM2;
    text_to_str32("Zorvi Vazero", identity.Manufacturer);
    text_to_str32("Zorvi", identity.ProductFamily);
    text_to_str32("Zorvi", identity.ProductName);
}

double fix32_value(abi::TW_FIX32 fix) {
    return fix.Whole + fix.Frac / 65536.0;
}

abi::TW_FIX32 to_fix32(double value) {
    // Shifting the unsigned form splits the number so that Whole is rounded down and Frac is never
    // negative: -1.25 becomes Whole -2 and Frac 49152, and fix32_value adds them back to -1.25.
    const auto bits = static_cast<std::uint32_t>(fix32_bits(value));
    return {static_cast<std::int16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

std::optional<double> cap_item_value(std::uint16_t item_type, std::span<const std::uint8_t> bytes) {
    // The type is tested first because it indexes item_sizes. Frames stop here too, being four
    // numbers rather than one.
    if (item_type >= abi::TWTY_FRAME || bytes.size() < item_sizes[item_type]) {
        return std::nullopt;
    }
    // The signed casts keep negative values: bytes FF FF are -1 as TWTY_INT16 but 65535 as
    // TWTY_UINT16. A double holds every 32-bit integer exactly. After the check above, only
    // TWTY_FIX32 is left for the default.
    switch (item_type) {
        case abi::TWTY_INT8:
            return static_cast<std::int8_t>(bytes[0]);
        case abi::TWTY_INT16:
            return static_cast<std::int16_t>(le16(bytes, 0));
        case abi::TWTY_INT32:
            return static_cast<std::int32_t>(le32(bytes, 0));
        case abi::TWTY_UINT8:
            return bytes[0];
        case abi::TWTY_UINT16:
        case abi::TWTY_BOOL:
            return le16(bytes, 0);
        case abi::TWTY_UINT32:
            return le32(bytes, 0);
        default:
            return fix32_value({static_cast<std::int16_t>(le16(bytes, 0)), le16(bytes, 2)});
    }
}

Result<CapValue, TwainFailure> decode_container(std::uint16_t container_type,
                                                std::span<const std::uint8_t> bytes) {
    // All four layouts begin with the 2-byte item type. It is checked before anything else,
    // because list_items uses it as an index unchecked. In the cases below, `break` leads to the
    // shared failure at the end.
    if (bytes.size() < 2 || le16(bytes, 0) >= item_sizes.size()) {
        return fail(bad_value());
    }
    const std::uint16_t type = le16(bytes, 0);
    switch (container_type) {
        case abi::TWON_ONEVALUE: {
            if (bytes.size() < 6) {
                break;
            }
            const auto value = item_at(bytes, type, 2);
            if (!value) {
                break;
            }
            return OneValue{*value};
        }
        case abi::TWON_ENUMERATION: {
            // Ten bytes cover the type, the count and the current index. A default index follows
            // at 10 and is skipped; the items start at 14, and list_items checks that they fit.
            if (bytes.size() < 10) {
                break;
            }
            const std::uint32_t count = le32(bytes, 2);
            const std::uint32_t current = le32(bytes, 6);
            auto items = list_items(bytes, type, count, 14);
            if (!items || items->empty()) {
                break;
            }
            // The current index comes from the source and may lie outside the list, in which case
            // the first item stands in. This must be read before the items are moved away in the
            // next line.
            const double now = current < count ? (*items)[current] : items->front();
            return Enumeration{now, std::move(*items)};
        }
        case abi::TWON_RANGE: {
            // The type and five 4-byte slots make 22 bytes: minimum, maximum, step, default and
            // current. The default at offset 14 is not read.
            if (bytes.size() < 22) {
                break;
            }
            const auto min = item_at(bytes, type, 2);
            const auto max = item_at(bytes, type, 6);
            const auto step = item_at(bytes, type, 10);
            const auto current = item_at(bytes, type, 18);
            if (!min || !max || !step || !current) {
                break;
            }
            return Range{*current, *min, *max, *step};
        }
        case abi::TWON_ARRAY: {
            if (bytes.size() < 6) {
                break;
            }
            // Unlike an enumeration, an array may be empty: it decodes well, and current_value
            // then gives none.
            auto items = list_items(bytes, type, le32(bytes, 2), 6);
            if (!items) {
                break;
            }
            return ArrayValue{std::move(*items)};
        }
        default:
            break;
    }
    return fail(bad_value());
}

std::optional<double> current_value(const CapValue& value) {
    if (const auto* one = std::get_if<OneValue>(&value)) {
        return one->value;
    }
    if (const auto* list = std::get_if<Enumeration>(&value)) {
        return list->current;
    }
    if (const auto* range = std::get_if<Range>(&value)) {
        return range->current;
    }
    const auto& array = std::get<ArrayValue>(value);
    if (array.items.empty()) {
        return std::nullopt;
    }
    return array.items.front();
}

// The item's value must fit its type, since the conversion from double does not saturate except
// for Fix32. Starting from zero keeps the unused upper half of Item clear for 16-bit types.
abi::TW_ONEVALUE one_value_of(const CapItem& item) {
    abi::TW_ONEVALUE one{};
    switch (item.type) {
        case CapItem::Type::UInt16:
            one.ItemType = abi::TWTY_UINT16;
            one.Item = static_cast<std::uint16_t>(item.value);
            break;
        case CapItem::Type::Int16:
            one.ItemType = abi::TWTY_INT16;
            // Going through uint16 stops the sign from spreading into the upper half: -1 gives
            // 0x0000FFFF.
            one.Item = static_cast<std::uint16_t>(static_cast<std::int16_t>(item.value));
            break;
        case CapItem::Type::Bool:
            one.ItemType = abi::TWTY_BOOL;
            one.Item = item.value != 0 ? 1 : 0;
            break;
        case CapItem::Type::Fix32: {
            one.ItemType = abi::TWTY_FIX32;
            // The item holds a TW_FIX32 as it lies in memory: Whole first.
            const abi::TW_FIX32 fix = to_fix32(item.value);
            std::memcpy(&one.Item, &fix, sizeof fix);
            break;
        }
    }
    return one;
}

double choose_resolution(const std::optional<CapValue>& offered, double wanted) {
    if (!offered) {
        return wanted;
    }
    if (const auto* one = std::get_if<OneValue>(&*offered)) {
        return one->value;
    }
    const auto nearest = [wanted](const std::vector<double>& items) {
        if (items.empty()) {
            return wanted;
        }
        double best = items.front();
        for (const double item : items) {
            // The strict comparison keeps the earlier item on a tie: 450 between 300 and 600 gives
            // 300 when 300 is listed first.
            if (std::abs(item - wanted) < std::abs(best - wanted)) {
                best = item;
            }
        }
        return best;
    };
    if (const auto* list = std::get_if<Enumeration>(&*offered)) {
        return nearest(list->items);
    }
    if (const auto* array = std::get_if<ArrayValue>(&*offered)) {
        return nearest(array->items);
    }
    const auto& range = std::get<Range>(*offered);
    // A step of zero would divide by zero below, and a reversed range would give std::clamp an
    // upper bound under its lower one. Such ranges answer with their minimum.
    if (range.step <= 0 || range.min > range.max) {
        return range.min;
    }
    // Finds the grid value at or below the request, then compares it with the next one, cut off at
    // the maximum. For 100 to 1250 in steps of 300 and a wish for 1240, k is 3, lower is 1000 and
    // upper is 1250 rather than 1300, so 1250 wins although it is off the grid. A tie goes to the
    // lower value.
    const double steps = std::floor((range.max - range.min) / range.step);
    const double k = std::clamp(std::floor((wanted - range.min) / range.step), 0.0, steps);
    const double lower = range.min + k * range.step;
    const double upper = std::min(lower + range.step, range.max);
    return std::abs(upper - wanted) < std::abs(lower - wanted) ? upper : lower;
}

Frame scan_frame(const scan::twain::ScanSettings& settings, double bed_width_inches) {
    const double width = settings.width_mils / 1000.0;
    const double height = settings.height_mils / 1000.0;
    double left = 0;
    if (settings.alignment == scan::Alignment::Center) {
        // Half the spare width goes to the left; a page wider than the bed, or an unknown bed of
        // 0, gives a negative number that is raised to 0.
        left = std::max(0.0, (bed_width_inches - width) * 0.5);
    }
    return {left, 0, left + width, height};
}

std::uint32_t strip_buffer_size(const abi::TW_SETUPMEMXFER& setup) {
    constexpr std::uint32_t unknown = 0xFFFFFFFF;
    // Large enough for a few hundred rows of any page, small enough to stream.
    constexpr std::uint32_t largest = 16777216;
    std::uint32_t size = setup.Preferred;
    // Zero and 0xFFFFFFFF both count as no answer, so the choice falls from the preferred size to
    // the largest one and then to 65536.
    if (size == 0 || size == unknown) {
        size = setup.MaxBufSize;
    }
    if (size == 0 || size == unknown) {
        size = 65536;
    }
    const std::uint32_t minimum = setup.MinBufSize == unknown ? 0 : setup.MinBufSize;
    size = std::max(size, minimum);
    // The source's minimum outranks the 16 MiB cap: a minimum of 20 MiB gives 20 MiB.
    return std::min(size, std::max(minimum, largest));
}

bool wants_native_transfer(std::string_view manufacturer, std::string_view family, std::string_view name) {
    // These devices' drivers stall or send garbled strips in memory transfers.
    using text_case::ascii_lower;
    // The manufacturer must match, and the series may appear in either the family or the product
    // name, in any letter case.
    return ascii_lower(manufacturer).contains("kyocera") &&
           (ascii_lower(family).contains("ecosys") || ascii_lower(name).contains("ecosys"));
}

WorkerError condition_code_error(std::uint16_t condition_code, std::string_view name, bool source_open) {
    switch (condition_code) {
        case abi::TWCC_OPERATIONERROR:
            return {WorkerErrorKind::Other, "The scanner has already shown what went wrong."};
        case abi::TWCC_PAPERJAM:
            return {WorkerErrorKind::PaperProblem, "the scanner has a paper jam"};
        case abi::TWCC_CHECKDEVICEONLINE:
            // The same code means two things: before the source is open the device was not found,
            // and the detail carries its name; afterwards a working connection broke off.
            if (!source_open) {
                return {WorkerErrorKind::DeviceNotFound, std::string(name)};
            }
            return {WorkerErrorKind::Other, "Communication with the scanning device was interrupted."};
        default:
            break;
    }
    // Indexed by condition code, so the order and the null gaps must stay. A gap or a code past
    // the end is reported by number: 8 gives "TWAIN error: 8", while 21 gives "TWAIN error:
    // PaperDoubleFeed".
    static constexpr std::array<const char*, 30> short_names = {
        "Success",       "Bummer",          "LowMemory",      "NoDS",           "MaxConnections",
        nullptr,         "BadCap",          nullptr,          nullptr,          "BadProtocol",
        "BadValue",      "SeqError",        "BadDest",        "CapUnsupported", "CapBadOperation",
        "CapSeqError",   "Denied",          "FileExists",     "FileNotFound",   "NotEmpty",
        nullptr,         "PaperDoubleFeed", "FileWriteError", nullptr,          "Interlock",
        "DamagedCorner", "FocusError",      "DocTooLight",    "DocTooDark",     "NoMedia"};
    const char* short_name = condition_code < short_names.size() ? short_names[condition_code] : nullptr;
    return {WorkerErrorKind::Other, short_name != nullptr ? fmt::format("TWAIN error: {}", short_name)
                                                          : fmt::format("TWAIN error: {}", condition_code)};
}

bool end_transfer_failure_loses_page(std::uint16_t condition_code) {
    // Codes outside this list, such as a sequence error, do not cost the page.
    return condition_code == abi::TWCC_PAPERJAM || condition_code == abi::TWCC_PAPERDOUBLEFEED ||
           condition_code == abi::TWCC_CHECKDEVICEONLINE || condition_code == abi::TWCC_INTERLOCK;
}

}  // namespace zorvi::twain_worker
