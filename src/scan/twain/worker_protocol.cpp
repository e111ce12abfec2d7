#include "scan/twain/worker_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"

namespace zorvi::scan::twain {
namespace {

constexpr std::string_view color_texts[] = {"color", "gray", "black_white"};
constexpr std::string_view paper_texts[] = {"flatbed", "feeder", "duplex"};
constexpr std::string_view alignment_texts[] = {"origin", "center"};
constexpr std::string_view kind_texts[] = {"device_not_found", "no_pages",           "busy", "paper_problem",
                                           "cancelled",        "driver_unavailable", "other"};
constexpr std::string_view reply_tags[] = {"hello",         "source",       "heartbeat",         "page_start",
                                           "memory_buffer", "native_image", "transfer_canceled", "page_end",
                                           "error",         "done"};

void key(std::string& out, std::string_view name) {
    out += out.back() == '{' ? "" : ",";
    json::append_string(out, name);
    out += ':';
}

void field(std::string& out, std::string_view name, std::string_view text) {
    key(out, name);
    json::append_string(out, text);
}

template <typename Number>
void field(std::string& out, std::string_view name, Number value) {
    key(out, name);
    out += json::write(Json(value));
}

// The shortest text that reads back to the same value, keeping ".0" on whole numbers; null when not finite.
void real_field(std::string& out, std::string_view name, double value) {
    key(out, name);
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    out += text;
}

// Reads the fields of one decoded object, remembering the first problem.
class Fields {
  public:
    explicit Fields(const Json& object) : object_(object) {}

    [[nodiscard]] const Json* get(std::string_view name) {
        const Json* value = json::find(object_, name);
        if (value == nullptr) {
            note(fmt::format("missing field \"{}\"", name));
        }
        return value;
    }

    std::string text(std::string_view name) {
        const Json* value = get(name);
        if (value != nullptr && !value->is_string()) {
            note(fmt::format("\"{}\" is not a text", name));
            return {};
        }
        return value ? value->get<std::string>() : std::string();
    }

    template <typename Int>
    Int integer(std::string_view name) {
        const Json* value = get(name);
        return value ? integer_of<Int>(*value, name) : Int{};
    }

    template <typename Int>
    Int integer_of(const Json& value, std::string_view name) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
                return static_cast<Int>(n);
            }
        } else if (value.is_number_integer() && std::numeric_limits<Int>::is_signed) {
            const auto n = value.get<std::int64_t>();
            if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
                return static_cast<Int>(n);
            }
        }
        note(fmt::format("\"{}\" is not an integer in range", name));
        return Int{};
    }

    double real(std::string_view name) {
        const Json* value = get(name);
        if (value != nullptr && !value->is_number()) {
            note(fmt::format("\"{}\" is not a number", name));
            return 0;
        }
        return value ? value->get<double>() : 0;
    }

    template <typename Enum, std::size_t N>
    Enum choice(std::string_view name, const std::string_view (&texts)[N]) {
        const std::string value = text(name);
        const auto found = std::ranges::find(texts, value);
        if (found == std::end(texts)) {
            note(fmt::format("\"{}\" has an unknown value", name));
            return Enum{};
        }
        return static_cast<Enum>(found - std::begin(texts));
    }

    void note(std::string problem) {
        if (!problem_) {
            problem_ = std::move(problem);
        }
    }
    [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }

  private:
    const Json& object_;
    std::optional<std::string> problem_;
};

Result<Json, std::string> read_object(std::string_view line, std::string_view tag) {
    auto document = json::read(line);
    if (!document) {
        return fail(fmt::format("{} at byte {}", document.error().message, document.error().offset));
    }
    if (document->first_duplicate) {
        return fail(fmt::format("the key \"{}\" is given twice", document->first_duplicate->key));
    }
    if (!document->value.is_object()) {
        return fail(std::string("the line is not a JSON object"));
    }
    const Json* value = json::find(document->value, tag);
    if (value == nullptr || !value->is_string()) {
        return fail(fmt::format("the line has no \"{}\" text", tag));
    }
    return std::move(document->value);
}

std::optional<ImageInfo> image_of(Fields& fields, const Json& object) {
    const Json* image = json::find(object, "image");
    if (image == nullptr || image->is_null()) {
        return std::nullopt;
    }
    if (!image->is_object()) {
        fields.note("\"image\" is not an object");
        return std::nullopt;
    }
    Fields inner(*image);
    ImageInfo info;
    info.width = inner.integer<std::int32_t>("width");
    info.height = inner.integer<std::int32_t>("height");
    info.x_resolution = inner.real("x_resolution");
    info.y_resolution = inner.real("y_resolution");
    info.pixel_type = inner.integer<std::int16_t>("pixel_type");
    info.bits_per_pixel = inner.integer<std::int16_t>("bits_per_pixel");
    info.samples_per_pixel = inner.integer<std::int16_t>("samples_per_pixel");
    const Json* bits = inner.get("bits_per_sample");
    if (bits != nullptr && (!bits->is_array() || bits->size() != 8)) {
        inner.note("\"bits_per_sample\" is not a list of 8 integers");
    } else if (bits != nullptr) {
        for (std::size_t i = 0; i < 8; ++i) {
            info.bits_per_sample[i] = inner.integer_of<std::int16_t>((*bits)[i], "bits_per_sample");
        }
    }
    if (inner.problem()) {
        fields.note(*inner.problem());
    }
    return info;
}

}  // namespace

std::string encode_request(const Request& request) {
    std::string out = "{";
    if (std::holds_alternative<ListRequest>(request)) {
        field(out, "op", "list");
    } else if (std::holds_alternative<CancelRequest>(request)) {
        field(out, "op", "cancel");
    } else {
        const auto& s = std::get<ScanSettings>(request);
        field(out, "op", "scan");
        field(out, "source_name", s.source_name);
        field(out, "dpi", s.dpi);
        field(out, "color", color_texts[static_cast<int>(s.color)]);
        field(out, "paper", paper_texts[static_cast<int>(s.paper)]);
        field(out, "width_mils", s.width_mils);
        field(out, "height_mils", s.height_mils);
        field(out, "alignment", alignment_texts[static_cast<int>(s.alignment)]);
    }
    out += "}\n";
    return out;
}

std::string encode_reply(const Reply& reply) {
    std::string out = "{";
    field(out, "msg", reply_tags[reply.index()]);
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Hello>) {
                field(out, "protocol", r.protocol);
                field(out, "bits", r.bits);
                field(out, "dsm", r.dsm);
            } else if constexpr (std::is_same_v<T, Source>) {
                field(out, "name", r.name);
                field(out, "manufacturer", r.manufacturer);
                field(out, "family", r.family);
            } else if constexpr (std::is_same_v<T, PageStart>) {
                key(out, "image");
                if (!r.image) {
                    out += "null";
                    return;
                }
                const auto& i = *r.image;
                out += "{";
                field(out, "width", i.width);
                field(out, "height", i.height);
                real_field(out, "x_resolution", i.x_resolution);
                real_field(out, "y_resolution", i.y_resolution);
                field(out, "pixel_type", i.pixel_type);
                field(out, "bits_per_pixel", i.bits_per_pixel);
                field(out, "samples_per_pixel", i.samples_per_pixel);
                key(out, "bits_per_sample");
                out +=
                    json::write(Json(std::vector<int>(i.bits_per_sample.begin(), i.bits_per_sample.end())));
                out += "}";
            } else if constexpr (std::is_same_v<T, MemoryBuffer>) {
                field(out, "columns", r.columns);
                field(out, "rows", r.rows);
                field(out, "bytes_per_row", r.bytes_per_row);
                field(out, "x_offset", r.x_offset);
                field(out, "y_offset", r.y_offset);
                field(out, "bytes", r.bytes);
            } else if constexpr (std::is_same_v<T, NativeImage>) {
                field(out, "bytes", r.bytes);
            } else if constexpr (std::is_same_v<T, WorkerError>) {
                field(out, "kind", kind_texts[static_cast<int>(r.kind)]);
                field(out, "detail", r.detail);
            }
        },
        reply);
    out += "}\n";
    return out;
}

Result<Request, std::string> decode_request(std::string_view line) {
    auto object = read_object(line, "op");
    if (!object) {
        return fail(object.error());
    }
    const auto op = (*object)["op"].get<std::string>();
    if (op == "list") {
        return Request(ListRequest{});
    }
    if (op == "cancel") {
        return Request(CancelRequest{});
    }
    if (op != "scan") {
        return fail(fmt::format("unknown request \"{}\"", op));
    }
    Fields fields(*object);
    ScanSettings s;
    s.source_name = fields.text("source_name");
    s.dpi = fields.integer<std::uint32_t>("dpi");
    s.color = fields.choice<ColorMode>("color", color_texts);
    s.paper = fields.choice<PaperSource>("paper", paper_texts);
    s.width_mils = fields.integer<std::uint32_t>("width_mils");
    s.height_mils = fields.integer<std::uint32_t>("height_mils");
    s.alignment = fields.choice<Alignment>("alignment", alignment_texts);
    if (fields.problem()) {
        return fail(*fields.problem());
    }
    return Request(std::move(s));
}

Result<Reply, std::string> decode_reply(std::string_view line) {
    auto object = read_object(line, "msg");
    if (!object) {
        return fail(object.error());
    }
    const auto tag = (*object)["msg"].get<std::string>();
    const auto found = std::ranges::find(reply_tags, tag);
    if (found == std::end(reply_tags)) {
        return fail(fmt::format("unknown reply \"{}\"", tag));
    }
    Fields fields(*object);
    Reply reply;
    switch (found - std::begin(reply_tags)) {
        case 0:
            reply = Hello{fields.integer<std::uint32_t>("protocol"), fields.integer<std::uint32_t>("bits"),
                          fields.text("dsm")};
            break;
        case 1:
            reply = Source{fields.text("name"), fields.text("manufacturer"), fields.text("family")};
            break;
        case 2:
            reply = Heartbeat{};
            break;
        case 3:
            reply = PageStart{image_of(fields, *object)};
            break;
        case 4:
            reply = MemoryBuffer{
                fields.integer<std::uint32_t>("columns"),       fields.integer<std::uint32_t>("rows"),
                fields.integer<std::uint32_t>("bytes_per_row"), fields.integer<std::uint32_t>("x_offset"),
                fields.integer<std::uint32_t>("y_offset"),      fields.integer<std::uint64_t>("bytes")};
            break;
        case 5:
            reply = NativeImage{fields.integer<std::uint64_t>("bytes")};
            break;
        case 6:
            reply = TransferCanceled{};
            break;
        case 7:
            reply = PageEnd{};
            break;
        case 8:
            reply = WorkerError{fields.choice<WorkerErrorKind>("kind", kind_texts), fields.text("detail")};
            break;
        default:
            reply = Done{};
            break;
    }
    if (fields.problem()) {
        return fail(*fields.problem());
    }
    return reply;
}

ScanError error_from_kind(WorkerErrorKind kind, const std::string& detail) {
    switch (kind) {
        case WorkerErrorKind::DeviceNotFound:
            return ScanError::not_found(detail);
        case WorkerErrorKind::NoPages:
            return ScanError::no_pages();
        case WorkerErrorKind::Busy:
            return ScanError::busy();
        case WorkerErrorKind::PaperProblem:
            return ScanError::device(detail);
        case WorkerErrorKind::Cancelled:
            return ScanError::cancelled();
        case WorkerErrorKind::DriverUnavailable:
            return ScanError::unavailable(detail);
        case WorkerErrorKind::Other:
            break;
    }
    return ScanError::other(detail);
}

LineReader::LineReader(ByteSource& source) : source_(source) {}

bool LineReader::fill(std::string& error) {
    if (start_ == end_) {
        start_ = end_ = 0;
    }
    auto got = source_.read_some(std::span(buffer_).subspan(end_));
    if (!got) {
        error = got.error();
        return false;
    }
    end_ += *got;
    return *got > 0;
}

LineReader::Outcome LineReader::read_line() {
    std::string line;
    for (;;) {
        const auto* begin = buffer_.data() + start_;
        const auto* newline = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', end_ - start_));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - begin) + 1 : end_ - start_;
        if (line.size() + take > max_line_bytes + 1) {
            return Failure{"message too long"};
        }
        line.append(reinterpret_cast<const char*>(begin), take);
        start_ += take;
        if (newline != nullptr) {
            return Line{std::move(line)};
        }
        if (line.size() == max_line_bytes + 1) {
            return Failure{"message too long"};
        }
        std::string error;
        start_ = end_ = 0;
        if (!fill(error)) {
            if (!error.empty()) {
                return Failure{error};
            }
            if (line.empty()) {
                return EndOfInput{};
            }
            return Failure{"message cut short"};
        }
    }
}

Result<std::vector<std::uint8_t>, std::string> LineReader::read_payload(std::uint64_t count,
                                                                        std::uint64_t cap) {
    if (count > cap) {
        return fail(fmt::format("{} bytes is more than a message may carry", count));
    }
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(count));
    std::size_t have = std::min<std::size_t>(payload.size(), end_ - start_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), have, payload.begin());
    start_ += have;
    while (have < payload.size()) {
        auto got = source_.read_some(std::span(payload).subspan(have));
        if (!got) {
            return fail(fmt::format("data cut short: {}", got.error()));
        }
        if (*got == 0) {
            return fail(std::string("data cut short: the stream ended early"));
        }
        have += *got;
    }
    return payload;
}

}  // namespace zorvi::scan::twain
