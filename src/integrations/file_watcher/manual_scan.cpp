#include "integrations/file_watcher/manual_scan.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "base/number_text.h"
#include "integrations/conventions.h"
#include "integrations/file_watcher/change_item.h"

namespace zorvi::file_watcher {
namespace {

constexpr double max_time_value = 8.64e15;

std::optional<double> time_clip(double value) {
    if (!std::isfinite(value) || std::fabs(value) > max_time_value)
        return std::nullopt;
    return std::trunc(value) + 0.0;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar (month 1-12, day may overflow).
double days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<double>(era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468);
}

double utc_ms(std::int64_t year, unsigned month, unsigned day, double hour, double minute, double second,
              double ms) {
    return days_from_civil(year, month, day) * 86'400'000.0 + hour * 3'600'000.0 + minute * 60'000.0 +
           second * 1000.0 + ms;
}

// A reader of the date-time string forms: [+-]YYYYYY or YYYY, then -MM, -DD, [T ]HH:mm, :ss, .fraction and
// Z or an offset, each part only after the one before it.
class DateText {
  public:
    explicit DateText(std::string_view text) : text_(text) {}

    // Nothing when the text does not have the form; otherwise the value, or none for a value out of range.
    std::optional<std::optional<double>> read() {
        std::int64_t year = 0;
        if (peek('+') || peek('-')) {
            const bool negative = text_[at_] == '-';
            ++at_;
            auto digits = take_digits(6);
            if (!digits)
                return std::nullopt;
            if (negative && *digits == "000000")
                year_invalid_ = true;
            year = std::stoll(*digits) * (negative ? -1 : 1);
        } else {
            auto digits = take_digits(4);
            if (!digits)
                return std::nullopt;
            year = std::stoll(*digits);
        }
        unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
        std::int64_t offset = 0;
        if (take('-')) {
            if (!take_number(2, month))
                return std::nullopt;
            if (take('-') && !take_number(2, day))
                return std::nullopt;
        }
        if (take('T') || take(' ')) {
            if (!take_number(2, hour) || !take(':') || !take_number(2, minute))
                return std::nullopt;
            if (take(':')) {
                if (!take_number(2, second))
                    return std::nullopt;
                if (take('.')) {
                    const std::size_t start = at_;
                    while (at_ < text_.size() && is_digit(text_[at_]))
                        ++at_;
                    if (at_ == start)
                        return std::nullopt;
                    std::string fraction(text_.substr(start, std::min<std::size_t>(3, at_ - start)));
                    fraction.resize(3, '0');
                    ms = static_cast<unsigned>(std::stoul(fraction));
                }
            }
            if (take('Z')) {
            } else if (peek('+') || peek('-')) {
                const int sign = text_[at_++] == '-' ? -1 : 1;
                unsigned hh = 0, mm = 0;
                if (!take_number(2, hh) || !take(':') || !take_number(2, mm))
                    return std::nullopt;
                if (hh > 23 || mm > 59)
                    offset_invalid_ = true;
                offset = sign * static_cast<std::int64_t>((hh * 60 + mm) * 60'000);
            }
        }
        if (at_ != text_.size())
            return std::nullopt;
        if (year_invalid_ || offset_invalid_ || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 ||
            minute > 59 || second > 59 || (hour == 24 && (minute != 0 || second != 0 || ms != 0)))
            return std::optional<double>();
        return time_clip(utc_ms(year, month, day, hour, minute, second, ms) - static_cast<double>(offset));
    }

  private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool take(char c) {
        if (!peek(c))
            return false;
        ++at_;
        return true;
    }
    std::optional<std::string> take_digits(std::size_t count) {
        if (text_.size() - at_ < count)
            return std::nullopt;
        const auto digits = text_.substr(at_, count);
        if (!all_digits(digits))
            return std::nullopt;
        at_ += count;
        return std::string(digits);
    }
    bool take_number(std::size_t count, unsigned& out) {
        auto digits = take_digits(count);
        if (!digits)
            return false;
        out = static_cast<unsigned>(std::stoul(*digits));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool year_invalid_ = false;
    bool offset_invalid_ = false;
};

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_unicode_space(std::string_view text) {
    // Only ASCII digits survive the check that follows, so trimming by UTF-8 sequences is enough.
    const auto decode_at = [&](std::size_t at, std::size_t& length) -> char32_t {
        const auto lead = static_cast<unsigned char>(text[at]);
        length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + length > text.size())
            return 0xFFFD;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length; ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        return c;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = 1;
        if (!is_unicode_space(decode_at(start, length)))
            break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80)
            --back;
        std::size_t length = 1;
        if (!is_unicode_space(decode_at(back, length)))
            break;
        end = back;
    }
    return text.substr(start, end - start);
}

std::optional<double> year_start(std::int64_t year, unsigned month = 1) {
    return time_clip(utc_ms(year, month, 1, 0, 0, 0, 0));
}

std::optional<double> cutoff_of_loose_number(std::string_view text) {
    const auto trimmed = trim_unicode_space(text);
    if (!all_digits(trimmed))
        return std::nullopt;
    const auto n = number_text::parse_uint64(trimmed);
    if (!n)
        return std::nullopt;
    if (*n == 0)
        return 946'684'800'000.0;
    if (*n <= 12)
        return year_start(2001, static_cast<unsigned>(*n));
    if (*n <= 31)
        return std::nullopt;
    if (*n <= 49)
        return year_start(2000 + static_cast<std::int64_t>(*n));
    if (*n <= 99)
        return year_start(1900 + static_cast<std::int64_t>(*n));
    if (*n <= 999'999)
        return year_start(static_cast<std::int64_t>(*n));
    return std::nullopt;
}

struct Frame {
    std::string folder;
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string canonical;
};

bool on_the_way(const std::vector<Frame>& frames, std::string_view canonical) {
    for (const auto& frame : frames) {
        if (frame.canonical == canonical)
            return true;
    }
    return false;
}

double nearest_ms(double value) {
    return std::floor(value + 0.5);
}

}  // namespace

std::optional<double> cutoff_ms(const Json* value) {
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string() && all_digits(value->get_ref<const std::string&>())) {
        const auto parsed = number_text::parse_decimal(value->get_ref<const std::string&>());
        return parsed ? time_clip(*parsed) : std::nullopt;
    }
    if (!integrations::json_truthy(value))
        return std::nullopt;
    if (value->is_boolean())
        return 1.0;
    if (value->is_number())
        return time_clip(value->get<double>());
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (auto date = DateText(text).read())
            return *date;
        return cutoff_of_loose_number(text);
    }
    return std::nullopt;
}

Result<Json, local_fs::JsError> manual_scan(const FileAccess& files, const std::string& folder, double cutoff,
                                            os::PathFlavour flavour) {
    auto names = files.read_dir(folder);
    if (!names)
        return fail(local_fs::node_fs_error(names.error(), "scandir", folder));
    Json results = Json::array();
    auto root_canonical = files.canonical_path(folder);
    std::vector<Frame> frames;
    frames.push_back({folder, std::move(*names), 0, root_canonical ? *root_canonical : folder});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            continue;
        }
        const std::string name = frame.names[frame.next++];
        const std::string path = os::path_join({frame.folder, name}, flavour);
        auto status = files.stat(path);
        if (!status) {
            if (local_fs::io_error_code(status.error()) == "ENOENT")
                continue;
            return fail(local_fs::node_fs_error(status.error(), "stat", path));
        }
        if (status->is_directory) {
            auto canonical = files.canonical_path(path);
            if (canonical && on_the_way(frames, *canonical))
                continue;
            auto children = files.read_dir(path);
            if (!children) {
                const auto code = local_fs::io_error_code(children.error());
                if (code == "EACCES" || code == "EPERM" || code == "ENOENT") {
                    local_fs::log_line("manualScan: skipped a subfolder it could not read { code: '" +
                                       std::string(code) + "' }");
                    continue;
                }
                return fail(local_fs::node_fs_error(children.error(), "scandir", path));
            }
            frames.push_back({path, std::move(*children), 0, canonical ? *canonical : path});
            continue;
        }
        if (status->is_file && is_tracked_document(name) &&
            (cutoff < nearest_ms(status->mtime_ms) || cutoff < nearest_ms(status->birthtime_ms))) {
            Json item = Json::object();
            item["path"] = path;
            item["size"] = status->size;
            results.push_back(std::move(item));
        }
    }
    return results;
}

}  // namespace zorvi::file_watcher
