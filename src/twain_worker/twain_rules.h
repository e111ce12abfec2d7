// The worker's TWAIN decisions that need no manager: texts and numbers in TWAIN's own forms, capability
// containers, the resolution and frame a scan asks for, the strip size, the transfer mechanism, and the
// worker errors that condition codes stand for. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "scan/twain/worker_protocol.h"
#include "twain_worker/twain_abi.h"

namespace zorvi::twain_worker {

using scan::twain::WorkerError;
using scan::twain::WorkerErrorKind;

// A failed triplet: its return code, and the condition code when the return code was TWRC_FAILURE.
struct TwainFailure {
    std::uint16_t return_code = abi::TWRC_FAILURE;
    std::uint16_t condition_code = 0;
    friend bool operator==(const TwainFailure&, const TwainFailure&) = default;
};

// The first 33 characters, one byte each (a code point above 255 becomes "?"), then zeroes.
void text_to_str32(std::string_view utf8, abi::Str32& out);
// Bytes up to the first zero (or all 34), each read as Latin-1, as UTF-8.
[[nodiscard]] std::string str32_to_text(const abi::Str32& in);

// The worker's identity towards the manager.
void fill_app_identity(abi::TW_IDENTITY& identity);

[[nodiscard]] double fix32_value(abi::TW_FIX32 fix);
// value × 65536 rounded half away from zero and saturated; not a number gives 0.
[[nodiscard]] abi::TW_FIX32 to_fix32(double value);

// An item of a container as a number; none for a frame, an unknown type or too few bytes.
[[nodiscard]] std::optional<double> cap_item_value(std::uint16_t item_type,
                                                   std::span<const std::uint8_t> bytes);

struct OneValue {
    double value = 0;
};
struct Enumeration {
    double current = 0;
    std::vector<double> items;
};
struct Range {
    double current = 0;
    double min = 0;
    double max = 0;
    double step = 0;
};
struct ArrayValue {
    std::vector<double> items;
};
using CapValue = std::variant<OneValue, Enumeration, Range, ArrayValue>;

// A container's bytes as the source filled them; {TWRC_FAILURE, TWCC_BADVALUE} when they do not hold a
// container of the given type.
[[nodiscard]] Result<CapValue, TwainFailure> decode_container(std::uint16_t container_type,
                                                              std::span<const std::uint8_t> bytes);
// The one number a capability stands for; none for an empty array.
[[nodiscard]] std::optional<double> current_value(const CapValue& value);

// A value to set as a TW_ONEVALUE.
struct CapItem {
    enum class Type : std::uint8_t { UInt16, Int16, Bool, Fix32 };
    Type type = Type::UInt16;
    double value = 0;
    static CapItem uint16(std::uint16_t v) { return {Type::UInt16, double(v)}; }
    static CapItem boolean(bool v) { return {Type::Bool, v ? 1.0 : 0.0}; }
    static CapItem fix32(double v) { return {Type::Fix32, v}; }
};
[[nodiscard]] abi::TW_ONEVALUE one_value_of(const CapItem& item);

// The resolution to set for a request of `wanted` dots per inch, given what the source offers (none when
// it could not be read).
[[nodiscard]] double choose_resolution(const std::optional<CapValue>& offered, double wanted);

struct Frame {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};
// The frame in inches; centred across a bed of `bed_width_inches` (0 when unknown), never starting left of
// the bed's edge, since a negative edge cuts the sheet or is refused.
[[nodiscard]] Frame scan_frame(const scan::twain::ScanSettings& settings, double bed_width_inches);

// The strip size for what DAT_SETUPMEMXFER answered.
[[nodiscard]] std::uint32_t strip_buffer_size(const abi::TW_SETUPMEMXFER& setup);

// Sources that transfer natively only, left with their own mechanism.
[[nodiscard]] bool wants_native_transfer(std::string_view manufacturer, std::string_view family,
                                         std::string_view name);

// The worker error of a condition code, about the source `name` (or "TWAIN" while listing).
[[nodiscard]] WorkerError condition_code_error(std::uint16_t condition_code, std::string_view name,
                                               bool source_open);

// Whether a failed MSG_ENDXFER means the page just ended was lost to the paper path or the device, so the
// scan fails after the pages already sent; other failures end the scan well.
[[nodiscard]] bool end_transfer_failure_loses_page(std::uint16_t condition_code);

}  // namespace zorvi::twain_worker
