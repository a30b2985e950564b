// Base64 for kubeconfig data fields and the line splitter for streamed logs.
#include <gtest/gtest.h>

#include "sources/kube/base64.hpp"
#include "sources/kube/line_splitter.hpp"

namespace trelvik::kube {
namespace {

TEST(Base64Test, RoundTripsAndRejectsInvalidText) {
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"})
        EXPECT_EQ(decode_base64(encode_base64(text)), text);
    EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(decode_base64("Zm9v\nYmE=\r\n"), "fooba");  // line breaks are skipped
    for (const char* bad : {"Zm9", "Zm9v!mFy", "Zg=a", "=Zm9", "Zm 9v", "Zg==Zg=="})
        EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
}

TEST(LineSplitterTest, CutsLinesAcrossChunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    ASSERT_TRUE(splitter.feed("one\r\ntw", lines));
    ASSERT_TRUE(splitter.feed("o\n\nthr", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", ""}));
    EXPECT_EQ(splitter.pending(), 3u);
    ASSERT_TRUE(splitter.feed("ee\r\r\n", lines));
    ASSERT_TRUE(splitter.feed("last\r", lines));
    ASSERT_TRUE(splitter.finish(lines));
    // Only one "\r" before "\n" is removed; a last line without "\n" stays as it is.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\r", "last\r"}));
}

TEST(LineSplitterTest, KeepsMultiByteCharactersSplitBetweenChunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    const std::string text = "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\n";
    for (const char c : text) ASSERT_TRUE(splitter.feed(std::string_view(&c, 1), lines));
    EXPECT_EQ(lines, (std::vector<std::string>{text.substr(0, text.size() - 1)}));
}

TEST(LineSplitterTest, FailsOnInvalidUtf8AfterTheGoodLines) {
    for (const std::string bad :
         {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        EXPECT_FALSE(splitter.feed("fine\n" + bad + "\nnext\n", lines));
        EXPECT_EQ(lines, (std::vector<std::string>{"fine"}));
    }
}

}  // namespace
}  // namespace trelvik::kube
