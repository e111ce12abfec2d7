/*
 * Appends each page as a run of blocks: coded strips, the tables that locate them, the resolution,
 * any sample depths, and last the directory. Only then are the four bytes at link_position_
 * overwritten to make the directory reachable. position_ follows the end of the output and
 * supplies the offsets, so it must grow with each byte appended. add_page wraps write_page in a
 * snapshot and a rollback, which is why the steps inside can simply return on failure.
 */
#include "imaging/tiff.h"

#include <algorithm>
#include <cmath>

#include "imaging/tiff_strips.h"

namespace zorvi::imaging {
namespace {

constexpr std::string_view too_large_text = "The scanned pages are too large for one TIFF file (4 GB).";
constexpr std::uint64_t offset_limit = 4294967296ull;

enum FieldType : std::uint16_t { Short = 3, Long = 4, Rational = 5 };

struct Entry {
    std::uint16_t tag;
    FieldType type;
    std::uint32_t count;
    std::uint32_t value;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Lays out a count, 12 bytes per entry and a zero link that ends the chain. Fourteen entries take
// 2 + 168 + 4 = 174 bytes, with the link in the last four.
std::vector<std::uint8_t> directory_bytes(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out;
    put16(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        // A single Short sits in the first two bytes of the value field. Other entries fill all
        // four, with a number or with the offset of data stored elsewhere.
        if (e.type == Short && e.count == 1) {
            put16(out, e.value);
            put16(out, 0);
        } else {
            put32(out, e.value);
        }
    }
    put32(out, 0);
    return out;
}

}  // namespace

Result<TiffWriter, std::string> TiffWriter::start(ByteOutput& out) {
    // Bytes 4 to 7 are the link to the first directory. They stay zero until the first page is
    // complete, and link_position_ starts out pointing at them.
    const std::uint8_t header[8] = {'I', 'I', 0x2A, 0, 0, 0, 0, 0};
    if (auto w = out.write(std::span(header)); !w) {
        return fail(std::move(w.error()));
    }
    return TiffWriter(out);
}

Result<std::uint32_t, std::string> TiffWriter::append_block(std::span<const std::uint8_t> bytes) {
    // TIFF wants directories and the values they point to on even offsets. A block due at 311 gets
    // one zero byte before it and starts at 312.
    if (position_ % 2 != 0) {
        const std::uint8_t zero = 0;
        if (auto w = out_->write(std::span(&zero, 1)); !w) {
            return fail(std::move(w.error()));
        }
        ++position_;
    }
    // Checked before the cast, which would wrap an offset of 4 GB to 0 and point into the header.
    if (position_ >= offset_limit) {
        return fail(std::string(too_large_text));
    }
    const auto offset = static_cast<std::uint32_t>(position_);
    if (auto w = out_->write(bytes); !w) {
        return fail(std::move(w.error()));
    }
    position_ += bytes.size();
    if (position_ > offset_limit - 1) {
        return fail(std::string(too_large_text));
    }
    return offset;
}

Result<void, std::string> TiffWriter::write_page(const Raster& r) {
    const bool bilevel = r.kind == RasterKind::Bilevel;
    const std::uint16_t samples = r.kind == RasterKind::Rgb ? 3 : 1;
    const std::uint64_t row_bytes =
        bilevel ? (std::uint64_t{r.width} + 7) / 8 : std::uint64_t{r.width} * samples;
    // Fits as many whole rows as 64 KiB holds, at least one and no more than the page has. At
    // width 2480 that is 211 rows for bilevel (310 bytes each), 26 for gray and 8 for colour.
    const std::uint32_t rows_per_strip =
        row_bytes <= 65536
            ? std::max<std::uint32_t>(
                  1, std::min<std::uint32_t>(r.height, static_cast<std::uint32_t>(65536 / row_bytes)))
            : 1;
    // The first page settles the choice for the whole file: after a gray or colour first page,
    // later bilevel pages are still stored with one bit per pixel but coded as LZW.
    if (g4_file_ == Group4::undecided) {
        g4_file_ = bilevel ? Group4::yes : Group4::no;
    }
    const bool group4 = g4_file_ == Group4::yes && bilevel && r.width < 65536;
    const std::uint16_t photometric = bilevel ? 0 : r.kind == RasterKind::Gray ? 1 : 2;
    const StripLayout layout{
        r.width, r.height, rows_per_strip, samples, static_cast<std::uint16_t>(bilevel ? 1 : 8), photometric};
    const std::vector<std::uint8_t> packed = bilevel ? pack_bits(r, false) : std::vector<std::uint8_t>{};
    auto strips =
        encode_strips(bilevel ? std::span<const std::uint8_t>(packed) : std::span<const std::uint8_t>(r.data),
                      layout, group4 ? StripCoding::Group4 : StripCoding::Lzw);
    if (!strips) {
        return fail("Could not encode the scanned page as TIFF: " + strips.error());
    }
    std::vector<std::uint8_t> offsets, lengths;
    std::uint32_t first_offset = 0;
    for (const auto& strip : *strips) {
        auto at = append_block(strip);
        if (!at) {
            return fail(std::move(at.error()));
        }
        if (offsets.empty()) {
            first_offset = *at;
        }
        put32(offsets, *at);
        put32(lengths, static_cast<std::uint32_t>(strip.size()));
    }
    const auto count = static_cast<std::uint32_t>(strips->size());
    std::uint32_t offsets_value = first_offset;
    // A value of up to four bytes belongs in the entry itself, so a single strip has its offset
    // and length there. With more strips the entries point to the two tables.
    std::uint32_t lengths_value = count == 1 ? static_cast<std::uint32_t>((*strips)[0].size()) : 0;
    if (count > 1) {
        auto a = append_block(offsets);
        if (!a) {
            return fail(std::move(a.error()));
        }
        auto b = append_block(lengths);
        if (!b) {
            return fail(std::move(b.error()));
        }
        offsets_value = *a;
        lengths_value = *b;
    }
    std::vector<std::uint8_t> resolution;
    // Stored as hundredths over 100, so 200.5 dpi becomes 20050/100. The clamp keeps the cast
    // within 32 bits, and both resolution entries share this one fraction.
    put32(resolution, static_cast<std::uint32_t>(std::clamp(std::round(r.dpi * 100), 0.0, 4294967295.0)));
    put32(resolution, 100);
    auto resolution_at = append_block(resolution);
    if (!resolution_at) {
        return fail(std::move(resolution_at.error()));
    }
    std::uint32_t bits_value = bilevel ? 1 : 8;
    // Three Shorts take 6 bytes and do not fit the value field, so colour pages store them as a
    // block of their own.
    if (samples == 3) {
        std::vector<std::uint8_t> bits;
        put16(bits, 8);
        put16(bits, 8);
        put16(bits, 8);
        auto at = append_block(bits);
        if (!at) {
            return fail(std::move(at.error()));
        }
        bits_value = *at;
    }
    std::vector<Entry> entries{
        {254, Long, 1, 0},
        {256, Long, 1, r.width},
        {257, Long, 1, r.height},
        {258, Short, samples, bits_value},
        {259, Short, 1, group4 ? 4u : 5u},
        {262, Short, 1, photometric},
        {273, Long, count, offsets_value},
        {277, Short, 1, samples},
        {278, Long, 1, rows_per_strip},
        {279, Long, count, lengths_value},
        {282, Rational, 1, *resolution_at},
        {283, Rational, 1, *resolution_at},
        {284, Short, 1, 1},
    };
    // Tags have to ascend within a directory, so 293 goes in here, between 284 and 296.
    if (group4) {
        entries.push_back({293, Long, 1, 0});
    }
    entries.push_back({296, Short, 1, 2});
    const std::vector<std::uint8_t> directory = directory_bytes(entries);
    auto directory_at = append_block(directory);
    if (!directory_at) {
        return fail(std::move(directory_at.error()));
    }
    // The page is flushed before the link changes, so the chain does not lead to a directory that
    // is still waiting to be flushed.
    if (auto f = out_->flush(); !f) {
        return f;
    }
    std::vector<std::uint8_t> link;
    put32(link, *directory_at);
    if (auto w = out_->write_at(link_position_, link); !w) {
        return w;
    }
    // The next page will be linked from the last four bytes of this directory.
    link_position_ = *directory_at + directory.size() - 4;
    return out_->flush();
}

Result<void, std::string> TiffWriter::add_page(const Raster& raster) {
    if (damage_) {
        return fail(*damage_);
    }
    const std::uint64_t position = position_, link = link_position_;
    // Restoring this too means that a failed first page does not decide the coding for the file.
    const Group4 g4 = g4_file_;
    auto written = write_page(raster);
    if (written) {
        return written;
    }
    position_ = position;
    link_position_ = link;
    g4_file_ = g4;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    Result<void, std::string> restored = out_->truncate(position);
    if (restored) {
        // The failure may have come after the link was patched, so it is set back to zero and the
        // previous page ends the chain again.
        restored = out_->write_at(link, zero);
    }
    if (restored) {
        restored = out_->flush();
    }
    if (!restored) {
        damage_ = restored.error();
    }
    // The caller gets the error of the page itself; a failed restoration shows up in later calls.
    return written;
}

Result<void, std::string> TiffWriter::finish() {
    if (damage_) {
        return fail(*damage_);
    }
    return out_->flush();
}

Result<std::vector<std::uint8_t>, std::string> one_page_tiff(const Raster& raster) {
    MemoryOutput memory;
    auto writer = TiffWriter::start(memory);
    if (!writer) {
        return fail(std::move(writer.error()));
    }
    if (auto r = writer->add_page(raster); !r) {
        return fail(std::move(r.error()));
    }
    // No finish() is needed, as add_page has already flushed and the directory ends the chain.
    return std::move(memory.bytes());
}

}  // namespace zorvi::imaging
