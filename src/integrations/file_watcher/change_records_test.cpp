/*
 * Tests the record parser with buffers built by hand, and the completion rules with a table of
 * cases. add_record() lays records out as the parser expects them, and the tests then overwrite
 * single bytes to damage them.
 */
#include "integrations/file_watcher/change_records.h"

#include <gtest/gtest.h>

namespace zorvi::file_watcher {
namespace {

// Appends one record; `last` leaves its next-entry offset 0.
void add_record(std::vector<std::uint8_t>& buffer, std::uint32_t action, std::u16string_view name,
                bool last) {
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            buffer.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t size = 12 + static_cast<std::uint32_t>(name.size() * 2);
    // Rounds up to a multiple of four: "a.pdf" takes 12 + 10 = 22 bytes and is padded to 24. The
    // next-entry offset includes the padding, but the name length does not.
    const std::uint32_t padded = (size + 3) / 4 * 4;
    put32(last ? 0 : padded);
    put32(action);
    put32(static_cast<std::uint32_t>(name.size() * 2));
    for (const char16_t c : name) {
        buffer.push_back(static_cast<std::uint8_t>(c));
        buffer.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    buffer.resize(buffer.size() + (padded - size), 0);
}

TEST(ChangeRecords, EachRecordGivesOneEventBelowTheFolder) {
    std::vector<std::uint8_t> buffer;
    add_record(buffer, 1, u"a.pdf", false);
    add_record(buffer, 3, u"Sub\\\u00e9.txt", false);
    // An action without a kind gives no event, yet its offset must still lead on to "old".
    add_record(buffer, 9, u"ignored", false);
    add_record(buffer, 4, u"old", false);
    add_record(buffer, 5, u"new", false);
    add_record(buffer, 2, u"gone", true);
    using K = WatchEvent::Kind;
    const std::vector<std::pair<K, std::string>> expected = {
        {K::added, "C:\\Docs\\a.pdf"},      {K::modified, "C:\\Docs\\Sub\\\xC3\xA9.txt"},
        {K::renamed_from, "C:\\Docs\\old"}, {K::renamed_to, "C:\\Docs\\new"},
        {K::removed, "C:\\Docs\\gone"},
    };
    std::vector<std::pair<K, std::string>> got;
    for (const auto& event : parse_change_records(buffer, "C:\\Docs"))
        got.emplace_back(event.kind, event.text);
    EXPECT_EQ(got, expected);
    // A folder that ends in a backslash is joined without doubling it.
    EXPECT_EQ(parse_change_records(buffer, "C:\\").front().text, "C:\\a.pdf");
}

TEST(ChangeRecords, ARecordPastTheBufferEndsTheReading) {
    std::vector<std::uint8_t> buffer;
    add_record(buffer, 1, u"first", false);
    add_record(buffer, 1, u"second", true);
    // "second" makes a record of 12 + 12 = 24 bytes with the length at offset 8, which is 16 bytes
    // from the end.
    buffer[buffer.size() - 16] = 0xFF;  // the second record's name length now runs past the end
    EXPECT_EQ(parse_change_records(buffer, "C:\\D").size(), 1u);
    std::vector<std::uint8_t> looping;
    add_record(looping, 1, u"x", true);
    // The record itself is whole, so its event is kept; only the step to the next one is refused.
    looping[0] = 200;  // a next offset beyond the buffer
    EXPECT_EQ(parse_change_records(looping, "C:\\D").size(), 1u);
    // Five bytes cannot hold the 12-byte head, so nothing is read.
    EXPECT_TRUE(parse_change_records(std::span<const std::uint8_t>(buffer.data(), 5), "C:\\D").empty());
}

TEST(ChangeRecords, CompletionsReadAgainReportOrEnd) {
    struct Case {
        std::uint32_t status;
        std::size_t bytes;
        bool exists;
        bool read_again;
        std::size_t parse;
        bool error;
    };
    // The two access-denied rows differ only in whether the folder exists, which decides between
    // reading again and ending with an error. Status 64 stands for any status without a rule of
    // its own.
    const Case cases[] = {
        {read_succeeded, 100, true, true, 100, false},
        {read_succeeded, 0, true, true, 0, true},
        {read_overflowed, 0, true, true, 0, true},
        {read_aborted, 0, true, false, 0, false},
        {read_access_denied, 0, true, true, 0, false},
        {read_access_denied, 0, false, false, 0, true},
        {64, 0, true, false, 0, true},
    };
    for (const auto& c : cases) {
        const auto step = completion_step(c.status, c.bytes, c.exists);
        EXPECT_EQ(step.read_again, c.read_again) << c.status;
        EXPECT_EQ(step.parse_bytes, c.parse) << c.status;
        EXPECT_EQ(step.error.has_value(), c.error) << c.status;
    }
    EXPECT_EQ(completion_step(read_overflowed, 0, true).error, "change buffer overflowed");
}

}  // namespace
}  // namespace zorvi::file_watcher
