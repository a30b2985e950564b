// The nesting bound for outside JSON: brackets are counted as the parser would meet them, never
// inside strings, and the scan stops just past the bound.
#include <gtest/gtest.h>

#include "base/json_depth.hpp"

namespace trelvik {
namespace {

TEST(JsonDepth, CountsNestingOutsideStrings) {
    const struct {
        const char* text;
        size_t depth;
    } cases[] = {
        {"", 0},
        {"42", 0},
        {"{}", 1},
        {R"({"a":[1,{"b":[]}],"c":{}})", 4},
        {R"({"a":"[[[{{{"})", 1},
        {R"({"a":"quote \" [[[ still a string"})", 1},
        {R"({"a":"backslash \\","b":[[]]})", 3},
        {R"(["\\\"[[["])", 1},
        {"]]]]{[", 2},                 // closers without openers do not go below zero
        {"[[[[", 4},                   // unclosed, as a truncated document is
        {"{\"a\":\"unterminated [[[", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(json_depth(c.text), c.depth) << c.text;
}

TEST(JsonDepth, StopsJustPastTheBound) {
    const std::string million(1'000'000, '[');
    EXPECT_EQ(json_depth(million, 10), 11u);
    EXPECT_EQ(json_depth(million), MAX_JSON_DEPTH + 1);
    EXPECT_TRUE(check_json_depth(std::string(MAX_JSON_DEPTH, '[')));
    const Status deep = check_json_depth(million);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().to_string(), "nested deeper than 512 levels");
    EXPECT_FALSE(check_json_depth("[[[", 2));
}

}  // namespace
}  // namespace trelvik
