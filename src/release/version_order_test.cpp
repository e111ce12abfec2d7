#include "release/version_order.h"

#include <gtest/gtest.h>

namespace zorvi::release {
namespace {

TEST(VersionOrder, OrdersVersionTexts) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"1.2.10", "1.2.9", std::strong_ordering::greater},
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"1.0.0-beta", "1.0.0", std::strong_ordering::less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
        {"1.0.0-rc.2", "1.0.0-rc.10", std::strong_ordering::less},
        {"1.0.0+build5", "1.0.0", std::strong_ordering::equal},
        {"1.0.0-", "1.0.0", std::strong_ordering::less},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-01", "1.0.0-1", std::strong_ordering::equal},
        {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", std::strong_ordering::less},
        {"1.0.0-", "1.0.0-0", std::strong_ordering::greater},  // the empty identifier is not numeric
        {"2rc1", "2", std::strong_ordering::equal},
        {"x.1", "0.1", std::strong_ordering::equal},
        {" 3.1", "3.1", std::strong_ordering::equal},
        {"18446744073709551616", "0", std::strong_ordering::equal},  // overflow counts as 0
        {"1..2", "1.0.2", std::strong_ordering::equal},
        {"10.0.0", "9.9.9", std::strong_ordering::greater},
        {"1.0.0-beta+x-y", "1.0.0-beta", std::strong_ordering::equal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // NOLINTNEXTLINE(modernize-use-nullptr): an ordering is reversed by comparing zero with it
        EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
    }
}

TEST(VersionOrder, SplitsAndNumbers) {
    auto split = split_prerelease("1.2.3-rc.1-x+meta-data");
    EXPECT_EQ(split.main, "1.2.3");
    EXPECT_EQ(split.prerelease, "rc.1-x");
    EXPECT_FALSE(split_prerelease("1.2+a-b").prerelease);
    EXPECT_EQ(numeric_version_parts("1.22.x.7b"), (std::vector<std::uint64_t>{1, 22, 0, 7}));
    EXPECT_EQ(numeric_version_parts(""), (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace zorvi::release
