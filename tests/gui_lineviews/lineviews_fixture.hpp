#pragma once
// Real records and a real log processor driven message by message.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui_harness.hpp"
#include "processing_fixture.hpp"
#include "sources/open_log.hpp"

namespace trelvik::testing {

// A line of pod "pod-a", container "main".
LogDataRef pod_line(std::string_view content, std::optional<DateTime> ts = std::nullopt);
// `count` lines "line <i>" with timestamps, i from 0.
std::vector<LogDataRef> numbered(size_t count);

// One file log's search state and lists with its processor, and an open log over them.
// Messages the views send through the log's commands wait in the channel until pump() hands
// them to the processor.
struct LogFixture : ProcessorFixture {
    LogFixture()
        : ProcessorFixture(false),
          open_log(OpenLog::over({channel.first, search_svc, log_data, filtered})) {}

    // Stores file log lines.
    void lines(std::initializer_list<std::string_view> texts);
    // Hands every queued message to the processor.
    void pump();
    // A search from the search box, counted by the processor.
    SearchRef search(std::string_view pattern, std::string name);
    // The active searches, in order.
    std::vector<SearchRef> searches() const;
    size_t queued() const { return channel.second.queued(); }
    LogSnapshot snapshot() const { return open_log->snapshot(); }
    LogCommands& commands() { return open_log->commands(); }

    std::unique_ptr<OpenLog> open_log;
};

}  // namespace trelvik::testing
