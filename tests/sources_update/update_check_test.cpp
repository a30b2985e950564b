// The update check's body and reply, and that nothing is sent without a configured address.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sources/kube_svc.hpp"
#include "sources/update_check.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;

// Compares the text byte for byte instead of parsing it, so a changed field order or added
// whitespace fails too.
TEST(UpdateCheckTest, RequestBodyKeepsTheFieldOrder) {
    const UpdateCheckRequest request{"0b8e6a52-3f0e-4c1e-9a51-2f4f3c1d7e11", "1.4.2", "Debian"};
    EXPECT_EQ(encode_update_check_request(request),
              R"({"device_id":"0b8e6a52-3f0e-4c1e-9a51-2f4f3c1d7e11","version":"1.4.2",)"
              R"("platform":"Debian"})");
}

// `current` must be present and a string; `msg` may be missing. Valid JSON of the wrong shape is
// refused just like text that isn't JSON, such as a proxy's error page.
TEST(UpdateCheckTest, DecodesRepliesAndRejectsBadOnes) {
    auto full = decode_update_check_response(R"({"current":"1.4.1","msg":"New!"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->current, "1.4.1");
    EXPECT_EQ(full->msg, "New!");
    auto plain = decode_update_check_response(R"({"current":"1.4.2"})");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->msg);
    for (const char* bad : {"", "not json", "[]", R"({"msg":"x"})", R"({"current":3})",
                            "<html>502 Bad Gateway</html>"})
        EXPECT_FALSE(decode_update_check_response(bad)) << bad;
}

// PRETTY_NAME is used rather than NAME, without its quotes; a missing file gives a fixed fallback.
TEST(UpdateCheckTest, PlatformComesFromOsRelease) {
    testing::TempDir dir;
    const auto path = dir.path() / "os-release";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // os_platform reads it.
    std::ofstream(path) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    EXPECT_EQ(os_platform(path), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_platform(dir.path() / "missing"), "Unknown Linux");
}

TEST(UpdateCheckTest, NoAddressMeansNoRequestAndAFailedCheck) {
    auto svc = KubeSvc::create();
    ASSERT_TRUE(svc) << svc.error().to_string();
    auto promise = (*svc)->get_version(make_update_check_request(Uuid::new_v4()));
    const Result<UpdateCheckResponse>* result = nullptr;
    // ready() gives null until the answer is in. The loop polls for about 5 s at most (500 times
    // 10 ms), so a lost answer fails the test instead of hanging it.
    for (int i = 0; i < 500 && (result = promise.ready()) == nullptr; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(*result);
    // The check has to fail without leaving a transfer running in the HTTP client.
    EXPECT_EQ((*svc)->kube_environment().http->active_transfers(), 0u);
}

}  // namespace
}  // namespace trelvik
