// The wire between the program and a TWAIN worker: one compact JSON object per line in each direction,
// some replies followed by raw image bytes. The encoders and decoders are pure functions; a LineReader
// belongs to the one thread that reads a worker's output (or the worker's input).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "scan/scan_types.h"

namespace zorvi::scan::twain {

inline constexpr std::uint32_t protocol_version = 1;
// A line holds at most this much JSON before its line feed.
inline constexpr std::size_t max_line_bytes = 65536;
inline constexpr std::uint64_t max_strip_bytes = 67108864;
inline constexpr std::uint64_t max_native_image_bytes = 1073741824;

struct ListRequest {
    friend bool operator==(const ListRequest&, const ListRequest&) = default;
};
struct ScanSettings {
    std::string source_name;
    std::uint32_t dpi = 0;
    ColorMode color = ColorMode::Color;
    PaperSource paper = PaperSource::Flatbed;
    std::uint32_t width_mils = 0;
    std::uint32_t height_mils = 0;
    Alignment alignment = Alignment::Origin;
    friend bool operator==(const ScanSettings&, const ScanSettings&) = default;
};
struct CancelRequest {
    friend bool operator==(const CancelRequest&, const CancelRequest&) = default;
};
using Request = std::variant<ListRequest, ScanSettings, CancelRequest>;

enum class WorkerErrorKind : std::uint8_t {
    DeviceNotFound,
    NoPages,
    Busy,
    PaperProblem,
    Cancelled,
    DriverUnavailable,
    Other
};

struct ImageInfo {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double x_resolution = 0;
    double y_resolution = 0;
    std::int16_t pixel_type = 0;
    std::int16_t bits_per_pixel = 0;
    std::int16_t samples_per_pixel = 0;
    std::array<std::int16_t, 8> bits_per_sample{};
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

struct Hello {
    std::uint32_t protocol = protocol_version;
    std::uint32_t bits = 64;
    std::string dsm;
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct Source {
    std::string name;
    std::string manufacturer;
    std::string family;
    friend bool operator==(const Source&, const Source&) = default;
};
struct Heartbeat {
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct PageStart {
    std::optional<ImageInfo> image;
    friend bool operator==(const PageStart&, const PageStart&) = default;
};
struct MemoryBuffer {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t bytes_per_row = 0;
    std::uint32_t x_offset = 0;
    std::uint32_t y_offset = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const MemoryBuffer&, const MemoryBuffer&) = default;
};
struct NativeImage {
    std::uint64_t bytes = 0;
    friend bool operator==(const NativeImage&, const NativeImage&) = default;
};
struct TransferCanceled {
    friend bool operator==(const TransferCanceled&, const TransferCanceled&) = default;
};
struct PageEnd {
    friend bool operator==(const PageEnd&, const PageEnd&) = default;
};
struct WorkerError {
    WorkerErrorKind kind = WorkerErrorKind::Other;
    std::string detail;
    friend bool operator==(const WorkerError&, const WorkerError&) = default;
};
struct Done {
    friend bool operator==(const Done&, const Done&) = default;
};
using Reply = std::variant<Hello, Source, Heartbeat, PageStart, MemoryBuffer, NativeImage, TransferCanceled,
                           PageEnd, WorkerError, Done>;

// The line, line feed included.
[[nodiscard]] std::string encode_request(const Request& request);
[[nodiscard]] std::string encode_reply(const Reply& reply);

// Strict: a repeated or missing key, a wrong type, an integer out of range or with a fraction, an unknown
// tag or enumeration text, or anything after the object fails with a short English description. Keys a
// variant does not know are ignored.
[[nodiscard]] Result<Request, std::string> decode_request(std::string_view line);
[[nodiscard]] Result<Reply, std::string> decode_reply(std::string_view line);

// The ScanError a worker's error reply stands for.
[[nodiscard]] ScanError error_from_kind(WorkerErrorKind kind, const std::string& detail);

// Bytes from a pipe. `read_some` gives 0 at the end of the stream and repeats interrupted reads itself.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) = 0;
};

// Reads lines and payloads through a buffer of 8192 bytes.
class LineReader {
  public:
    explicit LineReader(ByteSource& source);

    struct EndOfInput {};
    struct Line {
        std::string text;  // line feed included
    };
    struct Failure {
        std::string text;  // "message too long", "message cut short", or the read error
    };
    using Outcome = std::variant<Line, EndOfInput, Failure>;
    [[nodiscard]] Outcome read_line();

    // Exactly `count` bytes; fails before reading with "{} bytes is more than a message may carry" when
    // `count` is above `cap`, and with "data cut short: ..." when the stream ends first.
    [[nodiscard]] Result<std::vector<std::uint8_t>, std::string> read_payload(std::uint64_t count,
                                                                              std::uint64_t cap);

  private:
    bool fill(std::string& error);
    ByteSource& source_;
    std::array<std::uint8_t, 8192> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace zorvi::scan::twain
