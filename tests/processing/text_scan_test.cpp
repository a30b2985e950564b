// The fast paths over line text must agree with the slow, general ones.
#include <gtest/gtest.h>

#include <random>

#include "processing/literal_prefilter.hpp"
#include "processing/log_processor.hpp"

namespace trelvik {
namespace {

// A line starting with the cluster's timestamp is read without the expression; the result
// must be what the expression and the RFC 3339 parser give.
TEST(TextScanTest, TimestampFastPathAgreesWithTheExpression) {
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::string shape = "2024-05-01T10:00:00.123456789Z";
    auto random_digit = [&] { return char('0' + random() % 10); };
    // Random digits alone often make impossible dates, such as month 73, so lines that have the
    // right shape but fail to parse are covered as well.
    for (int round = 0; round < 20000; ++round) {
        std::string line = shape;
        // Random digits where digits go; now and then a separator is disturbed.
        for (size_t i = 0; i < line.size(); ++i)
            if (line[i] >= '0' && line[i] <= '9') line[i] = random_digit();
        // The shape is 30 characters long, so any position from the first digit to the final Z can
        // be hit. The new character may happen to fit, which leaves the line valid.
        if (round % 7 == 0) line[size_t(random() % 30)] = "x,:-.TZ9"[random() % 8];
        // Five kinds of blank, or an x that leaves the timestamp without a blank after it.
        line += " \t\f\r\nx"[random() % 6];
        // Every fifth line has a character beyond ASCII and a line break in its content.
        line += round % 5 == 0 ? "caf\xC3\xA9 a\nb" : "content here";
        const auto fast = parse_log_line(line);

        std::optional<DateTime> expected_time;
        // The timestamp is cut off only when the expression matches and the time parses. In all
        // other cases the whole line is the content and there is no time.
        std::string_view expected_content = line;
        if (const auto captures = LOG_LINE_PATTERN.captures(line)) {
            if (auto time = parse_rfc3339(captures->name("timestamp")->in(line))) {
                expected_time = time;
                expected_content = captures->name("data")->in(line);
            }
        }
        ASSERT_EQ(fast.timestamp, expected_time) << line;
        ASSERT_EQ(fast.content, expected_content) << line;
    }
}

// A pattern with hand-picked texts, matching or not; the test adds random ones to them.
struct PrefilterCase {
    const char* pattern;
    std::vector<std::string> texts;
};

// Whatever the prefilter rules out, the expression must not match. A few texts per pattern
// probe case folding, punctuation, the ends of the text and characters beyond ASCII.
TEST(TextScanTest, PrefilterNeverRulesOutAMatch) {
    const std::vector<PrefilterCase> cases = {
        {R"(.*\s((?i)error|fatal|failed(?-i))\s.*)",
         {"a ERROR b", "x Failed\ty", "error", " error ", "fatalerror x", "no match here", "FAILED",
          "\u212Aerror \u212A", " \u00c9RROR "}},
        {"(?i)timeout", {"TIMEOUT", "TimeOut!", "time out", "\u212A timeout", "timeou"}},
        {"user@host_[0-9]+", {"USER@HOST_1", "user@host_12", "user@Host_1", "user@host_x"}},
        {"(?i)k", {"\u212A", "K", "x"}},
        {"(?i)key=\\w+", {"\u212Aey=1 \u00e9", "KEY=x \u00e9", "k\u00e9y=1", "key= \u00e9"}},
        {"(?i)status", {"\u017Ftatus \u00e9", "\u017FTATUS", "st\u00e4tus", "STATUS \u00fc"}},
        {"a(b|c)d", {"abd", "ACD", "aed", "ab"}},
        {"foo.*bar", {"foo x bar", "bar foo", "FOObar", "foo"}},
        {"line 1\\d*$", {"line 1", "line 10", "a line 1 x", "LINE 1"}},
        {"(?i)stra\u00dfe", {"STRASSE", "stra\u00dfe", "Stra\u1e9ee"}},
        {"^$", {"", " "}},
        {"\\d+", {"abc", "a1"}},
    };
    std::mt19937 random(5);
    // The letters of "error" and "fail" are there again in both cases, with blanks and _@1, so
    // random texts come closer to the patterns above.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzERORFAILTDeorfail _@1\t";
    for (const auto& c : cases) {
        const LiteralPrefilter prefilter(normalize_group_syntax(c.pattern));
        const auto regex = Regex::compile(c.pattern).value();
        std::vector<std::string> texts = c.texts;
        for (int i = 0; i < 3000; ++i) {
            std::string text;
            const size_t length = random() % 40;
            for (size_t j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
            texts.push_back(text);
        }
        for (const auto& text : texts) {
            // The rule holds in this direction only: a text that passes the prefilter without
            // matching costs time but loses no match.
            if (!regex.is_match(text)) continue;
            ASSERT_TRUE(prefilter.may_match(text)) << c.pattern << " / " << text;
        }
    }
}

TEST(TextScanTest, PrefilterRulesOutTextsWithoutTheLiterals) {
    const LiteralPrefilter errors(R"(.*\s((?i)error|fatal|failed(?-i))\s.*)");
    EXPECT_TRUE(errors.filters());
    EXPECT_FALSE(errors.may_match("2024-05-01T10:00:00.000000000Z INFO order created"));
    // Longer than the random texts above, which stay under 40 characters.
    EXPECT_FALSE(errors.may_match(std::string(300, 'x')));
    EXPECT_TRUE(errors.may_match("2024-05-01T10:00:00.000000000Z ERROR order failed"));
    // The expression wants a blank after the word and would not match here. The prefilter looks
    // for the literal alone, so it lets the text through.
    EXPECT_TRUE(errors.may_match("h\u00e9 error"));
    EXPECT_FALSE(errors.may_match("2024-05-01 INFO Bestellung f\u00fcr M\u00fcnchen angelegt"))
        << "beyond ASCII, only two characters fold into ASCII letters";
    EXPECT_TRUE(LiteralPrefilter("(?i)stra\u00dfe").may_match("STRA\u1e9eE"))
        << "a literal beyond ASCII leaves texts beyond ASCII to the expression";
    EXPECT_FALSE(LiteralPrefilter("\\d+").filters()) << "no literal to look for";
}

}  // namespace
}  // namespace trelvik
