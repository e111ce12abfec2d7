/*
 * Turns a device id and an options object from the page into a ScanCommand, or into an error reply
 * worded like the JavaScript errors the page expects. validate_scan drives it: it splits the id,
 * draws a session, builds the output path, checks driver, name and path, and then lets
 * apply_options fill in the remaining fields. The first check that fails decides the reply.
 * Numbers and texts pass through json_to_number and scanner_js_string, so loosely typed input such
 * as "300" for a number is accepted as JavaScript would accept it.
 */
#include "integrations/scanner/scan_command.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/number_text.h"
#include "base/text_case.h"
#include "integrations/conventions.h"
#include "integrations/scanner/scan_files.h"
#include "js/number.h"
#include "js/text.h"
#include "os/known_folders.h"
#include "os/path_rules.h"
#include "os/path_text.h"

namespace zorvi::integrations::scanner {
namespace {

// Serves both as the check and as the list quoted in the error text. A name passing here need not
// have a backend: "sane" and "apple" are accepted at this stage.
constexpr std::array<std::string_view, 5> drivers{"wia", "twain", "escl", "sane", "apple"};
constexpr std::array<std::string_view, 6> output_extensions{".jpg", ".jpeg", ".png", ".pdf", ".tiff", ".tif"};

std::string joined(std::span<const std::string_view> texts) {
    std::string out;
    for (const auto t : texts) {
        out += (out.empty() ? "" : ", ") + std::string(t);
    }
    return out;
}

// The option's value when `options` is an object holding it; none otherwise.
const Json* option(const Json& options, std::string_view key) {
    return options.is_object() ? json::find(options, key) : nullptr;
}

// Lays out the shortest digits around the decimal point, where point counts the digits before it.
// Digits "5" with point -1 give "0.05", "15" with point 1 give "1.5", and "1" with point 22 give a
// 1 followed by 21 zeros. Expects a positive finite value; the caller adds the sign.
std::string plain_decimal(double magnitude) {
    const auto d = number_text::shortest_decimal(magnitude);
    if (d.point <= 0) {
        return "0." + std::string(static_cast<std::size_t>(-d.point), '0') + d.digits;
    }
    if (static_cast<std::size_t>(d.point) >= d.digits.size()) {
        return d.digits + std::string(static_cast<std::size_t>(d.point) - d.digits.size(), '0');
    }
    return d.digits.substr(0, static_cast<std::size_t>(d.point)) + "." +
           d.digits.substr(static_cast<std::size_t>(d.point));
}

// Carries the bare reason; validate_scan wraps it into the reply with failed.
struct Failure {
    std::string text;
};

using Check = Result<void, Failure>;

// Tests the range before rounding, so 49.9 is refused for a minimum of 50 although it would round
// to 50. Halves round up: 199.5 becomes 200. The error quotes the value as the page sent it, not
// the converted number.
Result<double, Failure> ranged(const Json* value, std::string_view label, double low, double high) {
    const double d = json_to_number(value);
    // NaN needs its own test because both comparisons are false for it.
    if (std::isnan(d) || d > high || d < low) {
        return fail(
            Failure{fmt::format("Invalid {}: {}. Must be between {} and {}", label, scanner_js_string(value),
                                scanner_number_text(low), scanner_number_text(high))});
    }
    return std::floor(d + 0.5);
}

// Yields the position in the allowed list, which callers cast straight to an enum, so the order of
// those lists must follow the order of the enumerators. Only a string with the exact spelling
// matches; "A4" or an array holding "a4" is refused.
template <std::size_t N>
Result<std::size_t, Failure> chosen(const Json* value, std::string_view label,
                                    const std::array<std::string_view, N>& allowed) {
    if (value && value->is_string()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (value->get_ref<const std::string&>() == allowed[i]) {
                return i;
            }
        }
    }
    return fail(Failure{
        fmt::format("Invalid {}: \"{}\". Allowed: {}", label, scanner_js_string(value), joined(allowed))});
}

// Writes each option into the command as it passes, so after a failure the command is half filled
// and must be dropped, as validate_scan does. A missing or falsy option mostly keeps the command's
// default. The labels in the error texts are not always the option keys: colorMode is reported as
// "bitDepth", paperSource as "source" and pageCount as "number".
Check apply_options(const Json& options, const Json& output_format, ScanCommand& command) {
    if (const Json* dpi = option(options, "dpi"); json_truthy(dpi)) {
        auto v = ranged(dpi, "dpi", 50, 2400);
        if (!v) {
            return fail(v.error());
        }
        command.dpi = static_cast<std::uint32_t>(*v);
    }
    if (const Json* color = option(options, "colorMode"); json_truthy(color)) {
        auto i = chosen(color, "bitDepth", std::array<std::string_view, 3>{"color", "gray", "bw"});
        if (!i) {
            return fail(i.error());
        }
        command.color = static_cast<scan::ColorMode>(*i);
    }
    if (const Json* source = option(options, "paperSource"); json_truthy(source)) {
        auto i = chosen(source, "source", std::array<std::string_view, 3>{"glass", "feeder", "duplex"});
        if (!i) {
            return fail(i.error());
        }
        command.source = static_cast<scan::PaperSource>(*i);
    }
    // Unlike the options above, only a missing or null page size is skipped, so an empty string is
    // an error here.
    if (const Json* size = option(options, "pageSize"); size && !size->is_null()) {
        auto i = chosen(size, "pageSize", std::array<std::string_view, 3>{"a4", "letter", "legal"});
        if (!i) {
            return fail(i.error());
        }
        // Dereferenced without a check, so each name allowed above must also be known to
        // paper_size_by_name.
        command.page_size = *scan::paper_size_by_name(size->get_ref<const std::string&>());
    }
    // Copied outside the branch so that the output has the default size as well when the page sent
    // none.
    command.output.page_size = command.page_size;
    const Json* count = option(options, "pageCount");
    // Needs the source set above. Repeated passes apply to the flatbed alone; for a feeder the
    // count is not even range-checked here. A missing count converts to NaN, which is not above 1,
    // so scans stays 1, while "3" gives three passes and 250 is refused.
    if (command.source == scan::PaperSource::Flatbed && json_to_number(count) > 1) {
        auto v = ranged(count, "number", 1, 100);
        if (!v) {
            return fail(v.error());
        }
        command.scans = static_cast<std::uint32_t>(*v);
    }
    // For an output format other than the string "jpeg" the quality is ignored, even when it is
    // out of range.
    if (const Json* quality = option(options, "jpegQuality");
        json_truthy(quality) && output_format.is_string() &&
        output_format.get_ref<const std::string&>() == "jpeg") {
        auto v = ranged(quality, "jpegQuality", 1, 100);
        if (!v) {
            return fail(v.error());
        }
        command.output.jpeg_quality = static_cast<std::uint8_t>(*v);
    }
    command.output.deskew = json_truthy(option(options, "deskew"));
    if (const Json* rotate = option(options, "rotate"); json_truthy(rotate)) {
        // Anything but a number becomes -1 and fails the test below, so the string "90" is refused
        // although dpi would accept "300".
        const double r = rotate->is_number() ? rotate->get<double>() : -1;
        if (r != 0 && r != 90 && r != 180 && r != 270) {
            return fail(
                Failure{"Invalid rotation: " + scanner_js_string(rotate) + ". Must be 0, 90, 180, or 270"});
        }
        command.output.rotate = static_cast<std::uint16_t>(r);
    }
    return {};
}

// Matches lower-case names exactly; an unknown or non-string format falls back to ".jpg" and is
// not an error.
std::string extension_for(const Json& output_format) {
    const std::string f = output_format.is_string() ? output_format.get<std::string>() : "";
    return f == "tiff" ? ".tiff" : f == "png" ? ".png" : f == "pdf" ? ".pdf" : ".jpg";
}

// Must cover the extensions extension_for can return, since one missing here would silently be
// written as JPEG.
scan::OutputFormat format_for(std::string_view extension) {
    return extension == ".png"    ? scan::OutputFormat::Png
           : extension == ".pdf"  ? scan::OutputFormat::Pdf
           : extension == ".tiff" ? scan::OutputFormat::Tiff
                                  : scan::OutputFormat::Jpeg;
}

Json failed(std::string_view text) {
    return scanner_error_result("Scan operation failed", nullptr, text);
}

}  // namespace

std::string scanner_number_text(double x) {
    if (std::isnan(x)) {
        return "NaN";
    }
    if (std::isinf(x)) {
        return x > 0 ? "Infinity" : "-Infinity";
    }
    // Catches negative zero too, which would otherwise be printed with a sign.
    if (x == 0) {
        return "0";
    }
    const std::string sign = x < 0 ? "-" : "";
    const double m = std::abs(x);
    // Whole numbers below 1e21 are printed directly; fractions and larger values go through
    // plain_decimal, so 0.25 and 1e21 both come out without an exponent.
    if (m < 1e21 && std::floor(m) == m) {
        return sign + fmt::format("{:.0f}", m);
    }
    return sign + plain_decimal(m);
}

std::string scanner_js_string(const Json* value) {
    if (value == nullptr) {
        return "undefined";
    }
    switch (value->type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value->get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // Integers also go through double, so those beyond 2^53 are rounded just as JavaScript
            // numbers are.
            return scanner_number_text(value->get<double>());
        case Json::value_t::string:
            return value->get<std::string>();
        // Elements are joined by bare commas and null ones leave a gap: [1, null, "a"] gives
        // "1,,a". Nested arrays flatten through the recursion, so [[1, 2], 3] gives "1,2,3".
        case Json::value_t::array: {
            std::string out;
            bool first = true;
            for (const Json& element : *value) {
                out += first ? "" : ",";
                first = false;
                if (!element.is_null()) {
                    out += scanner_js_string(&element);
                }
            }
            return out;
        }
        default:
            return "[object Object]";
    }
}

double json_to_number(const Json* value) {
    if (value == nullptr) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    switch (value->type()) {
        case Json::value_t::null:
            return 0;
        case Json::value_t::boolean:
            return value->get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return value->get<double>();
        case Json::value_t::string:
            return js::string_to_number(js::trim_unicode(value->get_ref<const std::string&>()));
        case Json::value_t::array:
            if (value->empty()) {
                return 0;
            }
            // A single plain element converts through its text, so [5] and ["5"] both give 5.
            // Longer arrays, and one holding an array or object, give NaN.
            if (value->size() == 1 && !(*value)[0].is_array() && !(*value)[0].is_object()) {
                return js::string_to_number(js::trim_unicode(scanner_js_string(value)));
            }
            return std::numeric_limits<double>::quiet_NaN();
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

// Accepts both separators on any platform and drops trailing ones first, so "x.pdf/" still gives
// ".pdf". A dot in a folder name does not count: "a.b/scan" has no extension.
std::string file_extname(std::string_view path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.find_last_of("\\/");
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return "";
    }
    return std::string(last.substr(dot));
}

std::string absolute_normalized_path(std::string_view path) {
    const auto current = os::current_folder();
    const auto flavour = os::native_path_flavour();
    if (!current) {
        // Without a current folder a relative path cannot be resolved and comes back unchanged.
        return os::split_path(path, flavour).absolute ? os::normalize_path(path, flavour) : std::string(path);
    }
    return os::resolve_path(path, os::path_to_utf8(*current), flavour);
}

std::string scan_session_id() {
    std::array<std::uint8_t, 8> bytes{};
    random_bytes(bytes);
    return hex_lower(bytes);
}

std::string describe_command(const ScanCommand& c) {
    // The three tables are indexed by enum value, so a new or moved enumerator needs the same
    // change here.
    static constexpr std::array<std::string_view, 3> colors{"Color", "Gray", "BlackWhite"};
    static constexpr std::array<std::string_view, 3> sources{"Flatbed", "Feeder", "Duplex"};
    static constexpr std::array<std::string_view, 4> formats{"Jpeg", "Png", "Tiff", "Pdf"};
    const auto& o = c.output;
    return fmt::format(
        "ScanCommand {{ driver: \"{}\", device_name: \"{}\", dpi: {}, color: {}, source: {}, page_size: {{ "
        "width_mils: {}, height_mils: {} }}, scans: {}, output: OutputSpec {{ format: {}, jpeg_quality: {}, "
        "deskew: {}, rotate: {}, split: {}, path_template: \"{}\" }} }}",
        c.driver, c.device_name, c.dpi, colors[static_cast<int>(c.color)],
        sources[static_cast<int>(c.source)], c.page_size.width_mils, c.page_size.height_mils, c.scans,
        formats[static_cast<int>(o.format)], o.jpeg_quality, o.deskew, o.rotate, o.split, o.path_template);
}

// Fills either accepted or error_reply. The order of the checks is visible to the page, because
// input with several mistakes gets the reply of the first one. Replies from before the session is
// drawn carry no session; later ones do.
ScanValidation validate_scan(const Json* device_id, const Json* options, const std::string& temp_folder) {
    ScanValidation v;
    if (device_id == nullptr || device_id->is_null()) {
        v.error_reply = failed(std::string("Cannot read properties of ") +
                               (device_id ? "null" : "undefined") + " (reading 'indexOf')");
        return v;
    }
    // An array passes because JavaScript arrays have indexOf as well; it then counts as an empty
    // id and ends in the format error below.
    if (!device_id->is_string() && !device_id->is_array()) {
        v.error_reply = failed("deviceId.indexOf is not a function");
        return v;
    }
    const std::string id = device_id->is_string() ? device_id->get<std::string>() : "";
    // Splits at the first colon, so "wia:Scanner:1" means driver "wia" and device "Scanner:1".
    const std::size_t colon = id.find(':');
    if (colon == std::string::npos) {
        v.error_reply = scanner_error_result("Invalid device ID format", nullptr,
                                             "Device ID must be in format \"driver:deviceName\"");
        return v;
    }
    const std::string driver = id.substr(0, colon);
    const std::string device_name(js::trim_unicode(std::string_view(id).substr(colon + 1)));
    v.session = scan_session_id();
    // Missing options mean defaults, but an explicit null is an error. Other values that are not
    // objects behave like an empty object, because option finds nothing in them.
    if (options != nullptr && options->is_null()) {
        v.error_reply = failed("Cannot read properties of null (reading 'outputFormat')");
        return v;
    }
    const Json empty = Json::object();
    const Json& opts = options ? *options : empty;
    const Json* format_value = option(opts, "outputFormat");
    const Json output_format = json_truthy(format_value) ? *format_value : Json("jpeg");
    const Json* count_value = option(opts, "pageCount");
    const Json page_count = json_truthy(count_value) ? *count_value : Json(1);
    const Json* source_value = option(opts, "paperSource");
    const bool batch =
        source_value && source_value->is_string() && (*source_value == "feeder" || *source_value == "duplex");
    // A scan that may give several pages gets the "$(n)" placeholder in its file name, a single
    // one a fixed "_1": three flatbed pages as PNG give "scan_<session>_$(n).png".
    const bool split = batch || json_to_number(&page_count) > 1;
    const std::string extension = extension_for(output_format);
    const std::string name = "scan_" + *v.session + (split ? "_$(n)" : "_1") + extension;
    const auto flavour = os::native_path_flavour();
    const std::string path = os::path_join({temp_folder, std::string(scan_folder_name), name}, flavour);

    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
        v.error_reply = failed(fmt::format("Invalid driver: \"{}\". Allowed: {}", driver, joined(drivers)));
        return v;
    }
    if (device_name.empty()) {
        v.error_reply = failed("Device name cannot be empty");
        return v;
    }
    // The cast matters where char is signed: UTF-8 bytes above 0x7F would be negative and a name
    // with an accented letter would be refused.
    if (std::any_of(device_name.begin(), device_name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        v.error_reply = failed("Device name cannot contain control characters");
        return v;
    }
    const std::string normalized = absolute_normalized_path(path);
    if (!normalized.starts_with(temp_folder)) {
        v.error_reply = failed("Output path must be within the system temp directory");
        return v;
    }
    const std::string lower_extension = text_case::to_lower(file_extname(path));
    if (std::find(output_extensions.begin(), output_extensions.end(), lower_extension) ==
        output_extensions.end()) {
        v.error_reply = failed(fmt::format("Invalid output extension: {}. Allowed: {}", lower_extension,
                                           joined(output_extensions)));
        return v;
    }
    ScanCommand command;
    command.driver = driver;
    command.device_name = device_name;
    // Derived from the extension and not from the option again, so the file name and the format
    // agree for unknown formats too.
    command.output.format = format_for(extension);
    command.output.split = split;
    command.output.path_template = normalized;
    if (auto applied = apply_options(opts, output_format, command); !applied) {
        v.error_reply = failed(applied.error().text);
        return v;
    }
    // Initialised by position, so this order must match the fields of AcceptedScan; swapping the
    // neighbouring id and session strings would still compile.
    v.accepted = AcceptedScan{id,
                              *v.session,
                              std::move(command),
                              output_format,
                              page_count,
                              json_truthy(count_value) ? std::optional<Json>(*count_value) : std::nullopt,
                              extension,
                              batch};
    return v;
}

}  // namespace zorvi::integrations::scanner
