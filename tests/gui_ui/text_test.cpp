// UTF-8 validation of dropped paths.
#include "ui/text.hpp"

#include <gtest/gtest.h>

namespace trelvik::ui {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformedText) {
    const struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"", true},
        {"/var/log/app.log", true},
        {"/tmp/Übersicht/日本語/😀.log", true},
        {"\xC3", false},              // truncated two-byte sequence
        {"\xC0\xAF", false},          // overlong '/'
        {"\xE0\x80\xAF", false},      // overlong, three bytes
        {"\xED\xA0\x80", false},      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation byte
        {"a\xFF" "b", false},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace trelvik::ui
