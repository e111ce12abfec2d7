// Compares the conversions with JavaScript's own answers, recorded by scripts/generate-js-reference.mjs.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "base/json.h"
#include "js/number.h"
#include "js/time_value.h"

namespace zorvi::js {
namespace {

// Doubles are stored in the table as the hexadecimal text of their 64 bits, which keeps the sign
// of zero and the last bit exact: "3ff0000000000000" becomes 1.0.
double from_bits(const Json& hex) {
    const auto& text = hex.get_ref<const std::string&>();
    std::uint64_t bits = 0;
    std::from_chars(text.data(), text.data() + text.size(), bits, 16);
    return std::bit_cast<double>(bits);
}

// `to_chars` writes neither leading zeros nor a terminator, so the text is built from the range
// and padded to 16 digits: 0.0 yields a single "0" and gets fifteen more. Sixteen digits hold any
// 64-bit value.
std::string bits_of(double value) {
    char buffer[17];
    const auto end = std::to_chars(buffer, buffer + 16, std::bit_cast<std::uint64_t>(value), 16).ptr;
    return std::string(16 - static_cast<std::size_t>(end - buffer), '0') + std::string(buffer, end);
}

// The conversion's answer for one row, in the form the row records it.
Json answer(const Json& row) {
    const std::string& operation = row[0].get_ref<const std::string&>();
    if (operation == "number_to_string") {
        return number_to_string(from_bits(row[1]));
    }
    if (operation == "string_to_number") {
        return bits_of(string_to_number(row[1].get_ref<const std::string&>()));
    }
    if (operation == "parse_int") {
        // A null in the row stands for a call without a radix.
        const auto radix = row[2].is_null() ? std::nullopt : std::optional(row[2].get<int>());
        return bits_of(parse_int(row[1].get_ref<const std::string&>(), radix));
    }
    if (operation == "to_iso_string") {
        const auto text = to_iso_string(from_bits(row[1]));
        // An invalid date is answered with null, which the row must hold as its recorded answer.
        return text ? Json(*text) : Json(nullptr);
    }
    ADD_FAILURE() << "unknown operation " << operation;
    return nullptr;
}

TEST(JsReference, AgreesWithJavaScript) {
    const char* data = std::getenv("ZORVI_TEST_DATA");
    // Must stop the test here, since building a `std::string` from a null pointer is undefined.
    ASSERT_NE(data, nullptr);
    std::ifstream file(std::string(data) + "/js/reference.jsonl");
    ASSERT_TRUE(file) << "reference table missing";
    std::map<std::string, int> checked;
    std::string line;
    while (std::getline(file, line)) {
        auto row = json::parse(line);
        ASSERT_TRUE(row) << row.error().message;
        // The shortest row is the operation, one argument and the recorded answer, which is last
        // whatever the number of arguments.
        ASSERT_TRUE(row->is_array() && row->size() >= 3) << line;
        // Both sides are compared as written JSON, so text, bit patterns and null need no separate
        // handling.
        EXPECT_EQ(json::write(answer(*row)), json::write(row->back())) << line;
        ++checked[(*row)[0].get<std::string>()];
    }
    // Every operation is covered, so a truncated table cannot pass unnoticed.
    for (const char* operation : {"number_to_string", "string_to_number", "parse_int", "to_iso_string"}) {
        // `operator[]` creates a zero count for an operation that never occurred, so its absence
        // fails here too.
        EXPECT_GT(checked[operation], 300) << operation;
    }
}

}  // namespace
}  // namespace zorvi::js
