/*
 * Feeds raw error bodies of the log store to server_error_text and checks the short text that
 * comes back, without exception wrapper, stack trace or raw control bytes.
 */
#include <gtest/gtest.h>

#include "sources/store/store_client.hpp"

namespace trelvik::store {
namespace {

TEST(StoreErrorTest, ServerErrorsBecomeOneLine) {
    struct Case {
        const char* name;
        std::string body;
        std::string text;
    };
    // A trailing line break or carriage return is dropped, while an escape byte inside the message
    // becomes visible characters. A body of white space alone still gives a text.
    const std::vector<Case> cases = {
        {"older release",
         "Code: 60, e.displayText() = DB::Exception: Table logs.x doesn't exist., e.what() = "
         "DB::Exception\n",
         "Code: 60, Table logs.x doesn't exist."},
        {"newer release with a trace after it",
         "Code: 60. DB::Exception: Table logs.x does not exist. (UNKNOWN_TABLE) (version "
         "23.8.2.7)\n0. DB::Exception::Exception()\n1. DB::Context::getTable()\n",
         "Code: 60. Table logs.x does not exist. (UNKNOWN_TABLE) (version 23.8.2.7)"},
        {"control characters are shown, not sent to a terminal",
         "Code: 1, e.displayText() = DB::Exception: bad \x1b[31mred\r", "Code: 1, bad \\x1b[31mred"},
        {"empty", " \n", "no reason given"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_error_text(c.body), c.text) << c.name;
    // This body has 100,009 bytes, so the text must be cut and must mention the rest.
    const std::string long_text = server_error_text("Code: 1, " + std::string(100'000, 'x'));
    EXPECT_LT(long_text.size(), 5000u);
    EXPECT_NE(long_text.find("more bytes"), std::string::npos);
}

}  // namespace
}  // namespace trelvik::store
