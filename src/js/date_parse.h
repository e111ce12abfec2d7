// JavaScript's Date.parse: the ECMAScript date-time string format and the broad family of older forms that
// browsers accept (such as "Tue, 15 Nov 1994 08:12:31 GMT", "5/7/1990" or "Jan 5 2020 10:30 pm").
// A text without an offset is read in UK civil time (js/uk_time.h), never in the machine's zone, so that
// dates of birth and server dates mean the same on every workstation.
//
// Pure functions over constant data; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvi::js {

// The time value of `text` (milliseconds since 1970-01-01T00:00:00Z, whole and within ±8.64e15), or NaN when
// the text cannot be read as a date. The text is taken as UTF-16 code units; a unit 0 ends it.
[[nodiscard]] double js_date_parse(std::u16string_view text);

enum class DateKeyword : std::uint8_t { none, month_name, am_pm, zone_name, time_separator };

struct DateToken {
    enum class Kind : std::uint8_t { number, symbol, white_space, keyword, stray, end_of_input, invalid };

    Kind kind = Kind::end_of_input;
    // A number's value (of its first nine significant digits), a keyword's value (month 1 to 12, hour
    // offset 0 or 12, zone offset in hours), or a symbol's character.
    std::int32_t value = 0;
    // Digits of a number, leading zeros included; code units of a keyword.
    std::size_t length = 0;
    DateKeyword keyword = DateKeyword::none;

    [[nodiscard]] bool is_number() const { return kind == Kind::number; }
    [[nodiscard]] bool is_number_of_length(std::size_t digits) const {
        return is_number() && length == digits;
    }
    [[nodiscard]] bool is_symbol(char16_t c) const { return kind == Kind::symbol && value == c; }
    [[nodiscard]] bool is_sign() const { return is_symbol(u'+') || is_symbol(u'-'); }
    [[nodiscard]] bool is_keyword(DateKeyword type) const { return kind == Kind::keyword && keyword == type; }
    // The one-letter zone name "z".
    [[nodiscard]] bool is_keyword_z() const { return is_keyword(DateKeyword::zone_name) && length == 1; }
    [[nodiscard]] bool is_end() const { return kind == Kind::end_of_input; }
    [[nodiscard]] bool is_white_space() const { return kind == Kind::white_space; }
};

// Reads the token that starts at `position` and moves `position` past it. At the end of `units`, or at a
// unit 0, gives the end of input and leaves `position` where it is. Never fails: any unit is some token.
[[nodiscard]] DateToken scan_date_token(std::u16string_view units, std::size_t& position);

// The milliseconds that the digits of a fraction stand for: "5" is 500, "05" is 50, "1234" is 123.
[[nodiscard]] std::int32_t read_milliseconds(const DateToken& number);

}  // namespace zorvi::js
