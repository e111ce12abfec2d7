// The scan actions' validation: the page's device id and options become a ScanCommand with its output
// specification and file name, or an error reply. Also the JavaScript conversions the scanner's texts
// and numbers follow. Pure apart from the random session id; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "scan/scan_types.h"

namespace zorvi::integrations::scanner {

struct ScanCommand {
    // "wia", "twain", "escl", "sane" or "apple"; only the first three have a backend.
    std::string driver;
    // Trimmed, never empty, no control characters.
    std::string device_name;
    std::uint32_t dpi = 200;
    scan::ColorMode color = scan::ColorMode::Color;
    scan::PaperSource source = scan::PaperSource::Flatbed;
    scan::PageSize page_size{8268, 11693};
    // Scan passes, 1 to 100.
    std::uint32_t scans = 1;
    scan::OutputSpec output;
};

// One line with every field of the command, for the log.
[[nodiscard]] std::string describe_command(const ScanCommand& command);

// JavaScript's String(value) for the scanner's messages; a missing value is "undefined".
[[nodiscard]] std::string scanner_js_string(const Json* value);
// JavaScript's text of a number, never in exponent form.
[[nodiscard]] std::string scanner_number_text(double value);
// JavaScript's Number(value); a missing value is NaN.
[[nodiscard]] double json_to_number(const Json* value);
// The extension of the last component, dot included; empty for none or a leading dot.
[[nodiscard]] std::string file_extname(std::string_view path);
// The path made absolute against the current folder and normalised lexically.
[[nodiscard]] std::string absolute_normalized_path(std::string_view path);

// 16 lower-case hexadecimal digits from 8 random bytes.
[[nodiscard]] std::string scan_session_id();

// What a validated scan hands to its run.
struct AcceptedScan {
    std::string device_id;
    std::string session;
    ScanCommand command;
    Json output_format;  // as the page sent it, or "jpeg"
    Json page_count;     // as the page sent it, or 1
    // The page's own pageCount when it sent a truthy one: only that may trim a feeder scan's pages.
    std::optional<Json> sent_page_count;
    std::string extension;
    bool batch = false;  // paper source "feeder" or "duplex"
};

// Either the accepted scan or, with `session` set when one was drawn, the error reply.
struct ScanValidation {
    std::optional<AcceptedScan> accepted;
    Json error_reply;
    std::optional<std::string> session;
};

[[nodiscard]] ScanValidation validate_scan(const Json* device_id, const Json* options,
                                           const std::string& temp_folder);

}  // namespace zorvi::integrations::scanner
