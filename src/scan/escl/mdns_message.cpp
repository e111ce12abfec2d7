/*
 * Turns DNS packet bytes into a Message and a Message back into bytes. Reading moves one Reader
 * cursor over the whole packet, header first, then questions, then records, because a compressed
 * name may point at bytes far before the field that uses it. The first failure abandons the
 * message, so the caller gets a complete Message or a reason, with nothing in between. Writing
 * appends to a Writer, which leaves names uncompressed and fills in a record's length after its
 * data. Both directions share one escaped name form: Reader::name adds the backslashes and
 * labels_of takes them off.
 */
#include "scan/escl/mdns_message.h"

#include <algorithm>

namespace zorvi::scan::mdns {
namespace {

// Counts the length bytes and the closing zero along with the label text; Reader::name and
// Writer::name both tally it that way.
constexpr std::size_t max_name_bytes = 255;
constexpr int max_pointers = 64;
constexpr std::uint16_t class_in = 1;

// Keeps pos_ at or below bytes_.size(); past it, the unsigned subtraction in has() would wrap and
// let reads through. The number and name readers check bounds themselves, while take() and seek()
// rely on the caller having done so.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool has(std::size_t n) const { return bytes_.size() - pos_ >= n; }
    [[nodiscard]] std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }

    std::optional<std::uint16_t> u16() {
        if (!has(2)) {
            return std::nullopt;
        }
        // High byte first: 0x14 0xE9 becomes 0x14E9, which is 5353.
        const auto value = static_cast<std::uint16_t>(bytes_[pos_] << 8 | bytes_[pos_ + 1]);
        pos_ += 2;
        return value;
    }

    // The halves are read in separate statements to fix their order. If just the first is present
    // the position has already moved two bytes, so a caller must give up after a failure.
    std::optional<std::uint32_t> u32() {
        const auto high = u16();
        const auto low = u16();
        if (!high || !low) {
            return std::nullopt;
        }
        return std::uint32_t{*high} << 16 | *low;
    }

    // Follows compression pointers only backwards and only so often, which bounds the work per name.
    Result<std::string, std::string> name() {
        std::string text;
        std::size_t at = pos_;
        // Set at the first pointer and then kept: the field after the name starts behind that
        // pointer, however many further jumps follow.
        std::optional<std::size_t> resume;
        // Starts at 1 to count the closing zero byte.
        std::size_t wire_length = 1;
        int pointers = 0;
        for (;;) {
            if (at >= bytes_.size()) {
                return fail(std::string("a name runs past the end of the message"));
            }
            const std::uint8_t length = bytes_[at];
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= bytes_.size()) {
                    return fail(std::string("a name pointer is cut short"));
                }
                // The low 14 bits are an offset from the start of the message: 0xC0 0x0C gives 12.
                const std::size_t target = (std::size_t{length} & 0x3F) << 8 | bytes_[at + 1];
                // Going backwards does not end every loop by itself. With the label "a" at 12 and
                // a pointer at 14 back to 12, reading runs forward into the same pointer again;
                // the 65th jump is refused.
                if (target >= at || ++pointers > max_pointers) {
                    return fail(std::string("a name pointer does not point backwards"));
                }
                if (!resume) {
                    resume = at + 2;
                }
                at = target;
                continue;
            }
            // Both top bits set was handled above, so this catches 0x40 and 0x80 and leaves plain
            // lengths of 0 to 63.
            if ((length & 0xC0) != 0) {
                return fail(std::string("a name uses an unknown label type"));
            }
            if (length == 0) {
                pos_ = resume.value_or(at + 1);
                return text.empty() ? std::string(".") : text;
            }
            // Adds the length byte and the label, so "local" counts 6. The sum spans all jumps and
            // so limits the expanded name, not just the bytes at one place.
            wire_length += length + 1U;
            if (wire_length > max_name_bytes || at + 1 + length > bytes_.size()) {
                return fail(std::string("a name is too long"));
            }
            // A dot inside a label has to be told apart from the dot that ends one, and the
            // backslash from its own escape.
            for (std::size_t i = at + 1; i <= at + length; ++i) {
                const char c = static_cast<char>(bytes_[i]);
                if (c == '.' || c == '\\') {
                    text += '\\';
                }
                text += c;
            }
            text += '.';
            at += 1U + length;
        }
    }

    // Needs n bytes left, since subspan does not check. The result is a view into the packet, so
    // callers copy what they keep.
    std::span<const std::uint8_t> take(std::size_t n) {
        const auto part = bytes_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Splits escaped name text into its labels.
std::vector<std::string> labels_of(std::string_view name) {
    // "Office\.2 MFP._uscan." gives "Office.2 MFP" and "_uscan". The root name "." gives one empty
    // label, at which Writer::name stops, leaving the single zero byte.
    std::vector<std::string> labels;
    std::string label;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            label += name[++i];
        } else if (name[i] == '.') {
            labels.push_back(std::move(label));
            label.clear();
        } else {
            label += name[i];
        }
    }
    // Reached with text left over when the name has no trailing dot; it splits the same as with
    // one.
    if (!label.empty()) {
        labels.push_back(std::move(label));
    }
    return labels;
}

class Writer {
  public:
    void u16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void name(std::string_view text) {
        std::size_t used = 1;
        for (const auto& label : labels_of(text)) {
            // 63 is the largest length whose top two bits are clear; a larger one would be read as
            // a pointer or an unknown label type.
            const std::size_t length = std::min<std::size_t>(label.size(), 63);
            // Stops before the label that would overflow, so the closing zero still fits and the
            // name stays well formed, though shorter.
            if (length == 0 || used + length + 1 > max_name_bytes) {
                break;
            }
            bytes_.push_back(static_cast<std::uint8_t>(length));
            bytes_.insert(bytes_.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
            used += length + 1;
        }
        bytes_.push_back(0);
    }
    void raw(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void byte(std::uint8_t b) { bytes_.push_back(b); }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    // Overwrites two bytes already written; `at` must come from size() before a placeholder was
    // appended.
    void patch_u16(std::size_t at, std::uint16_t value) {
        bytes_[at] = static_cast<std::uint8_t>(value >> 8);
        bytes_[at + 1] = static_cast<std::uint8_t>(value);
    }
    // Callable on an rvalue only, as it empties the writer.
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Fills the fields of `record` that its type uses. The caller has checked that the packet reaches
// data_end, which the unchecked take() calls below depend on. A name is limited by the packet
// rather than by data_end, so the position may end beyond it on success; read_record tests for
// that.
Result<void, std::string> read_data(Reader& reader, Record& record, std::size_t data_end) {
    switch (static_cast<RecordType>(record.type)) {
        case RecordType::A:
        case RecordType::Aaaa: {
            const std::size_t size = record.type == static_cast<std::uint16_t>(RecordType::A) ? 4 : 16;
            if (data_end - reader.pos() != size) {
                return fail(std::string("an address record has the wrong length"));
            }
            std::ranges::copy(reader.take(size), record.address.begin());
            return {};
        }
        case RecordType::Ptr: {
            auto target = reader.name();
            if (!target) {
                return fail(target.error());
            }
            record.target = std::move(*target);
            return {};
        }
        case RecordType::Srv: {
            // Priority and weight are read to get past them; Record has no place for them.
            const auto priority = reader.u16();
            const auto weight = reader.u16();
            const auto port = reader.u16();
            if (!priority || !weight || !port) {
                return fail(std::string("a service record is cut short"));
            }
            record.port = *port;
            auto target = reader.name();
            if (!target) {
                return fail(target.error());
            }
            record.target = std::move(*target);
            return {};
        }
        case RecordType::Txt:
            // Each string is a length byte and that many bytes. A zero length adds an empty
            // string, so data of one zero byte yields one empty entry.
            while (reader.pos() < data_end) {
                const auto length = reader.take(1)[0];
                if (data_end - reader.pos() < length) {
                    return fail(std::string("a text record string is cut short"));
                }
                const auto text = reader.take(length);
                record.strings.emplace_back(text.begin(), text.end());
            }
            return {};
        // Leaves the data unread; read_record then jumps over it.
        default:
            return {};
    }
}

Result<Record, std::string> read_record(Reader& reader) {
    Record record;
    auto name = reader.name();
    if (!name) {
        return fail(name.error());
    }
    record.name = std::move(*name);
    const auto type = reader.u16();
    const auto klass = reader.u16();
    const auto ttl = reader.u32();
    const auto length = reader.u16();
    // Checking the data length here lets read_data work up to data_end without asking again.
    if (!type || !klass || !ttl || !length || !reader.has(*length)) {
        return fail(std::string("a record is cut short"));
    }
    record.type = *type;
    record.ttl = *ttl;
    const std::size_t data_end = reader.pos() + *length;
    auto data = read_data(reader, record, data_end);
    if (!data) {
        return fail(data.error());
    }
    if (reader.pos() > data_end) {
        return fail(std::string("a record's data runs past its length"));
    }
    // Skips data of unknown types and any bytes left behind a name, so the next record starts
    // where the length says.
    reader.seek(data_end);
    return record;
}

void write_record(Writer& writer, const Record& record) {
    writer.name(record.name);
    writer.u16(record.type);
    writer.u16(class_in);
    writer.u32(record.ttl);
    // The length is known only once the data is written, so its place is remembered and a zero put
    // there. For an A record the patch at the end makes it 4.
    const std::size_t length_at = writer.size();
    writer.u16(0);
    const std::size_t start = writer.size();
    switch (static_cast<RecordType>(record.type)) {
        case RecordType::A:
            writer.raw(std::span(record.address).first(4));
            break;
        case RecordType::Aaaa:
            writer.raw(record.address);
            break;
        case RecordType::Ptr:
            writer.name(record.target);
            break;
        case RecordType::Srv:
            writer.u16(0);
            writer.u16(0);
            writer.u16(record.port);
            writer.name(record.target);
            break;
        case RecordType::Txt:
            for (const auto& s : record.strings) {
                const std::size_t length = std::min<std::size_t>(s.size(), 255);
                writer.byte(static_cast<std::uint8_t>(length));
                writer.raw(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), length));
            }
            // Text data needs at least one string, so an empty list becomes one zero-length string
            // and reads back as one empty entry.
            if (record.strings.empty()) {
                writer.byte(0);
            }
            break;
        default:
            break;
    }
    writer.patch_u16(length_at, static_cast<std::uint16_t>(writer.size() - start));
}

}  // namespace

Result<Message, std::string> read_message(std::span<const std::uint8_t> bytes) {
    Reader reader(bytes);
    const auto id = reader.u16();
    const auto flags = reader.u16();
    const auto questions = reader.u16();
    const auto answers = reader.u16();
    const auto authorities = reader.u16();
    const auto additionals = reader.u16();
    // Testing the last field covers all six: a failed u16 does not advance, so once one fails the
    // rest fail too. Without this the dereferences below would be undefined.
    if (!additionals) {
        return fail(std::string("the message is shorter than its header"));
    }
    Message message;
    message.id = *id;
    message.response = (*flags & 0x8000) != 0;
    for (int i = 0; i < *questions; ++i) {
        auto name = reader.name();
        if (!name) {
            return fail(name.error());
        }
        const auto type = reader.u16();
        const auto klass = reader.u16();
        if (!type || !klass) {
            return fail(std::string("a question is cut short"));
        }
        message.questions.push_back(
            {std::move(*name), static_cast<RecordType>(*type), (*klass & 0x8000) != 0});
    }
    // The three sections share one record format and are read as one run. The sum is made in int,
    // where three 16-bit counts cannot overflow. Nothing is reserved from it, so an inflated count
    // just fails at the first absent record.
    const int record_count = *answers + *authorities + *additionals;
    for (int i = 0; i < record_count; ++i) {
        auto record = read_record(reader);
        if (!record) {
            return fail(record.error());
        }
        message.records.push_back(std::move(*record));
    }
    return message;
}

std::vector<std::uint8_t> write_message(const Message& message) {
    Writer writer;
    writer.u16(message.id);
    // Sets the response and authoritative-answer bits; a query has all flags clear.
    writer.u16(message.response ? 0x8400 : 0);
    writer.u16(static_cast<std::uint16_t>(message.questions.size()));
    // All records go out as answers, even those read from other sections. A query's records are
    // neither counted here nor written below; the two conditions must agree.
    writer.u16(message.response ? static_cast<std::uint16_t>(message.records.size()) : 0);
    writer.u16(0);
    writer.u16(0);
    for (const auto& question : message.questions) {
        writer.name(question.name);
        writer.u16(static_cast<std::uint16_t>(question.type));
        writer.u16(static_cast<std::uint16_t>(class_in | (question.unicast ? 0x8000 : 0)));
    }
    if (message.response) {
        for (const auto& record : message.records) {
            write_record(writer, record);
        }
    }
    return std::move(writer).take();
}

bool same_name(std::string_view a, std::string_view b) {
    // Folds A to Z alone and ignores the locale, so bytes of UTF-8 text must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace zorvi::scan::mdns
