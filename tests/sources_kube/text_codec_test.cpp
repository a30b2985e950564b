// Base64 for kubeconfig data fields.
#include <gtest/gtest.h>

#include "sources/kube/base64.hpp"

namespace trelvik::kube {
namespace {

TEST(Base64Test, RoundTripsAndRejectsInvalidText) {
    // Lengths 0 to 6 meet every padding case: "f" needs two "=", "fo" one, "foo" none.
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"})
        EXPECT_EQ(decode_base64(encode_base64(text)), text);
    EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(decode_base64("Zm9v\nYmE=\r\n"), "fooba");  // line breaks are skipped
    // In order: missing padding, foreign character, data after "=", leading "=", a space (unlike
    // line breaks, not skipped), text after the padded end.
    for (const char* bad : {"Zm9", "Zm9v!mFy", "Zg=a", "=Zm9", "Zm 9v", "Zg==Zg=="})
        EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace trelvik::kube
