/*
 * Exercises the regex wrapper: compile errors, named groups, repeated search and escaping. Matches
 * are pairs of byte offsets with an exclusive end, so a character of two bytes moves them by two.
 */
#include <gtest/gtest.h>

#include "base/regex.hpp"

namespace trelvik {
namespace {

TEST(Regex, CompileErrorKeepsEngineMessage) {
    auto bad = Regex::compile("a(b");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().to_string().find("missing )"), std::string::npos)
        << bad.error().to_string();
    auto ok = Regex::compile("(?i)error");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->pattern(), "(?i)error");
    EXPECT_TRUE(ok->is_match("an ERROR here"));
}

TEST(Regex, NamedGroupsInBothSpellings) {
    auto re = Regex::compile(R"((?<level>[A-Z]+) (?P<msg>.*)|(x))");
    ASSERT_TRUE(re) << re.error().to_string();
    // Index 0 stands for the whole match, and the unnamed group has an empty name, so positions in
    // the list equal group numbers.
    EXPECT_EQ(re->capture_names(), (std::vector<std::string>{"", "level", "msg", ""}));
    auto caps = re->captures("-- WARN disk full");
    ASSERT_TRUE(caps);
    // WARN follows the three bytes of "-- " and fills bytes 3 to 6.
    EXPECT_EQ(caps->name("level"), (Match{3, 7}));
    EXPECT_EQ(caps->name("msg")->in("-- WARN disk full"), "disk full");
    // This group belongs to the alternative that was not taken, so it is absent rather than empty.
    EXPECT_FALSE(caps->get(3).has_value());
    EXPECT_EQ(re->group_index("msg"), 2u);
    // Look-behind stays unrewritten, so RE2 rejects it with its own error.
    EXPECT_FALSE(Regex::compile("(?<=a)b"));
    // The escaped parenthesis opens no group, so what follows it must not be rewritten.
    EXPECT_EQ(normalize_group_syntax(R"(\(?<x>)"), R"(\(?<x>)");
}

struct FindAllCase {
    const char* pattern;
    const char* text;
    std::vector<Match> expected;
};

TEST(Regex, FindAllNonOverlapping) {
    const FindAllCase cases[] = {
        {"ab", "abxabab", {{0, 2}, {3, 5}, {5, 7}}},
        {"a*", "baaa", {{0, 0}, {1, 4}}},  // no empty match right after "aaa"
        {"", "é", {{0, 0}, {2, 2}}},        // empty matches step over whole characters
        {"x", "abc", {}},
    };
    for (const auto& c : cases) {
        auto re = Regex::compile(c.pattern);
        ASSERT_TRUE(re);
        EXPECT_EQ(re->find_all(c.text), c.expected) << c.pattern << " on " << c.text;
    }
}

TEST(Regex, EscapeMatchesLiterally) {
    const std::string text = R"(a.b*c(d)[e]{f}|g^h$i\j+k?l#m&n-o~p)";
    auto re = Regex::compile(regex_escape(text));
    ASSERT_TRUE(re) << re.error().to_string();
    // The two leading characters shift the match to 2, and its end shows that the whole text was
    // matched literally.
    EXPECT_EQ(re->find("xx" + text), (Match{2, 2 + text.size()}));
    EXPECT_FALSE(re->is_match("aXb"));
}

}  // namespace
}  // namespace trelvik
