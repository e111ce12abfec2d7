#include "js/date_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::js {
namespace {

using namespace std::literals;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compares time values, NaN equal to NaN, and tells the text in a readable form on failure.
void expect_time_value(std::u16string_view text, double expected, const std::string& shown) {
    const double actual = js_date_parse(text);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << shown << " gave " << std::fixed << actual;
    } else {
        EXPECT_EQ(actual, expected) << shown << std::fixed << " gave " << actual << ", expected " << expected;
    }
}

std::string shown(std::u16string_view text) {
    std::string out = "\"";
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit <= 0x7e) {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out + "\"";
}

struct Example {
    std::u16string_view text;
    double expected;
};

TEST(JsDateParse, ReadsTheDateTimeStringFormat) {
    const Example examples[] = {
        {u"2020-01-15", 1579046400000},        // a date alone is UTC midnight
        {u"2020-06-01T10:00", 1591002000000},  // a date and time without zone is UK local
        {u"2020-06-01T10:00Z", 1591005600000},
        {u"2020-06-01T10:00+0200", 1590998400000},
        {u"2020-06-01T10:00+02:00", 1590998400000},
        {u"2020-01-01T24:00", 1577923200000},  // the midnight that ends the day
        {u"2020-01-01T24:01", nan},
        {u"2020-01-01T00:00:00.5Z", 1577836800500},
        {u"2020-01-01T00:00:00.123456Z", 1577836800123},
        {u"2020-01-01T00:00:00.1234567891Z", 1577836800123},  // only nine digits count
        {u"2021-03-28T01:30", 1616895000000},  // the hour skipped in spring keeps the winter offset
        {u"2021-10-31T01:30", 1635640200000},  // the hour repeated in autumn is the earlier one
        {u"+275760-09-13T00:00:00Z", 8.64e15},
        {u"+275760-09-13T00:00:00.001Z", nan},
        {u"-000000-01-01T00:00:00Z", nan},
        {u"-271821-04-20T00:00:00Z", -8.64e15},
        {u"0049-01-01", -60620832000000},  // no two-digit year rule in this form
        {u"2020-01-15T10", nan},           // after the separator nothing falls back
        {u"2020-06-01T10:00+2400", nan},
        {u"2020-06-01T10:00+05:60", nan},
        {u"2020-06-01T10:00Z ", nan},
        {u"2020-01-15\0garbage"sv, 1579046400000},  // a zero unit ends the text
    };
    for (const Example& e : examples) {
        expect_time_value(e.text, e.expected, shown(e.text));
    }
}

TEST(JsDateParse, ReadsTheOlderForms) {
    const Example examples[] = {
        {u"2020-01-15 10:30", 1579084200000},  // the date-time form gives way at the blank, in local time
        {u"2020-1-5", 1578182400000},
        {u"Tue, 15 Nov 1994 08:12:31 GMT", 784887151000},
        {u"Tue, 15 Nov 1994 08:12:31 GMT-0800", 784915951000},
        {u"Tue, 15 Nov 1994 08:12:31 -08:00", 784915951000},
        {u"Jan 5 2020 10:00 EST", 1578236400000},
        {u"5/7/1990", 642034800000},  // month first, BST midnight
        {u"1/2", 978393600000},       // the year defaults to 1, read as 2001
        {u"Jan 5", 978652800000},
        {u"Jan 2020", 1577836800000},
        {u"32/1/2020", nan},
        {u"1/2/49", 2493158400000},
        {u"1/2/50", -631065600000},
        {u"(comment) Jan 5 2020", 1578182400000},
        {u"Jan 5 2020 10:30 pm", 1578263400000},
        {u"1/1/2020 12:00 am", 1577836800000},
        {u"1/1/2020 12:00 pm", 1577880000000},
        {u"1/1/2020 13:00 pm", nan},
        {u"1/1/2020 10:30am", nan},
        {u"1/1/2020 10 pm", nan},
        {u"Tue Jan 5 2020", 1578182400000},
        {u"Jan 5 2020 Tue", nan},  // a word after a number
        {u"Sept 5 2020", 1599260400000},
        {u"5 Decembre 2020", 1607126400000},
        {u"1/1/1970 00:00:00 GMT+298262:", nan},  // an offset of 2^30 seconds or more
        {u"Jan\u00a05\u30002020", 1578182400000},
        {u"", nan},
        {u"hello world", nan},
        {u"January", nan},
    };
    for (const Example& e : examples) {
        expect_time_value(e.text, e.expected, shown(e.text));
    }
}

TEST(JsDateParse, ReadsUkLocalTimeAcrossTheTable) {
    const Example examples[] = {
        {u"1847-11-30T23:58:44", -3852662400000 + 75000 - 76000},  // local mean time, −0:01:15
        {u"1944-06-06T12:00", -806940000000},                      // double summer time
        {u"1970-01-01T00:00", -3600000},                           // standard time in summer all year
        {u"2250-07-01T12:00", 8851636800000},                      // after the table: no summer time
    };
    for (const Example& e : examples) {
        expect_time_value(e.text, e.expected, shown(e.text));
    }
}

// Whatever the text, the result is NaN or a whole time value within the range; run under the sanitizers
// this also shows that no text makes the reader step outside it.
TEST(JsDateParse, GivesATimeValueOrNaNForAnyText) {
    const std::u16string_view pieces[] = {
        u"2020", u"12",     u"5",      u"31",     u"0800", u"000000", u"275760", u"1234567890123",
        u":",    u"-",      u"+",      u".",      u")",    u"(",      u"(x",     u" ",
        u" ",    u"/",      u"T",      u"Z",      u"pm",   u"Jan",    u"GMT",    u"PST",
        u"x",    u"\u00a0", u"\u2028", u"\xd800", u"\0"sv};
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1'103'515'245 + 12'345;
        return state >> 16;
    };
    int dates = 0;
    for (int i = 0; i < 20'000; ++i) {
        std::u16string text;
        for (std::uint32_t count = next() % 10; count > 0; --count) {
            text += pieces[next() % std::size(pieces)];
        }
        const double t = js_date_parse(text);
        if (!std::isnan(t)) {
            ++dates;
            EXPECT_EQ(t, std::trunc(t)) << shown(text);
            EXPECT_LE(std::abs(t), 8.64e15) << shown(text);
        }
    }
    EXPECT_GT(dates, 1000);  // often enough to reach the composing of dates
}

TEST(ScanDateToken, TellsTheKindsOfToken) {
    const std::u16string_view text = u"0012345678901:Sept utcx\u00a0(a(b)c)_\u00e9x!";
    std::size_t at = 0;

    DateToken t = scan_date_token(text, at);
    EXPECT_TRUE(t.is_number());
    EXPECT_EQ(t.length, 13u);
    EXPECT_EQ(t.value, 123456789);  // nine digits after the leading zeros
    EXPECT_TRUE(scan_date_token(text, at).is_symbol(u':'));
    t = scan_date_token(text, at);
    EXPECT_TRUE(t.is_keyword(DateKeyword::month_name));
    EXPECT_EQ(t.value, 9);
    EXPECT_EQ(t.length, 4u);
    EXPECT_TRUE(scan_date_token(text, at).is_white_space());
    t = scan_date_token(text, at);
    EXPECT_TRUE(t.is_keyword(DateKeyword::none));  // a zone name runs only three letters
    EXPECT_TRUE(scan_date_token(text, at).is_white_space());
    t = scan_date_token(text, at);
    EXPECT_EQ(t.kind, DateToken::Kind::stray);  // the whole comment
    t = scan_date_token(text, at);
    EXPECT_TRUE(t.is_keyword(DateKeyword::none));
    EXPECT_EQ(t.length, 3u);  // "_", "é" and "x" are one word
    EXPECT_EQ(scan_date_token(text, at).kind, DateToken::Kind::stray);
    EXPECT_TRUE(scan_date_token(text, at).is_end());
    EXPECT_EQ(at, text.size());
    EXPECT_TRUE(scan_date_token(text, at).is_end());
}

TEST(ScanDateToken, StopsAtAZeroUnit) {
    const std::u16string_view text{u"(a\0b)", 5};
    std::size_t at = 0;
    EXPECT_EQ(scan_date_token(text, at).kind, DateToken::Kind::stray);
    EXPECT_EQ(at, 2u);
    EXPECT_TRUE(scan_date_token(text, at).is_end());
    EXPECT_EQ(at, 2u);
}

TEST(ReadMilliseconds, ScalesTheFractionDigits) {
    const struct {
        std::u16string_view digits;
        std::int32_t ms;
    } cases[] = {{u"5", 500},         {u"05", 50},      {u"123", 123},       {u"1234", 123},
                 {u"0001", 0},        {u"999999", 999}, {u"123456789", 123}, {u"1234567891234", 123},
                 {u"000000000123", 0}};
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(read_milliseconds(scan_date_token(c.digits, at)), c.ms) << shown(c.digits);
    }
}

// The reference table: texts and what Node's Date.parse gives for them with TZ=Europe/London, made by
// scripts/generate-date-parse-reference.mjs. The exceptions list the rows where this reader means to differ,
// each with the value it gives and the reason.
struct TableRow {
    std::u16string text;
    double value;
    std::string reason;
};

std::u16string unescape(std::string_view field) {
    std::u16string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field.substr(i, 2) == "\\u" && i + 6 <= field.size()) {
            out += static_cast<char16_t>(std::stoul(std::string(field.substr(i + 2, 4)), nullptr, 16));
            i += 5;
        } else if (field.substr(i, 2) == "\\\\") {
            out += u'\\';
            ++i;
        } else {
            out += static_cast<char16_t>(static_cast<unsigned char>(field[i]));
        }
    }
    return out;
}

std::vector<TableRow> load_table(const std::string& name) {
    const char* root = std::getenv("ZORVI_TEST_DATA");
    std::ifstream in(std::string(root ? root : "tests/data") + "/js/" + name);
    std::vector<TableRow> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "malformed row in " << name << ": " << line;
            continue;
        }
        const std::size_t second_tab = line.find('\t', tab + 1);
        const std::string value = line.substr(tab + 1, second_tab - tab - 1);
        rows.push_back({unescape(std::string_view(line).substr(0, tab)),
                        value == "NaN" ? nan : std::stod(value),
                        second_tab == std::string::npos ? "" : line.substr(second_tab + 1)});
    }
    return rows;
}

bool same_value(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(JsDateParse, AgreesWithNodeOutsideTheListedExceptions) {
    const std::vector<TableRow> reference = load_table("date_parse_reference.tsv");
    const std::vector<TableRow> exception_rows = load_table("date_parse_exceptions.tsv");
    ASSERT_GT(reference.size(), 3000u);
    std::map<std::u16string, const TableRow*> exceptions;
    for (const TableRow& row : exception_rows) {
        exceptions.emplace(row.text, &row);
    }

    std::size_t agreeing = 0;
    std::size_t excepted = 0;
    for (const TableRow& row : reference) {
        const double ours = js_date_parse(row.text);
        const auto exception = exceptions.find(row.text);
        if (exception == exceptions.end()) {
            EXPECT_TRUE(same_value(ours, row.value))
                << shown(row.text) << std::fixed << " gave " << ours << ", Node " << row.value;
            agreeing += same_value(ours, row.value) ? 1 : 0;
            continue;
        }
        const TableRow& listed = *exception->second;
        EXPECT_TRUE(same_value(ours, listed.value))
            << shown(row.text) << std::fixed << " gave " << ours << ", listed " << listed.value;
        EXPECT_FALSE(same_value(listed.value, row.value))
            << shown(row.text) << " is listed but agrees with Node";
        EXPECT_FALSE(listed.reason.empty()) << shown(row.text) << " is listed without a reason";
        ++excepted;
        exceptions.erase(exception);
    }
    for (const auto& [text, row] : exceptions) {
        ADD_FAILURE() << shown(text) << " is listed as an exception but is not in the reference table";
    }
    std::cout << "agreement with Node: " << agreeing << " of " << reference.size() << " rows, " << excepted
              << " listed exceptions\n";
}

}  // namespace
}  // namespace zorvi::js
