/*
 * Pins down the text form of the messages exchanged with the TWAIN worker and the way a byte
 * stream is cut back into them. The first two tests encode requests and replies, decode the result
 * and compare it with the starting value, then offer malformed lines that must be refused. The
 * last test runs a LineReader over a StringSource, taking lines and binary payloads in turn from
 * one stream. Whole strings are compared in places, so a change to a key, the key order or an
 * error sentence can fail here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "scan/twain/worker_protocol.h"

namespace zorvi::scan::twain {
namespace {

// Serves a fixed string in pieces of at most chunk_ bytes, moving at_ past what it gave. With the
// default of 5000, a 12000-byte string takes at least three reads, so a reader cannot count on
// getting a line whole. Once at_ reaches the end, n is 0, which stands for the end of the stream.
class StringSource final : public ByteSource {
  public:
    explicit StringSource(std::string bytes, std::size_t chunk = 5000)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into) override {
        const std::size_t n = std::min({into.size(), bytes_.size() - at_, chunk_});
        std::memcpy(into.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

TEST(WorkerProtocol, RequestsAreCompactAndReadBack) {
    EXPECT_EQ(encode_request(ListRequest{}), "{\"op\":\"list\"}\n");
    EXPECT_EQ(encode_request(CancelRequest{}).size(), 16u);
    // The name holds quotes and a backslash so that the expected line shows both escaped.
    const ScanSettings scan{"Desk \"A\" \\ 2", 300, ColorMode::BlackWhite, PaperSource::Duplex, 8268, 11693,
                            Alignment::Center};
    const auto line = encode_request(scan);
    EXPECT_EQ(
        line,
        "{\"op\":\"scan\",\"source_name\":\"Desk \\\"A\\\" \\\\ 2\",\"dpi\":300,\"color\":\"black_white\","
        "\"paper\":\"duplex\",\"width_mils\":8268,\"height_mils\":11693,\"alignment\":\"center\"}\n");
    EXPECT_EQ(std::get<ScanSettings>(*decode_request(line)), scan);
    // Each line breaks one rule: a fraction where an integer belongs, a negative dpi, an unknown
    // colour, a missing alignment, a repeated key, text after the object, an unknown op, and no
    // text at all.
    for (
        const char* bad :
        {R"({"op":"scan","source_name":"a","dpi":300.0,"color":"color","paper":"flatbed","width_mils":1,"height_mils":1,"alignment":"origin"})",
         R"({"op":"scan","source_name":"a","dpi":-1,"color":"color","paper":"flatbed","width_mils":1,"height_mils":1,"alignment":"origin"})",
         R"({"op":"scan","source_name":"a","dpi":1,"color":"colour","paper":"flatbed","width_mils":1,"height_mils":1,"alignment":"origin"})",
         R"({"op":"scan","source_name":"a","dpi":1,"color":"color","paper":"flatbed","width_mils":1,"height_mils":1})",
         R"({"op":"list","op":"list"})", R"({"op":"list"} x)", R"({"op":"stop"})", ""}) {
        EXPECT_FALSE(decode_request(bad)) << bad;
    }
    // Blanks between tokens, unknown keys and a carriage return before the newline are tolerated.
    EXPECT_TRUE(decode_request(" { \"extra\" : 1 , \"op\" : \"list\" } \r\n"));
}

TEST(WorkerProtocol, RepliesRoundTripAndUnknownOnesAreUnreadable) {
    // 300 and 300.5 have exact binary forms, so comparing the decoded resolutions for equality is
    // not upset by rounding.
    ImageInfo info{2480, 3508, 300, 300.5, 2, 24, 3, {8, 8, 8, 0, 0, 0, 0, 0}};
    const Reply replies[] = {Hello{1, 32, "twaindsm.dll"},
                             Source{"Desk", "Acme", "Flat"},
                             Heartbeat{},
                             PageStart{info},
                             PageStart{},
                             MemoryBuffer{10, 2, 12, 0, 4, 24},
                             NativeImage{99},
                             TransferCanceled{},
                             PageEnd{},
                             WorkerError{WorkerErrorKind::PaperProblem, "jam"},
                             Done{}};
    for (const auto& reply : replies) {
        const auto line = encode_reply(reply);
        const auto back = decode_reply(line);
        ASSERT_TRUE(back) << line << back.error();
        EXPECT_EQ(*back, reply) << line;
    }
    EXPECT_EQ(std::get<PageStart>(*decode_reply(R"({"msg":"page_start"})")).image, std::nullopt);
    // A whole resolution is written with its fraction, as 300.0, although decoding also takes 1
    // and 1e2.
    EXPECT_NE(encode_reply(PageStart{info}).find("\"x_resolution\":300.0,\"y_resolution\":300.5,"),
              std::string::npos);
    EXPECT_TRUE(decode_reply(R"({"msg":"done","later":[1,2]})"));
    const std::string image =
        R"("image":{"width":1,"height":1,"x_resolution":X,"y_resolution":1,"pixel_type":0,"bits_per_pixel":1,"samples_per_pixel":1,"bits_per_sample":B})";
    // Fills the two placeholders of the template. Its other letters are lower case, so find lands
    // on X and B themselves; keep capitals out of any key added to it.
    const auto page_start = [&](const std::string& x, const std::string& b) {
        std::string text = image;
        text.replace(text.find('X'), 1, x);
        text.replace(text.find('B'), 1, b);
        return "{\"msg\":\"page_start\"," + text + "}";
    };
    EXPECT_TRUE(decode_reply(page_start("1e2", "[1,0,0,0,0,0,0,0]")));
    EXPECT_FALSE(decode_reply(page_start("null", "[1,0,0,0,0,0,0,0]")));
    // bits_per_sample must hold exactly eight entries: seven here and nine below are both refused.
    EXPECT_FALSE(decode_reply(page_start("1", "[1,0,0,0,0,0,0]")));
    EXPECT_FALSE(decode_reply(page_start("1", "[1,0,0,0,0,0,0,0,0]")));
    EXPECT_FALSE(decode_reply(page_start("1", "[40000,0,0,0,0,0,0,0]")));
    // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number can hold, so the offset
    // is refused instead of wrapping to 0.
    for (
        const char* bad :
        {R"({"msg":"progress"})", R"({"msg":"error","kind":"jammed","detail":""})",
         R"({"msg":"memory_buffer","columns":1,"rows":1,"bytes_per_row":1,"x_offset":1,"y_offset":4294967296,"bytes":1})",
         "\n"}) {
        EXPECT_FALSE(decode_reply(bad)) << bad;
    }
    EXPECT_EQ(error_from_kind(WorkerErrorKind::DriverUnavailable, "TWAIN"), ScanError::unavailable("TWAIN"));
    EXPECT_EQ(error_from_kind(WorkerErrorKind::Busy, "ignored"), ScanError::busy());
}

TEST(WorkerProtocol, LinesAreLimitedAndPayloadsFollowTheirLine) {
    // The text before the filler has 19 characters and the text after it 2, hence the 21 taken
    // from the limit.
    const std::string longest = "{\"msg\":\"done\",\"x\":\"" + std::string(max_line_bytes - 21, 'a') + "\"}";
    ASSERT_EQ(longest.size(), max_line_bytes);
    {
        // The newline does not count towards the limit. The first line fits exactly; the blank
        // after the second puts it one byte over.
        StringSource source(longest + "\n" + longest + " \n");
        LineReader reader(source);
        EXPECT_TRUE(std::holds_alternative<LineReader::Line>(reader.read_line()));
        const auto second = reader.read_line();
        ASSERT_TRUE(std::holds_alternative<LineReader::Failure>(second));
        EXPECT_EQ(std::get<LineReader::Failure>(second).text, "message too long");
    }
    {
        // The five payload bytes follow the newline directly and the next line follows them with
        // no separator. One read may bring in all of it, so bytes beyond the first line must be
        // kept for read_payload.
        StringSource source("{\"msg\":\"native_image\",\"bytes\":5}\nABCDE{\"msg\":\"done\"}\n{\"msg\"");
        LineReader reader(source);
        const auto first = std::get<LineReader::Line>(reader.read_line());
        const auto reply = std::get<NativeImage>(*decode_reply(first.text));
        EXPECT_EQ(*reader.read_payload(reply.bytes, max_native_image_bytes),
                  (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'E'}));
        EXPECT_EQ(std::get<LineReader::Line>(reader.read_line()).text, "{\"msg\":\"done\"}\n");
        // Input that ends inside a line is a Failure, unlike input that ends between lines.
        EXPECT_EQ(std::get<LineReader::Failure>(reader.read_line()).text, "message cut short");
    }
    {
        StringSource source("AB");
        LineReader reader(source);
        EXPECT_EQ(*reader.read_payload(0, max_strip_bytes), std::vector<std::uint8_t>{});
        EXPECT_EQ(reader.read_payload(max_strip_bytes + 1, max_strip_bytes).error(),
                  "67108865 bytes is more than a message may carry");
        // The failed read uses up the two bytes there were. Had they stayed, the next read_line
        // would report a line cut short, not EndOfInput.
        EXPECT_EQ(reader.read_payload(3, max_strip_bytes).error(), "data cut short: the stream ended early");
        EXPECT_TRUE(std::holds_alternative<LineReader::EndOfInput>(reader.read_line()));
    }
}

}  // namespace
}  // namespace zorvi::scan::twain
