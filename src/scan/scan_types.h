// The types that cross between the scanner module, the scanner backends and the page pipeline: what to
// scan, how to write it, the pages a backend delivers and the errors every part reports. Plain values;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/paper_size.h"

namespace zorvi::scan {

// The order is fixed: it is the order in which the service offers its kinds.
enum class BackendKind : std::uint8_t { Wia = 0, Twain = 1, Escl = 2 };

using imaging::PageSize;

// The named sizes a4, a5, letter and legal, the name compared after lower-casing A to Z only.
[[nodiscard]] std::optional<PageSize> paper_size_by_name(std::string_view name);

enum class ColorMode : std::uint8_t { Color, Gray, BlackWhite };
enum class PaperSource : std::uint8_t { Flatbed, Feeder, Duplex };
enum class OutputFormat : std::uint8_t { Jpeg, Png, Tiff, Pdf };
// Where a scan area smaller than the bed lies.
enum class Alignment : std::uint8_t { Origin, Center };

// What the page writer produces for one scan.
struct OutputSpec {
    OutputFormat format = OutputFormat::Jpeg;
    std::uint8_t jpeg_quality = 75;
    bool deskew = false;
    std::uint16_t rotate = 0;
    // One file per page, named by replacing "$(n)" in the template with the page number.
    bool split = false;
    // Absolute, normalised path text (UTF-8).
    std::string path_template;
    std::optional<PageSize> page_size;
};

// One scanner as a backend lists it. The id is the backend's own and comes back unchanged in a request.
struct Device {
    std::string id;
    std::string name;
    BackendKind kind = BackendKind::Wia;
};

struct ScanRequest {
    Device device;
    OutputSpec output;
    PageSize page_size;
    std::uint32_t dpi = 200;
    // How many pages one backend call takes from the glass; the scan job always asks for one.
    std::uint32_t passes = 1;
    Alignment alignment = Alignment::Origin;
    ColorMode color = ColorMode::Color;
    PaperSource paper = PaperSource::Flatbed;
};

// A page's pixels as a backend delivers them, rows top to bottom without gaps:
//   BlackWhite  1 bit per pixel from the most significant bit, rows padded to a byte, 1 black;
//   Gray        1 byte per pixel, 0 black;
//   Rgb         3 bytes per pixel, red, green, blue;
//   Jpeg, Png   a complete file whose decoded size is the page's size.
struct PagePixels {
    enum class Tag : std::uint8_t { BlackWhite, Gray, Rgb, Jpeg, Png };
    Tag tag = Tag::Gray;
    std::vector<std::uint8_t> bytes;
};

struct ScannedPage {
    PagePixels pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dpi = 0;
};

struct ScanError {
    enum class Kind : std::uint8_t { NotFound, NoPages, Busy, Device, Cancelled, Unavailable, Other };
    Kind kind = Kind::Other;
    // The device's name for NotFound, the device's words for Device, the technology for Unavailable, and
    // a complete sentence for Other; empty otherwise.
    std::string text;

    [[nodiscard]] static ScanError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    [[nodiscard]] static ScanError no_pages() { return {Kind::NoPages, {}}; }
    [[nodiscard]] static ScanError busy() { return {Kind::Busy, {}}; }
    [[nodiscard]] static ScanError device(std::string t) { return {Kind::Device, std::move(t)}; }
    [[nodiscard]] static ScanError cancelled() { return {Kind::Cancelled, {}}; }
    [[nodiscard]] static ScanError unavailable(std::string t) { return {Kind::Unavailable, std::move(t)}; }
    [[nodiscard]] static ScanError other(std::string t) { return {Kind::Other, std::move(t)}; }
    friend bool operator==(const ScanError&, const ScanError&) = default;
};

// The text the user sees for an error.
[[nodiscard]] std::string scan_error_display(const ScanError& error);

}  // namespace zorvi::scan
