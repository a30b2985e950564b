/*
 * Checks that with_context passes a value through unchanged and puts its text in front of an
 * error. Two nested calls read outermost first, while root_cause still gives the innermost
 * message.
 */
#include <gtest/gtest.h>

#include "base/result.hpp"

namespace trelvik {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return make_error("not positive: " + std::to_string(v));
    return v;
}

TEST(Result, ContextChainReadsOutermostFirst) {
    auto ok = with_context(parse_positive(3), "reading count");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    auto failed = with_context(with_context(parse_positive(-1), "reading count"), "loading file");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "loading file: reading count: not positive: -1");
    EXPECT_EQ(failed.error().root_cause(), "not positive: -1");
}

}  // namespace
}  // namespace trelvik
