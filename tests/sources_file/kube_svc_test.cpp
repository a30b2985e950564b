#include "sources/kube_svc.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "block_on.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "svc_options.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::two_workers;
using testing::wait_until;

class KubeSvcTest : public ::testing::Test {
protected:
    testing::LogCapture log;
    testing::TempDir dir;
    std::shared_ptr<KubeSvc> svc = KubeSvc::create(two_workers("https://ws.example/")).value();
};

TEST_F(KubeSvcTest, WebServiceAddress) {
    EXPECT_EQ(svc->ws_url("api/update"), "https://ws.example/api/update");
    auto plain = KubeSvc::create().value();
    EXPECT_EQ(plain->ws_url("api/update"), std::string(DEFAULT_WEB_SERVICE_URL) + "/api/update");
}

TEST_F(KubeSvcTest, InitialSearchesGetNewIdsAndFindMatchingLines) {
    auto saved = default_saved_searches();
    saved.erase(saved.begin() + 1);  // only "Errors", the default one
    const auto path = dir.write("app.log", "a request failed here\nall good\n");
    auto stream = svc->get_file_log_stream(path, saved, [] {});
    ASSERT_TRUE(wait_until([&] { return stream.log_data->read()->size() == 2; }));
    auto service = stream.search_svc->read();
    ASSERT_EQ(service->searches.size(), 1u);
    const auto& errors = service->searches[0];
    EXPECT_NE(errors->id(), saved[0].id);
    EXPECT_EQ(errors->name(), "Errors");
    ASSERT_EQ(service->findings_of(errors->id())->size(), 1u);
    EXPECT_EQ((*service->findings_of(errors->id()))[0]->content(), "a request failed here");
}

TEST_F(KubeSvcTest, ClosingAfterTheProcessorEndedDoesNotWait) {
    const auto path = dir.write("app.log", "x\n");
    {
        auto stream = svc->get_file_log_stream(path, {}, [] {});
        ASSERT_TRUE(stream.search_svc->read()->sender.force_send(Stop{}));
        ASSERT_TRUE(wait_until([&] { return stream.search_svc->read()->sender.is_closed(); }));
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Failed to stop search svc: channel closed"), 1u);
    EXPECT_EQ(log.count("Failed to stop log stream"), 0u) << "the file reader was still listening";
    EXPECT_EQ(log.count("Closing file stream"), 1u);
}

TEST_F(KubeSvcTest, TwoStreamSetsShareNothingButTheRuntime) {
    const auto first_path = dir.write("first.log", "1\n");
    const auto second_path = dir.write("second.log", "2\n");
    auto second = std::make_optional(svc->get_file_log_stream(second_path, {}, [] {}));
    auto first = svc->get_file_log_stream(first_path, {}, [] {});
    ASSERT_TRUE(wait_until([&] { return second->log_data->read()->size() == 1; }));
    second.reset();
    ASSERT_TRUE(wait_until([&] { return log.count("Closing stream") == 1; }));
    std::ofstream(first_path, std::ios::app) << "more\n";
    ASSERT_TRUE(wait_until([&] { return first.log_data->read()->size() == 2; }));
    EXPECT_FALSE(first.stop.token().stop_requested());
}

// Views search while holding the service's write lock, which the processor needs too; with the
// channel full, a search (and the Stop of a closing view) must still go through at once.
TEST_F(KubeSvcTest, SearchingAndClosingDoNotWaitForAFullChannel) {
    auto set = svc->create_log_stream({}, false, [] {});
    auto processor_blocked = set.log_data->write();  // the processor stalls on its first line
    size_t sent = 0;
    while (true) {
        WorkerMsg line = LogLine("line " + std::to_string(sent));
        if (set.sender.try_send(line) != TrySend::Sent) break;
        ++sent;
    }
    EXPECT_GE(sent, WORKER_CHANNEL_CAPACITY);
    ASSERT_TRUE(set.search_svc->write()->search(std::nullopt, "line 7", "line 7$", std::nullopt));
    auto handle = std::make_optional(std::move(set).into_handle());
    auto log_data = handle->log_data;
    auto search_svc = handle->search_svc;
    handle.reset();  // sends Stop behind everything queued
    { auto released = std::move(processor_blocked); }

    ASSERT_TRUE(wait_until([&] { return log.count("Closing stream") == 1; }));
    EXPECT_EQ(log_data->read()->size(), sent);
    auto service = search_svc->read();
    ASSERT_EQ(service->searches.size(), 1u);
    EXPECT_EQ(service->findings_of(service->searches[0]->id())->size(), 1u);
}

}  // namespace
}  // namespace trelvik
