// The order of release version texts: numeric dotted main parts, then pre-release identifiers, with build
// metadata ignored. Pure functions; any thread. Every text has a place in the order, so nothing fails.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvi::release {

struct SplitVersion {
    std::string_view main;
    // Present whenever the text had a hyphen before any plus sign, even when nothing follows it.
    std::optional<std::string_view> prerelease;
};

// Drops everything from the first plus sign, then cuts at the first hyphen.
[[nodiscard]] SplitVersion split_prerelease(std::string_view version);

// One number per full-stop-separated piece: its leading ASCII digits after leading white space; a piece
// without digits, or whose digits overflow 64 bits, counts as 0.
[[nodiscard]] std::vector<std::uint64_t> numeric_version_parts(std::string_view main);

[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace zorvi::release
