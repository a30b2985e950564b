/*
 * Builds log records for tests and drives a log processor synchronously. Stored lines go to the
 * processor directly as messages, while commands sent through the open log stay queued until a
 * pump drains the channel.
 */
#include "lineviews_fixture.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace trelvik::testing {

LogDataRef pod_line(std::string_view content, std::optional<DateTime> ts) {
    return LogData::create(content, ts, ts ? ts->timestamp_nanos() : std::nullopt,
                           LogSource::create("pod-a", "main"));
}

std::vector<LogDataRef> numbered(size_t count) {
    std::vector<LogDataRef> lines;
    for (size_t i = 0; i < count; ++i) {
        const DateTime ts{int64_t(1'700'000'000 + i), 0};
        lines.push_back(pod_line("line " + std::to_string(i), ts));
    }
    return lines;
}

void LogFixture::lines(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
        WorkerMsg message = LogLine(LineText(text));
        processor.handle(message);
    }
}

void LogFixture::pump() {
    std::vector<WorkerMsg> batch;
    // Ends only when a receive returns nothing, so messages queued during handling are processed
    // too.
    while (channel.second.try_receive_batch(batch, 1000) > 0) {
        processor.handle_batch(batch);
        batch.clear();
    }
}

SearchRef LogFixture::search(std::string_view pattern, std::string name) {
    EXPECT_TRUE(commands().search(std::move(name), pattern));
    pump();
    // The command only queues the search, so pump() must run before the new one can be last in the
    // list.
    return searches().back();
}

std::vector<SearchRef> LogFixture::searches() const {
    const auto svc = search_svc->read();
    return svc->searches;
}

}  // namespace trelvik::testing
