#include "imaging/jbig2.h"

#include <array>
#include <cstddef>

namespace zorvi::imaging {
namespace {

// The probability estimation table of the arithmetic coder: Qe, next index after an MPS, next index after
// an LPS, and whether an LPS switches the sense of the MPS.
struct QeEntry {
    std::uint32_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    std::uint8_t switch_mps;
};

constexpr std::array<QeEntry, 47> qe_table{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

// The arithmetic (MQ) encoder. Output starts with one placeholder byte that stands for the byte before the
// buffer; it is dropped at the end.
class MqEncoder {
  public:
    explicit MqEncoder(std::vector<std::uint8_t>& out) : out_(out) { out_.push_back(0); }

    void encode(std::uint8_t& state, int bit) {
        // state: index in the low 7 bits, MPS in the top bit.
        const int index = state & 0x7F;
        const int mps = state >> 7;
        const std::uint32_t qe = qe_table[index].qe;
        a_ -= qe;
        if (bit == mps) {
            if ((a_ & 0x8000) != 0) {
                c_ += qe;
                return;
            }
            if (a_ < qe) {
                a_ = qe;
            } else {
                c_ += qe;
            }
            state = static_cast<std::uint8_t>((mps << 7) | qe_table[index].nmps);
        } else {
            if (a_ < qe) {
                c_ += qe;
            } else {
                a_ = qe;
            }
            const int next_mps = qe_table[index].switch_mps ? 1 - mps : mps;
            state = static_cast<std::uint8_t>((next_mps << 7) | qe_table[index].nlps);
        }
        renormalise();
    }

    // Codes `n` more-probable symbols in one context: until the interval would need renormalising, each
    // of them only takes Qe from A and adds it to C, so those steps are taken together.
    void encode_mps_run(std::uint8_t& state, std::size_t n) {
        while (n > 0) {
            const std::uint32_t qe = qe_table[state & 0x7F].qe;
            const std::uint32_t free_steps = (a_ - 0x8000) / qe;
            if (free_steps >= n) {
                a_ -= static_cast<std::uint32_t>(n) * qe;
                c_ += static_cast<std::uint32_t>(n) * qe;
                return;
            }
            a_ -= free_steps * qe;
            c_ += free_steps * qe;
            n -= free_steps;
            encode(state, state >> 7);
            --n;
        }
    }

    // Ends the coded data: set bits, two byte-outs, then the end marker FF AC.
    void flush() {
        const std::uint32_t temp = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= temp) {
            c_ -= 0x8000;
        }
        c_ <<= ct_;
        byte_out();
        c_ <<= ct_;
        byte_out();
        if (out_.back() != 0xFF) {
            out_.push_back(0xFF);
        }
        out_.push_back(0xAC);
    }

  private:
    void renormalise() {
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0) {
                byte_out();
            }
        } while ((a_ & 0x8000) == 0);
    }

    void byte_out() {
        std::uint8_t& b = out_.back();
        if (b == 0xFF) {
            emit_after_ff();
        } else if (c_ < 0x8000000) {
            emit_plain();
        } else {
            ++b;
            if (b == 0xFF) {
                c_ &= 0x7FFFFFF;
                emit_after_ff();
            } else {
                emit_plain();
            }
        }
    }

    void emit_after_ff() {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
    }

    void emit_plain() {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
    }

    std::vector<std::uint8_t>& out_;
    std::uint32_t a_ = 0x8000;
    std::uint32_t c_ = 0;
    int ct_ = 12;
};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void segment_header(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t type,
                    std::uint32_t length) {
    put32(out, number);
    out.push_back(type);  // page association in one byte, not deferred
    out.push_back(0);     // no referred-to segments
    out.push_back(1);     // page 1
    put32(out, length);
}

// Template 0 with its nominal adaptive pixels takes five pixels of row y-2 (x-2 to x+2), seven of row y-1
// (x-3 to x+3) and four of row y (x-4 to x-1). Rows are kept as one byte per pixel with four pixels of
// zero padding on each side, so the windows slide without bounds checks.
std::vector<std::uint8_t> code_region(const Raster& r) {
    constexpr std::size_t pad = 4;
    const std::size_t stride = r.width + 2 * pad;
    std::vector<std::uint8_t> rows(stride * 3, 0);
    std::uint8_t* above2 = rows.data();
    std::uint8_t* above1 = rows.data() + stride;
    std::uint8_t* current = rows.data() + 2 * stride;
    std::vector<std::uint8_t> contexts(65536, 0);
    std::vector<std::uint8_t> out;
    out.reserve(r.data.size() / 16 + 64);
    MqEncoder coder(out);
    for (std::size_t y = 0; y < r.height; ++y) {
        const std::uint8_t* in = r.data.data() + y * r.width;
        for (std::size_t x = 0; x < r.width; ++x) {
            current[pad + x] = in[x] < 128 ? 1 : 0;
        }
        const std::uint8_t* p2 = above2 + pad;
        const std::uint8_t* p1 = above1 + pad;
        const std::uint8_t* p0 = current + pad;
        std::uint32_t line2 = (p2[-2] << 4) | (p2[-1] << 3) | (p2[0] << 2) | (p2[1] << 1) | p2[2];
        std::uint32_t line1 = (p1[-3] << 6) | (p1[-2] << 5) | (p1[-1] << 4) | (p1[0] << 3) | (p1[1] << 2) |
                              (p1[2] << 1) | p1[3];
        std::uint32_t line0 = 0;
        for (std::size_t x = 0; x < r.width; ++x) {
            const std::uint32_t context = ((line2 & 0x1F) << 11) | ((line1 & 0x7F) << 4) | (line0 & 0x0F);
            const int bit = p0[x];
            if (context == 0 && bit == 0 && (contexts[0] >> 7) == 0) {
                // White paper: the context stays empty while the pixels entering its window are white.
                std::size_t n = 1;
                while (x + n < r.width && p2[x + n + 2] == 0 && p1[x + n + 3] == 0 && p0[x + n] == 0) {
                    ++n;
                }
                coder.encode_mps_run(contexts[0], n);
                x += n - 1;
                line2 = (std::uint32_t{p2[x - 1]} << 4) | (p2[x] << 3) | (p2[x + 1] << 2) | (p2[x + 2] << 1) |
                        p2[x + 3];
                line1 = (std::uint32_t{p1[x - 2]} << 6) | (p1[x - 1] << 5) | (p1[x] << 4) | (p1[x + 1] << 3) |
                        (p1[x + 2] << 2) | (p1[x + 3] << 1) | p1[x + 4];
                line0 = 0;
                continue;
            }
            coder.encode(contexts[context], bit);
            line2 = (line2 << 1) | p2[x + 3];
            line1 = (line1 << 1) | p1[x + 4];
            line0 = (line0 << 1) | static_cast<std::uint32_t>(bit);
        }
        std::uint8_t* recycled = above2;
        above2 = above1;
        above1 = current;
        current = recycled;
    }
    coder.flush();
    out.erase(out.begin());
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_jbig2(const Raster& raster) {
    const std::vector<std::uint8_t> coded = code_region(raster);
    std::vector<std::uint8_t> out;
    out.reserve(coded.size() + 64);
    segment_header(out, 0, 48, 19);
    put32(out, raster.width);
    put32(out, raster.height);
    put32(out, 0);
    put32(out, 0);
    out.push_back(1);  // eventually lossless, default pixel 0, combination operator OR
    out.push_back(0);  // no striping
    out.push_back(0);
    segment_header(out, 1, 39, static_cast<std::uint32_t>(26 + coded.size()));
    put32(out, raster.width);
    put32(out, raster.height);
    put32(out, 0);
    put32(out, 0);
    out.push_back(0);  // region combination operator OR
    out.push_back(0);  // arithmetic coding, template 0, no typical prediction
    for (const int at : {3, -1, -3, -1, 2, -2, -2, -2}) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(at)));
    }
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

}  // namespace zorvi::imaging
