/*
 * Checks that ids convert to text and back unchanged, that a thousand generated ones differ, and
 * that parsing takes the hyphenated layout in either letter case.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/uuid.hpp"

namespace trelvik {
namespace {

TEST(Uuid, VersionFourRoundTripAndUniqueness) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::new_v4();
        const std::string text = id.to_string();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 opens the third group with the version digit; index 19 opens the fourth with
        // the variant, one of 8, 9, a or b.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParseRejectsMalformed) {
    EXPECT_TRUE(Uuid::parse("0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B"));
    for (const char* bad : {"", "0e1f2a3b4c5d4e6f8a9b0c1d2e3f4a5b", "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5",
                            "0e1f2a3b-4c5d-4e6f-8a9b_0c1d2e3f4a5b", "ge1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

}  // namespace
}  // namespace trelvik
