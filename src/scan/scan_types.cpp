/*
 * Looks up paper sizes by name and words scan errors for the user, both from the arguments alone
 * and without changing shared state.
 */
#include "scan/scan_types.h"

#include <array>

#include "base/text_case.h"

namespace zorvi::scan {

std::optional<PageSize> paper_size_by_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, PageSize>, 4> sizes{{
        {"a4", {8268, 11693}},
        {"a5", {5827, 8268}},
        {"letter", {8500, 11000}},
        {"legal", {8500, 14000}},
    }};
    // Only the input is folded, so the table's names must stay lower case: "Letter" finds 8500 by
    // 11000, while " a4" with its space finds nothing.
    const std::string lower = text_case::ascii_lower(name);
    for (const auto& [known, size] : sizes) {
        if (lower == known) {
            return size;
        }
    }
    return std::nullopt;
}

std::string scan_error_display(const ScanError& error) {
    switch (error.kind) {
        case ScanError::Kind::NotFound:
            return "Scanner not found: " + error.text;
        case ScanError::Kind::NoPages:
            return "No pages are in the feeder.";
        case ScanError::Kind::Busy:
            return "The scanner is busy.";
        case ScanError::Kind::Device:
            return "The scanner reported a problem: " + error.text;
        case ScanError::Kind::Cancelled:
            return "The scan was cancelled.";
        case ScanError::Kind::Unavailable:
            return error.text + " scanning is not available here.";
        // Other already holds a complete sentence, so it leaves the switch and is returned without
        // a prefix.
        case ScanError::Kind::Other:
            break;
    }
    return error.text;
}

}  // namespace zorvi::scan
