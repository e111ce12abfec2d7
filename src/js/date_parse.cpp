/*
 * Turns a date text into a time value in three stages: units become tokens, tokens become loose
 * day, time and zone numbers, and those numbers are composed into milliseconds. The two readers
 * share one token source, so whatever one takes is gone for the other. The strict reader runs
 * first; where the text leaves its form, it hands over the token it stopped at and the day numbers
 * found so far, and the older-form reader goes on from there without rescanning. Most range checks
 * wait for the composing stage, because the role of a day number is known only after the whole
 * text is read.
 */
#include "js/date_parse.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>

#include "js/text.h"
#include "js/time_value.h"
#include "js/uk_time.h"

namespace zorvi::js {
namespace {

constexpr double not_a_date = std::numeric_limits<double>::quiet_NaN();

// The zero padding makes short words match exactly: "ut" scans to u, t, 0, which differs from the
// row for "utc".
struct KeywordRow {
    std::array<char16_t, 3> prefix;  // lower case, padded with zero units
    DateKeyword type;
    std::int32_t value;
};

// Zone values are offsets from UTC in whole hours. Order matters: the first matching row wins.
constexpr std::array<KeywordRow, 27> date_keyword_table = {{
    {{u'j', u'a', u'n'}, DateKeyword::month_name, 1},  {{u'f', u'e', u'b'}, DateKeyword::month_name, 2},
    {{u'm', u'a', u'r'}, DateKeyword::month_name, 3},  {{u'a', u'p', u'r'}, DateKeyword::month_name, 4},
    {{u'm', u'a', u'y'}, DateKeyword::month_name, 5},  {{u'j', u'u', u'n'}, DateKeyword::month_name, 6},
    {{u'j', u'u', u'l'}, DateKeyword::month_name, 7},  {{u'a', u'u', u'g'}, DateKeyword::month_name, 8},
    {{u's', u'e', u'p'}, DateKeyword::month_name, 9},  {{u'o', u'c', u't'}, DateKeyword::month_name, 10},
    {{u'n', u'o', u'v'}, DateKeyword::month_name, 11}, {{u'd', u'e', u'c'}, DateKeyword::month_name, 12},
    {{u'a', u'm', 0}, DateKeyword::am_pm, 0},          {{u'p', u'm', 0}, DateKeyword::am_pm, 12},
    {{u'u', u't', 0}, DateKeyword::zone_name, 0},      {{u'u', u't', u'c'}, DateKeyword::zone_name, 0},
    {{u'z', 0, 0}, DateKeyword::zone_name, 0},         {{u'g', u'm', u't'}, DateKeyword::zone_name, 0},
    {{u'c', u'd', u't'}, DateKeyword::zone_name, -5},  {{u'c', u's', u't'}, DateKeyword::zone_name, -6},
    {{u'e', u'd', u't'}, DateKeyword::zone_name, -4},  {{u'e', u's', u't'}, DateKeyword::zone_name, -5},
    {{u'm', u'd', u't'}, DateKeyword::zone_name, -6},  {{u'm', u's', u't'}, DateKeyword::zone_name, -7},
    {{u'p', u'd', u't'}, DateKeyword::zone_name, -7},  {{u'p', u's', u't'}, DateKeyword::zone_name, -8},
    {{u't', 0, 0}, DateKeyword::time_separator, 0},
}};

// Digits past the first nine significant ones are read but do not change a number's value.
constexpr std::size_t significant_digits = 9;

constexpr bool is_ascii_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// A comma or "/" is not a symbol. It scans as a stray token, which the older-form loop passes
// over, so "5/7/1990" is simply three day numbers.
constexpr bool is_symbol_unit(char16_t c) {
    return c == u':' || c == u'-' || c == u'+' || c == u'.' || c == u')';
}

// Units from 'A' up that are not white space: the letters, and also "_", "[", "~" and every non-ASCII unit.
bool is_word_unit(char16_t c) {
    // Blanks such as U+00A0 and U+3000 lie above 'A' and would join the words beside them without
    // this test.
    return c >= u'A' && !is_whitespace(c);
}

// The value stops at nine significant digits, so it is at most 999,999,999 and fits 32 bits, while
// the length counts every digit read.
DateToken scan_number(std::u16string_view units, std::size_t& position) {
    DateToken token{.kind = DateToken::Kind::number};
    std::size_t significant = 0;
    for (; position < units.size() && is_ascii_digit(units[position]); ++position, ++token.length) {
        const std::int32_t digit = units[position] - u'0';
        // Leading zeros do not use up the nine digits, but they still count in the length, which
        // the fixed-width checks and the fraction scaling depend on.
        if ((token.value != 0 || digit != 0) && significant < significant_digits) {
            token.value = token.value * 10 + digit;
            ++significant;
        }
    }
    return token;
}

DateToken scan_word(std::u16string_view units, std::size_t& position) {
    std::array<char16_t, 3> prefix{};
    std::size_t length = 0;
    for (; position < units.size() && is_word_unit(units[position]); ++position, ++length) {
        if (length < prefix.size()) {
            // Setting this bit turns ASCII capitals into lower case, the form the table is written
            // in.
            prefix[length] = static_cast<char16_t>(units[position] | 0x20);
        }
    }
    // A word without a matching row keeps the keyword none and the value 0; it is still a keyword
    // token, and the reader decides whether it may stand there.
    DateToken token{.kind = DateToken::Kind::keyword, .length = length};
    for (const KeywordRow& row : date_keyword_table) {
        // Only month names may run past three units: "Sept" and "Decembre" are months, but "utcx"
        // is not a zone.
        if (row.prefix == prefix && (length <= prefix.size() || row.type == DateKeyword::month_name)) {
            token.keyword = row.type;
            token.value = row.value;
            break;
        }
    }
    return token;
}

// Skips a parenthesised comment with nested parentheses, up to its closing unit, the end or a unit 0.
void skip_comment(std::u16string_view units, std::size_t& position) {
    // The caller stands on "(", so the first pass raises the depth to 1 before the condition is
    // tested. A unit 0 is left unread, so the next scan reports the end of input.
    int depth = 0;
    do {
        if (units[position] == u'(') {
            ++depth;
        } else if (units[position] == u')') {
            --depth;
        }
        ++position;
    } while (depth > 0 && position < units.size() && units[position] != 0);
}

// The tokens of a text with one token of look-ahead.
class DateTokens {
  public:
    // The first token is scanned at once, so peek() is valid from the start and position_ stays
    // one token ahead of what was taken.
    explicit DateTokens(std::u16string_view units) : units_(units) {
        next_ = scan_date_token(units_, position_);
    }

    // The reference is to the look-ahead slot, which the next take() overwrites; copy the token to
    // keep it longer.
    [[nodiscard]] const DateToken& peek() const { return next_; }

    // Taking at the end is harmless: the scan does not move there and gives the end of input
    // again.
    DateToken take() {
        DateToken token = next_;
        next_ = scan_date_token(units_, position_);
        return token;
    }

    // Consumes only on a match, so after false the caller can try another reading of the same
    // token.
    bool skip_symbol(char16_t symbol) {
        if (!next_.is_symbol(symbol)) {
            return false;
        }
        take();
        return true;
    }

  private:
    // A view only: the text must outlive this object.
    std::u16string_view units_;
    std::size_t position_ = 0;
    DateToken next_;
};

constexpr bool is_day(std::int64_t n) {
    return n >= 1 && n <= 31;
}

// The numbers stand in the order they were read; compose_day gives them their roles. A fourth
// number makes add() fail, which refuses the text.
struct DayParts {
    std::array<std::int64_t, 3> numbers{};
    std::size_t count = 0;
    std::optional<std::int32_t> named_month;
    bool iso = false;

    bool add(std::int64_t n) {
        if (count == numbers.size()) {
            return false;
        }
        numbers[count++] = n;
        return true;
    }
};

struct TimeParts {
    std::array<std::int64_t, 4> numbers{};  // hour, minute, second, millisecond
    std::size_t count = 0;
    // 0 for am and 12 for pm; empty means the 24-hour clock.
    std::optional<std::int32_t> hour_offset;

    [[nodiscard]] bool empty() const { return count == 0; }

    // Whether n fits as the part that comes next after the hour.
    [[nodiscard]] bool expects(std::int64_t n) const {
        // With no hour yet this is false, so a bare number never starts a time; a ":" after it
        // does. It is also false once all four parts are set.
        return ((count == 1 || count == 2) && n <= 59) || (count == 3 && n <= 999);
    }

    bool add(std::int64_t n) {
        if (count == numbers.size()) {
            return false;
        }
        numbers[count++] = n;
        return true;
    }

    // Adds n as the last part given; the parts after it are 0.
    bool add_final(std::int64_t n) {
        if (!add(n)) {
            return false;
        }
        // Filling up to four closes the time: after "10:30" the parts are 10, 30, 0, 0, and the
        // 2020 in "Jan 5 10:30 2020" goes to the day numbers.
        while (count < numbers.size()) {
            numbers[count++] = 0;
        }
        return true;
    }
};

struct ZoneParts {
    std::optional<std::int32_t> sign;
    std::optional<std::int64_t> hour;
    std::optional<std::int64_t> minute;

    [[nodiscard]] bool empty() const { return !hour; }
    // An empty optional does not equal 0, so a zone that was never given is not UTC here.
    [[nodiscard]] bool is_utc() const { return hour == 0 && minute == 0; }
    // True only between the hour and the minute of an offset such as "+05:30", when
    // read_legacy_offset has left the minute empty.
    [[nodiscard]] bool expects_minute(std::int64_t n) const { return hour && !minute && n <= 59; }

    // Sign and size are kept apart: -5 becomes sign -1 and hour 5. Setting the minute to 0 marks
    // the zone as complete, so a later number is not taken for its minutes.
    void set_hours(std::int32_t hours) {
        sign = hours < 0 ? -1 : 1;
        hour = std::abs(hours);
        minute = 0;
    }
};

struct DateParts {
    DayParts day;
    TimeParts time;
    ZoneParts zone;
};

// The length counts as well as the value: "01" passes and "1" does not.
bool is_two_digits_within(const DateToken& token, std::int32_t low, std::int32_t high) {
    return token.is_number_of_length(2) && token.value >= low && token.value <= high;
}

// 'T' hh ':' mm [':' ss ['.' digits]], with 24:00 allowed as the end of the day.
bool read_iso_time(DateTokens& in, TimeParts& time) {
    if (!is_two_digits_within(in.peek(), 0, 24)) {
        return false;
    }
    const bool end_of_day = in.peek().value == 24;
    // The result of add() can be ignored here: the time starts empty and this function adds at
    // most its four parts.
    time.add(in.take().value);
    // Looks at the current token on each call, so every part after hour 24 must be 0: 24:00:00
    // passes, 24:01 fails.
    const auto zero_unless_end_of_day = [&] { return !end_of_day || in.peek().value == 0; };
    if (!in.skip_symbol(u':') || !is_two_digits_within(in.peek(), 0, 59) || !zero_unless_end_of_day()) {
        return false;
    }
    time.add(in.take().value);
    if (!in.skip_symbol(u':')) {
        return true;
    }
    if (!is_two_digits_within(in.peek(), 0, 59) || !zero_unless_end_of_day()) {
        return false;
    }
    time.add(in.take().value);
    if (!in.skip_symbol(u'.')) {
        return true;
    }
    if (!in.peek().is_number() || !zero_unless_end_of_day()) {
        return false;
    }
    time.add(read_milliseconds(in.take()));
    return true;
}

// Nothing, 'Z', or a sign with hhmm or hh ':' mm.
bool read_iso_zone(DateTokens& in, ZoneParts& zone) {
    if (in.peek().is_keyword_z()) {
        in.take();
        zone.set_hours(0);
        return true;
    }
    // The zone stays empty, which later means local time. A leftover token such as "GMT" is caught
    // by the caller's test for the end.
    if (!in.peek().is_sign()) {
        return true;
    }
    zone.sign = in.take().is_symbol(u'-') ? -1 : 1;
    // "+0530" has the value 530, which splits into hour 5 and minute 30. Two digits need ":" and
    // minutes after them, so "+05" alone fails.
    if (in.peek().is_number_of_length(4)) {
        const std::int32_t hhmm = in.take().value;
        zone.hour = hhmm / 100;
        zone.minute = hhmm % 100;
        return *zone.hour <= 23 && *zone.minute <= 59;
    }
    if (!is_two_digits_within(in.peek(), 0, 23)) {
        return false;
    }
    zone.hour = in.take().value;
    if (!in.skip_symbol(u':') || !is_two_digits_within(in.peek(), 0, 59)) {
        return false;
    }
    zone.minute = in.take().value;
    return true;
}

// Reads the ECMAScript date-time string format. Gives the end of input when the whole text was read that
// way, invalid when the text went wrong after the time separator, and otherwise the token (already taken)
// at which the older forms take over, with the day numbers read so far kept.
DateToken read_iso(DateTokens& in, DateParts& parts) {
    if (in.peek().is_sign()) {
        const DateToken sign = in.take();
        // A signed year needs exactly six digits. Otherwise the sign is handed over and the number
        // after it is still unread.
        if (!in.peek().is_number_of_length(6)) {
            return sign;
        }
        const std::int32_t year = in.take().value;
        const bool negative = sign.is_symbol(u'-');
        if (negative && year == 0) {
            return sign;
        }
        parts.day.add(negative ? -year : year);
    } else if (in.peek().is_number_of_length(4)) {
        parts.day.add(in.take().value);
    } else {
        // No number has been stored, so the older forms start from the first token.
        return in.take();
    }
    if (in.skip_symbol(u'-')) {
        if (!is_two_digits_within(in.peek(), 1, 12)) {
            // For "2020-1-5" this hands over the 1 with 2020 kept. The "-" is already consumed;
            // the older reader would refuse it as a sign after a number.
            return in.take();
        }
        parts.day.add(in.take().value);
        if (in.skip_symbol(u'-')) {
            if (!is_two_digits_within(in.peek(), 1, 31)) {
                return in.take();
            }
            parts.day.add(in.take().value);
        }
    }
    if (in.peek().is_keyword(DateKeyword::time_separator)) {
        in.take();
        // The order matters, since each call consumes input for the next. A failure here is final:
        // tokens are gone and the older forms are not tried.
        if (!read_iso_time(in, parts.time) || !read_iso_zone(in, parts.zone) || !in.peek().is_end()) {
            return DateToken{.kind = DateToken::Kind::invalid};
        }
    } else if (!in.peek().is_end()) {
        // For "2020-01-15 10:30" this is the blank; 2020, 1 and 15 are kept and the older reader
        // adds the time.
        return in.take();
    }
    // A date alone is UTC midnight; a date with a time and no zone is local time.
    if (parts.zone.empty() && parts.time.empty()) {
        parts.zone.set_hours(0);
    }
    // Set only when the whole text fitted, which turns off the two-digit year rule: "0049-01-01"
    // is year 49, but "0049-01-01 10:00" is read as 2049.
    parts.day.iso = true;
    return DateToken{.kind = DateToken::Kind::end_of_input};
}

// Decides what a number is from the symbol after it and from what is still open, in this order:
// time part before ":", part with a fraction, offset minute, last time part, day number.
bool read_legacy_number(std::int32_t n, DateTokens& in, DateParts& parts) {
    TimeParts& time = parts.time;
    if (in.skip_symbol(u':')) {
        // A double colon leaves out the minute: "10::30" is 10:00:30.
        if (in.skip_symbol(u':')) {
            if (!time.empty()) {
                return false;
            }
            time.add(n);
            time.add(0);
            return true;
        }
        // No range check here; compose_time refuses values such as minute 75.
        if (!time.add(n)) {
            return false;
        }
        in.skip_symbol(u'.');
        return true;
    }
    // The dot is consumed even when no time part is expected, so "5.7.1990" falls through to the
    // day numbers.
    if (in.skip_symbol(u'.') && time.expects(n)) {
        time.add(n);
        if (!in.peek().is_number()) {
            return false;
        }
        return time.add_final(read_milliseconds(in.take()));
    }
    // Tested before the time, so the 30 in "+05:30" goes to the offset.
    if (parts.zone.expects_minute(n)) {
        parts.zone.minute = n;
        return true;
    }
    if (time.expects(n)) {
        time.add_final(n);
        // A complete time must stand apart: "10:30am" is not a time, "10:30 am" is.
        const DateToken& next = in.peek();
        return next.is_end() || next.is_white_space() || next.is_keyword_z() || next.is_sign();
    }
    if (!parts.day.add(n)) {
        return false;
    }
    // A "-" between day numbers is a separator. Left in place, it would be read as a sign and the
    // text refused or given an offset.
    in.skip_symbol(u'-');
    return true;
}

bool read_legacy_keyword(const DateToken& word, bool number_read, DateTokens& in, DateParts& parts) {
    // Without a time before it, am or pm falls through to the last branch and is refused after a
    // number, as in "1/1/2020 10 pm".
    if (word.keyword == DateKeyword::am_pm && !parts.time.empty()) {
        parts.time.hour_offset = word.value;
    } else if (word.keyword == DateKeyword::month_name) {
        parts.day.named_month = word.value;
        in.skip_symbol(u'-');
    } else if (word.keyword == DateKeyword::zone_name && number_read) {
        parts.zone.set_hours(word.value);
    } else if (number_read || in.peek().is_number()) {
        // Other words may only come before the date, and apart from its first number.
        return false;
    }
    return true;
}

// An offset such as "+8", "-0800", "+0530" or, with the minutes in a later number, "+05:30".
bool read_legacy_offset(const DateToken& sign, DateTokens& in, ZoneParts& zone) {
    // Replaces the sign set by a zone name, so "GMT-0800" is eight hours behind UTC.
    zone.sign = sign.is_symbol(u'-') ? -1 : 1;
    std::int64_t value = 0;
    std::size_t digits = 0;
    if (in.peek().is_number()) {
        const DateToken number = in.take();
        value = number.value;
        digits = number.length;
    }
    // The ":" stays unread and the main loop passes over it. The minute must be cleared because
    // "GMT" has set it to 0, and then the 30 in "GMT+05:30" would not be taken as minutes.
    if (in.peek().is_symbol(u':')) {
        zone.hour = value;
        zone.minute.reset();
    } else if (digits == 1 || digits == 2) {
        zone.hour = value;
        zone.minute = 0;
    } else if (digits == 3 || digits == 4) {
        zone.hour = value / 100;
        zone.minute = value % 100;
    } else {
        return false;
    }
    return true;
}

// Reads the older forms from `token` to the end of the input.
bool read_legacy(DateToken token, DateTokens& in, DateParts& parts) {
    // Day numbers kept by read_iso count as read, so the rules for words and signs after a number
    // apply from the first token.
    bool number_read = parts.day.count > 0;
    for (; !token.is_end(); token = in.take()) {
        if (token.is_number()) {
            number_read = true;
            if (!read_legacy_number(token.value, in, parts)) {
                return false;
            }
        } else if (token.kind == DateToken::Kind::keyword) {
            if (!read_legacy_keyword(token, number_read, in, parts)) {
                return false;
            }
        } else if (token.is_sign() && (parts.zone.is_utc() || !parts.time.empty())) {
            number_read = true;
            if (!read_legacy_offset(token, in, parts.zone)) {
                return false;
            }
        } else if ((token.is_sign() || token.is_symbol(u')')) && number_read) {
            return false;
        }
    }
    return true;
}

struct CivilDay {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
};

// Which number is the year, the month and the day follows from a named month, from the number sizes and
// from the ISO form; absent numbers count as 1.
std::optional<CivilDay> compose_day(const DayParts& parts) {
    if (parts.count == 0) {
        return std::nullopt;
    }
    // Missing numbers become 1: "Jan 2020" is the first of January, and "1/2" has year 1, which
    // the two-digit rule makes 2001.
    std::array<std::int64_t, 3> n = parts.numbers;
    for (std::size_t i = parts.count; i < n.size(); ++i) {
        n[i] = 1;
    }
    CivilDay civil;
    if (parts.named_month) {
        const std::int64_t month = *parts.named_month;
        // A first number from 1 to 31 is the day, otherwise the year: "5 Jan 2020" and "2020 Jan
        // 5" give the same date.
        civil = is_day(n[0]) ? CivilDay{n[1], month, n[0]} : CivilDay{n[0], month, n[1]};
    } else if (parts.iso || !is_day(n[0])) {
        civil = {n[0], n[1], n[2]};
    } else {
        // Month first: "5/7/1990" is 7 May.
        civil = {n[2], n[0], n[1]};
    }
    if (!parts.iso && civil.year >= 0 && civil.year <= 49) {
        civil.year += 2000;
    } else if (!parts.iso && civil.year >= 50 && civil.year <= 99) {
        civil.year += 1900;
    }
    // The day is not compared with the length of the month. 31 February 2020 passes and counts on
    // to 2 March.
    if (civil.month < 1 || civil.month > 12 || !is_day(civil.day)) {
        return std::nullopt;
    }
    return civil;
}

// Milliseconds into the day; 24:00 is the end of the day.
std::optional<std::int64_t> compose_time(const TimeParts& parts) {
    // These are copies, all 0 when no time was given, which is midnight.
    auto [hour, minute, second, millisecond] = parts.numbers;
    if (parts.hour_offset) {
        if (hour > 12) {
            return std::nullopt;
        }
        // The remainder makes 12 count as 0: 12 am is 0, 12 pm is 12 and 10 pm is 22.
        hour = hour % 12 + *parts.hour_offset;
    }
    const bool in_range = hour <= 23 && minute <= 59 && second <= 59 && millisecond <= 999;
    const bool end_of_day = hour == 24 && minute == 0 && second == 0 && millisecond == 0;
    if (!in_range && !end_of_day) {
        return std::nullopt;
    }
    // 24:00 gives 86,400,000, a whole day, so adding it to the date lands on the next midnight.
    return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// Offsets this large are refused rather than carried into the arithmetic.
constexpr std::int64_t offset_limit_seconds = std::int64_t{1} << 30;

// Seconds east of UTC, or nothing for local time.
using UtcOffset = std::optional<std::int64_t>;

// Fails for an offset beyond the limit.
std::optional<UtcOffset> compose_zone(const ZoneParts& parts) {
    // Two levels of optional: an empty inner value is local time, an empty outer one is a failure.
    if (!parts.sign) {
        return UtcOffset{};
    }
    const std::int64_t seconds = parts.hour.value_or(0) * 3600 + parts.minute.value_or(0) * 60;
    if (seconds >= offset_limit_seconds) {
        return std::nullopt;
    }
    return UtcOffset{*parts.sign < 0 ? -seconds : seconds};
}

// Lies beyond the time-value range but keeps the arithmetic within 64 bits. A year of 999,999,999
// would give about 3.2e19 milliseconds, and the type ends near 9.2e18.
constexpr std::int64_t max_abs_year = 400'000;
constexpr std::int64_t day_ms = 86'400'000;
constexpr auto max_time_ms = static_cast<std::int64_t>(max_time_value);
// A local time may lie up to ten days beyond the time-value range before it is given up.
constexpr std::int64_t max_local_time_ms = max_time_ms + 10 * day_ms;

// Rounds down rather than toward zero: -1 by 400 is -1, not 0, so year_of_era stays within 0 to
// 399 for negative years.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Days from 1970-01-01 to the first of the month in the proleptic Gregorian calendar.
constexpr std::int64_t days_to_month(std::int64_t year, std::int64_t month) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;
    // Gives the days from 1 March to the first of the month: 0 for March, 31 for April, 306 for
    // January.
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For January 1970, era 4 gives 584,388 and the day of the era is 135,080; together they make
    // 719,468, so the result is 0.
    return era * 146'097 + day_of_era - 719'468;
}

// Checks the epoch, the month after a leap day in a century year, and a negative year, where the
// rounding of floor_div matters.
static_assert(days_to_month(1970, 1) == 0);
static_assert(days_to_month(2000, 3) == 11'017);
static_assert(days_to_month(-1, 1) == -719'893);

// Both limits are included. Values up to them are exact in a double.
double clip(std::int64_t t) {
    return std::llabs(t) > max_time_ms ? not_a_date : static_cast<double>(t);
}

double time_value(const CivilDay& civil, std::int64_t ms_of_day, UtcOffset offset_seconds) {
    if (std::llabs(civil.year) > max_abs_year) {
        return not_a_date;
    }
    const std::int64_t day_number = days_to_month(civil.year, civil.month) + civil.day - 1;
    const std::int64_t t = day_number * day_ms + ms_of_day;
    if (offset_seconds) {
        // The offset is east of UTC, so it is subtracted: 10:00+02:00 is 08:00 UTC.
        return clip(t - *offset_seconds * 1000);
    }
    if (std::llabs(t) > max_local_time_ms) {
        return not_a_date;
    }
    // The limit is applied after the conversion, because a local time within the wider bound may
    // still fall outside the range.
    return clip(static_cast<std::int64_t>(uk_local_to_utc(static_cast<double>(t))));
}

}  // namespace

// Every branch but the end moves the position by at least one unit, so loops that take tokens
// until the end always finish.
DateToken scan_date_token(std::u16string_view units, std::size_t& position) {
    if (position >= units.size() || units[position] == 0) {
        return DateToken{.kind = DateToken::Kind::end_of_input};
    }
    const char16_t unit = units[position];
    if (is_ascii_digit(unit)) {
        return scan_number(units, position);
    }
    if (is_symbol_unit(unit)) {
        ++position;
        return DateToken{.kind = DateToken::Kind::symbol, .value = unit, .length = 1};
    }
    if (is_word_unit(unit)) {
        return scan_word(units, position);
    }
    if (is_whitespace(unit)) {
        ++position;
        return DateToken{.kind = DateToken::Kind::white_space, .length = 1};
    }
    if (unit == u'(') {
        skip_comment(units, position);
    } else {
        ++position;
    }
    return DateToken{.kind = DateToken::Kind::stray};
}

std::int32_t read_milliseconds(const DateToken& number) {
    // Goes by the length, since the value has lost its leading zeros: "5" and "05" both have the
    // value 5 but give 500 and 50.
    switch (number.length) {
        case 1:
            return number.value * 100;
        case 2:
            return number.value * 10;
        case 3:
            return number.value;
        default:
            break;
    }
    std::int32_t value = number.value;
    // The value holds at most nine digits, so a longer length is cut to nine. "1234567891234" has
    // the value 123456789, and six divisions leave 123.
    for (std::size_t digits = std::min(number.length, significant_digits); digits > 3; --digits) {
        value /= 10;
    }
    return value;
}

double js_date_parse(std::u16string_view text) {
    DateTokens in(text);
    DateParts parts;
    const DateToken unread = read_iso(in, parts);
    // When the strict form covered the whole text, the token is the end of input and read_legacy
    // returns true at once.
    if (unread.kind == DateToken::Kind::invalid || !read_legacy(unread, in, parts)) {
        return not_a_date;
    }
    const std::optional<CivilDay> day = compose_day(parts.day);
    const std::optional<std::int64_t> ms_of_day = compose_time(parts.time);
    const std::optional<UtcOffset> offset_seconds = compose_zone(parts.zone);
    if (!day || !ms_of_day || !offset_seconds) {
        return not_a_date;
    }
    return time_value(*day, *ms_of_day, *offset_seconds);
}

}  // namespace zorvi::js
