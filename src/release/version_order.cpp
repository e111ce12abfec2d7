#include "release/version_order.h"

#include <algorithm>
#include <charconv>

namespace zorvi::release {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_leading_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Yields the number of the piece that begins at `at` and moves `at` past its full stop; nothing once the
// text is used up.
std::optional<std::uint64_t> next_version_number(std::string_view main, std::size_t& at, bool& done) {
    if (done) {
        return std::nullopt;
    }
    std::size_t end = main.find('.', at);
    std::string_view piece =
        main.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (end == std::string_view::npos) {
        done = true;
    } else {
        at = end + 1;
    }
    std::size_t first = 0;
    while (first < piece.size() && is_leading_space(piece[first])) {
        ++first;
    }
    std::size_t last = first;
    while (last < piece.size() && is_ascii_digit(piece[last])) {
        ++last;
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data() + first, piece.data() + last, value);
    if (ec != std::errc() || ptr != piece.data() + last) {
        value = 0;
    }
    return value;
}

std::vector<std::string_view> split_identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        std::size_t end = text.find('.', at);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(at));
            return out;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

bool is_numeric_identifier(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), is_ascii_digit);
}

std::strong_ordering compare_numeric_identifiers(std::string_view a, std::string_view b) {
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
        return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    bool a_numeric = is_numeric_identifier(a);
    bool b_numeric = is_numeric_identifier(b);
    if (a_numeric && b_numeric) {
        return compare_numeric_identifiers(a, b);
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_prereleases(std::string_view a, std::string_view b) {
    auto left = split_identifiers(a);
    auto right = split_identifiers(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = compare_identifiers(left[i], right[i]); std::is_neq(order)) {
            return order;
        }
    }
    return left.size() <=> right.size();
}

}  // namespace

SplitVersion split_prerelease(std::string_view version) {
    version = version.substr(0, version.find('+'));
    std::size_t hyphen = version.find('-');
    if (hyphen == std::string_view::npos) {
        return {version, std::nullopt};
    }
    return {version.substr(0, hyphen), version.substr(hyphen + 1)};
}

std::vector<std::uint64_t> numeric_version_parts(std::string_view main) {
    std::vector<std::uint64_t> parts;
    std::size_t at = 0;
    bool done = false;
    while (auto number = next_version_number(main, at, done)) {
        parts.push_back(*number);
    }
    return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    SplitVersion left = split_prerelease(a);
    SplitVersion right = split_prerelease(b);
    auto left_numbers = numeric_version_parts(left.main);
    auto right_numbers = numeric_version_parts(right.main);
    std::size_t length = std::max(left_numbers.size(), right_numbers.size());
    for (std::size_t i = 0; i < length; ++i) {
        std::uint64_t x = i < left_numbers.size() ? left_numbers[i] : 0;
        std::uint64_t y = i < right_numbers.size() ? right_numbers[i] : 0;
        if (x != y) {
            return x <=> y;
        }
    }
    if (!left.prerelease && !right.prerelease) {
        return std::strong_ordering::equal;
    }
    if (!left.prerelease || !right.prerelease) {
        return left.prerelease ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return compare_prereleases(*left.prerelease, *right.prerelease);
}

}  // namespace zorvi::release
