#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace zorvi {
namespace {

TEST(Uuid, HasTheVersionFourShapeAndDiffers) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zorvi
