// A kind of source the program does not have, plugged into an open log: a history read to its
// end over streams named by labels, as a log store's would be.
#include "sources/source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "sources/open_log.hpp"
#include "sources/source_kinds.hpp"
#include "support/line_text.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

using testing::column_of;
using testing::content_of;
using testing::wait_until;

struct StoredStream {
    std::vector<SourceLabel> labels;
    std::vector<std::string> lines;  // in the cluster's form: an RFC 3339 time, a blank, text
};

// The whole kind: its streams go out as batches, then it is complete.
class HistorySource final : public Source {
public:
    explicit HistorySource(std::vector<StoredStream> streams) : streams_(std::move(streams)) {}

    std::string_view kind() const override { return "history"; }
    std::string title() const override { return "history of api"; }
    FacetColumns facet_columns() const override { return {"service", "node"}; }
    void start(Runtime&, ReaderWiring wiring) override {
        for (const StoredStream& stream : streams_) {
            StreamIdentity identity;
            identity.labels = stream.labels;
            LogLines batch(LogSource::create(std::move(identity)));
            for (const std::string& line : stream.lines) {
                batch.append(line);
                sent_ += 1;
                bytes_ += line.size();
            }
            (void)wiring.sender.force_send(std::move(batch));
        }
        done_ = true;
        if (wiring.end_of_file) wiring.end_of_file();
    }
    SourceProgress add_status(SourceStatus& status) const override {
        StatusRow row;
        row.name = "service=api";
        row.state = done_ ? "complete" : "reading";
        row.lines = sent_;
        row.bytes = bytes_.load();
        row.spent = std::chrono::milliseconds(12);
        row.complete = done_;
        status.rows.push_back(std::move(row));
        return SourceProgress{done_, done_};
    }

private:
    std::vector<StoredStream> streams_;
    std::atomic<uint64_t> sent_ = 0;
    std::atomic<uint64_t> bytes_ = 0;
    std::atomic<bool> done_ = false;
};

const std::string LONG_JSON =
    R"({"level":"info","msg":"cache warm","keys":")" + std::string(1500, 'k') + R"("})";

std::vector<StoredStream> history() {
    return {
        {{{"service", "api"}, {"node", "node-a"}},
         {"2027-01-04T10:00:00.000000001Z {\"level\":\"error\",\"msg\":\"upstream refused\"}",
          "2027-01-04T10:00:02.000000000Z GET /v1/orders 200 12ms",
          "2027-01-04T10:00:03.000000000Z " + LONG_JSON}},
        {{{"service", "api"}, {"node", "node-b"}},
         {"2027-01-04T10:00:01.000000000Z Überweisung abgelehnt: Konto gesperrt",
          "2027-01-04T10:00:04.000000000Z java.lang.IllegalStateException: closed",
          "2027-01-04T10:00:04.000000000Z \tat com.example.Pool.take(Pool.java:88)"}},
    };
}

struct HistoryRequest {
    std::vector<StoredStream> streams;
};

TEST(SourceTest, AnOpenLogShowsTheLinesFacetsAndStatusOfAnyKind) {
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    // The kind joins the program's own in one line, and opens as they do.
    SourceKinds kinds = builtin_source_kinds();
    kinds.add<HistoryRequest>("history", [](HistoryRequest request, SourceMaking&) {
        return std::make_shared<HistorySource>(std::move(request.streams));
    });
    const kube::KubeEnvironment no_cluster;
    std::unique_ptr<OpenLog> log =
        open_log_of(*runtime, kinds, HistoryRequest{history()}, LogSetup{}, no_cluster);
    ASSERT_NE(log, nullptr);

    ASSERT_TRUE(wait_until([&] { return log->snapshot().all().size() == 6; }));
    const LogSnapshot snapshot = log->snapshot();
    // The two streams merge by time; each line keeps its stream's labels as columns.
    const LogList& lines = snapshot.all();
    EXPECT_EQ(content_of(*lines[0]), R"({"level":"error","msg":"upstream refused"})");
    EXPECT_EQ(column_of(*lines[0], "node"), "node-a");
    EXPECT_EQ(content_of(*lines[1]), "Überweisung abgelehnt: Konto gesperrt");
    EXPECT_EQ(column_of(*lines[1], "node"), "node-b");
    EXPECT_EQ(content_of(*lines[3]), LONG_JSON);
    EXPECT_EQ(column_of(*lines[5], "service"), "api");
    EXPECT_EQ(column_of(*lines[5], "zone"), std::nullopt);

    // Its labels are facets from the first line on.
    const auto& counts = snapshot.facets().counts;
    ASSERT_TRUE(counts.contains("node"));
    EXPECT_EQ(counts.at("node").at("node-a"), 3);
    EXPECT_EQ(counts.at("node").at("node-b"), 3);
    EXPECT_EQ(counts.at("service").at("api"), 6);

    // Its status is the log's, and a history read to its end ends the log.
    ASSERT_TRUE(wait_until([&] { return log->source_status().ended; }));
    const SourceStatus status = log->source_status();
    EXPECT_TRUE(status.idle);
    ASSERT_EQ(status.rows.size(), 1u);
    EXPECT_EQ(status.rows[0].state, "complete");
    EXPECT_EQ(status.rows[0].lines, 6u);
    EXPECT_GT(status.rows[0].bytes.value_or(0), 1500u);
    EXPECT_TRUE(status.streams.empty());
    EXPECT_TRUE(status.files.empty());
    EXPECT_EQ(log->sources().front()->title(), "history of api");
    EXPECT_NE(log->find_source<HistorySource>(), nullptr);
}

// A request no kind takes opens nothing, and the program's kinds still open their own.
TEST(SourceTest, OnlyARegisteredKindOpensALog) {
    auto runtime = Runtime::create({.worker_threads = 1}).value();
    const kube::KubeEnvironment no_cluster;
    const SourceKinds kinds = builtin_source_kinds();
    EXPECT_EQ(open_log_of(*runtime, kinds, HistoryRequest{history()}, LogSetup{}, no_cluster),
              nullptr);
    EXPECT_EQ(kinds.word<HistoryRequest>(), "");
    EXPECT_EQ(kinds.word<FileLogRequest>(), "files");
    std::unique_ptr<OpenLog> log = open_log_of(
        *runtime, kinds, FileLogRequest{{"/nonexistent/app.log"}}, LogSetup{}, no_cluster);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->sources().front()->kind(), "files");
    EXPECT_EQ(log->sources().front()->title(), "app.log");
}

// A log of two sources is idle and ended only once both are.
TEST(SourceTest, SeveralSourcesEndTogether) {
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    auto first = std::make_shared<HistorySource>(history());
    OpenLogOptions options;
    options.sources = {first};
    std::unique_ptr<OpenLog> one = OpenLog::start(*runtime, std::move(options));
    ASSERT_TRUE(wait_until([&] { return one->source_status().ended; }));

    struct Unread final : Source {
        std::string_view kind() const override { return "unread"; }
        std::string title() const override { return "unread"; }
        void start(Runtime&, ReaderWiring) override {}
        SourceProgress add_status(SourceStatus&) const override { return {}; }
    };
    OpenLogOptions both;
    both.sources = {std::make_shared<HistorySource>(history()), std::make_shared<Unread>()};
    std::unique_ptr<OpenLog> two = OpenLog::start(*runtime, std::move(both));
    ASSERT_TRUE(wait_until([&] { return two->snapshot().all().size() == 6; }));
    const SourceStatus status = two->source_status();
    EXPECT_FALSE(status.idle);
    EXPECT_FALSE(status.ended);
    EXPECT_EQ(status.rows.size(), 1u);
}

}  // namespace
}  // namespace trelvik
