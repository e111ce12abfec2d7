#include "release/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace zorvi::release {
namespace {

constexpr std::int64_t march_1_2024 = 1'709'251'200;

struct ParseCase {
    std::string_view text;
    std::optional<std::int64_t> expected;
};

void expect_parses(std::initializer_list<ParseCase> cases) {
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parse_timestamp(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseTimestamp, ReadsDatesAndTimesInUtc) {
    expect_parses({
        {"2024-03-01", march_1_2024},
        {"2024-03-01T00:00:00Z", march_1_2024},
        {"2024-03-01t00:00:00z", march_1_2024},
        {"2024-03-01 00:00:00", march_1_2024},
        {" \t2024-03-01T00:00:00Z\u3000\n", march_1_2024},  // white space around the text is dropped
        {"2024-03-01T00:00:00.999Z", march_1_2024},         // the fraction never carries into the seconds
        {"2024-03-01T00:00:00.x:yZ", march_1_2024},         // whatever follows the full stop is ignored
        {"2024-03-01T10:30", march_1_2024 + 37'800},
        {"2024-3-1", march_1_2024},
        {"2024-02-30", march_1_2024},  // days beyond the month run into the next
        {"2024-03-01T23:59:60Z", march_1_2024 + 86'400},
        {"1970-01-01", 0},
        {"9999-12-31T23:59:59Z", 253'402'300'799},
    });
}

TEST(ParseTimestamp, AppliesOffsets) {
    expect_parses({
        {"2024-03-01T02:00:00+02:00", march_1_2024},
        {"2024-02-29T19:00:00-05:00", march_1_2024},
        {"2024-03-01T05:00:00+05", march_1_2024},
        {"2024-03-01T05:30:00+0530", march_1_2024},  // four digits without a colon are hhmm
        {"2024-02-29T14:30:00-0930", march_1_2024},
        {"2024-03-01T05:30:00+5:30", march_1_2024},
        {"2024-03-01T05:30:00+05:30:99", march_1_2024},  // pieces after the minutes are ignored
        {"2024-02-29T00:01:00-23:59", march_1_2024},
    });
}

TEST(ParseTimestamp, RejectsOtherShapes) {
    expect_parses({
        {"", std::nullopt},
        {"2024-03-01T10", std::nullopt},
        {"2024-03-01T10:30:", std::nullopt},
        {"2024-03-01T", std::nullopt},
        {"2024-03-01T10:30:00+05:", std::nullopt},
        {"2024-03-01T10:30:00+", std::nullopt},
        {"2024-03-01T10:30:00+24", std::nullopt},  // offsets are at most 23:59
        {"2024-03-01T10:30:00+2400", std::nullopt},
        {"2024-03-01T10:30:00+0560", std::nullopt},
        {"2024-03-01T10:30:00+05:60", std::nullopt},
        {"2024-03-01T10:30:00+530", std::nullopt},  // three digits are hours
        {"2024-03-01T10:30:00+05305", std::nullopt},
        {"2024-03-01T-05:00", std::nullopt},
        {"2024-03-01T10:30:00+01:00Z", std::nullopt},
        {"2024-03-01 10:30:00 +01:00", std::nullopt},
        {"24-03-01", std::nullopt},
        {"+2024-03-01", std::nullopt},
        {"20240-03-01", std::nullopt},
        {"2024-3-1x", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-01", std::nullopt},
        {"2024-03-00", std::nullopt},
        {"2024-03-32", std::nullopt},
        {"2024-03", std::nullopt},
        {"2024-03-01-05", std::nullopt},
        {"2024--03-01", std::nullopt},
        {"2024-03-4294967297", std::nullopt},  // beyond 32 bits
        {"2024-03-01T24:00:00Z", std::nullopt},
        {"2024-03-01T23:60Z", std::nullopt},
        {"2024-03-01T23:59:61Z", std::nullopt},
        {"2024-03-01T10:30:00:00Z", std::nullopt},
        {"2024-03-01T10:+3:00Z", std::nullopt},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-03-01", std::nullopt},  // full-width digits
        {"1969-12-31T23:59:59Z", std::nullopt},                                    // before 1970
        {"1970-01-01T00:30:00+01:00", std::nullopt},
    });
}

TEST(FormatTimestamp, WritesUtcWithPaddedFields) {
    const struct {
        std::uint64_t seconds;
        std::string_view text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'709'251'200, "2024-03-01T00:00:00Z"},
        {1'709'337'599, "2024-03-01T23:59:59Z"},
        {951'782'400, "2000-02-29T00:00:00Z"},
        {253'402'300'799, "9999-12-31T23:59:59Z"},
        {253'402'300'800, "10000-01-01T00:00:00Z"},
        {std::numeric_limits<std::uint64_t>::max(), "584554051223-11-09T07:00:15Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_timestamp(c.seconds), c.text);
    }
}

TEST(FormatTimestamp, ParsesBackToTheSameSeconds) {
    for (std::uint64_t seconds = 0; seconds < 253'402'300'800; seconds += 7'777'777'777) {
        EXPECT_EQ(parse_timestamp(format_timestamp(seconds)), static_cast<std::int64_t>(seconds)) << seconds;
    }
}

}  // namespace
}  // namespace zorvi::release
