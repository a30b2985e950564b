#include "sources/kube_svc.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "block_on.hpp"
#include "support/line_text.hpp"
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
    auto log = svc->open_file_log(path, saved, [] {});
    ASSERT_TRUE(wait_until([&] { return log->snapshot().all().size() == 2; }));
    const LogSnapshot service = log->snapshot();
    ASSERT_EQ(service.searches().size(), 1u);
    const auto& errors = service.searches()[0];
    EXPECT_NE(errors->id(), saved[0].id);
    EXPECT_EQ(errors->name(), "Errors");
    ASSERT_EQ(service.findings_of(errors->id())->size(), 1u);
    EXPECT_EQ(testing::content_of(*(*service.findings_of(errors->id()))[0]),
              "a request failed here");
}

// Closing an open log ends its reader and its processor through the one stop signal, quietly.
TEST_F(KubeSvcTest, ClosingEndsEveryTaskOfTheLogQuietly) {
    const auto path = dir.write("app.log", "x\n");
    {
        auto open = svc->open_file_log(path, {}, [] {});
        ASSERT_TRUE(wait_until([&] { return open->snapshot().all().size() == 1; }));
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Closing file stream"), 1u);
    EXPECT_EQ(log.count("Closing stream"), 1u);
    EXPECT_EQ(log.count("Failed"), 0u);
}

TEST_F(KubeSvcTest, TwoStreamSetsShareNothingButTheRuntime) {
    const auto first_path = dir.write("first.log", "1\n");
    const auto second_path = dir.write("second.log", "2\n");
    auto second = svc->open_file_log(second_path, {}, [] {});
    auto first = svc->open_file_log(first_path, {}, [] {});
    ASSERT_TRUE(wait_until([&] { return second->snapshot().all().size() == 1; }));
    second.reset();
    ASSERT_TRUE(wait_until([&] { return log.count("Closing stream") == 1; }));
    std::ofstream(first_path, std::ios::app) << "more\n";
    ASSERT_TRUE(wait_until([&] { return first->snapshot().all().size() == 2; }));
}

// Clearing needs the lists' write locks: asked for while a frame's snapshot holds them, it
// waits for the snapshot to go instead of dead-locking the frame.
TEST_F(KubeSvcTest, AClearAskedForDuringAFrameHappensWhenItsSnapshotGoes) {
    auto open = svc->open_file_log(dir.write("app.log", "a\nb\n"), {}, [] {});
    ASSERT_TRUE(wait_until([&] { return open->snapshot().all().size() == 2; }));
    {
        const LogSnapshot frame = open->snapshot();
        open->commands().clear();
        EXPECT_EQ(frame.all().size(), 2u);
    }
    EXPECT_EQ(open->snapshot().all().size(), 0u);
}

// A frame's snapshot holds the lists, which the processor needs too; with the channel full, a
// search (and the closing of the log) must still go through at once.
TEST_F(KubeSvcTest, SearchingAndClosingDoNotWaitForAFullChannel) {
    std::optional<WorkerSender> reader;
    auto open = OpenLog::start(svc->runtime(), OpenLogOptions{},
                               [&](ReaderWiring wiring) { reader = std::move(wiring.sender); });
    size_t sent = 0;
    {
        const LogSnapshot frame = open->snapshot();  // the processor stalls on its first line
        while (true) {
            WorkerMsg line = LogLine("line " + std::to_string(sent));
            if (reader->try_send(line) != TrySend::Sent) break;
            ++sent;
        }
        EXPECT_GE(sent, WORKER_CHANNEL_CAPACITY);
        ASSERT_TRUE(open->commands().search("line 7", "line 7$"));
    }
    ASSERT_TRUE(wait_until([&] {
        const LogSnapshot log = open->snapshot();
        return log.all().size() == sent && log.searches().size() == 1 &&
               log.findings_of(log.searches()[0]->id())->size() == 1;
    }));
    {
        const LogSnapshot frame = open->snapshot();
        for (WorkerMsg more = LogLine("more"); reader->try_send(more) == TrySend::Sent;)
            more = LogLine("more");
        open.reset();  // closes while the channel is full and the processor stalls
    }
    reader.reset();
    ASSERT_TRUE(wait_until([&] { return log.count("Closing stream") == 1; }));
}

}  // namespace
}  // namespace trelvik
