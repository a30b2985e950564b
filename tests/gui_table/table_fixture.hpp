/*
 * Builds log lines and searches from the program's own types, so table tests run real pattern
 * matching. Searches are compiled first; make_line then takes them and attaches, in the given
 * order, those whose matches() accepts the content, while make_lines produces runs of numbered
 * lines without searches.
 */
#pragma once
// Real log records and searches for the table tests.
#include <memory>
#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "processing/log_data.hpp"
#include "processing/search_svc.hpp"

namespace trelvik::testing {

inline std::shared_ptr<Search> make_search(const std::string& pattern, Color32 color,
                                           const std::string& name = "s") {
    return Search::create(Regex::compile(pattern).value(), Uuid::new_v4(),
                          SearchLook{name, "\u23FA", color});
}

// A line with the given content and timestamp, matched by `searches` (in order).
inline LogDataRef make_line(std::string_view content, std::optional<DateTime> ts = {},
                            const std::vector<std::shared_ptr<Search>>& searches = {}) {
    LogDataRef line = LogData::create(content, ts, ts ? ts->timestamp_nanos() : std::nullopt,
                                      LogSource::create("pod-a", "main"));
    for (const auto& search : searches)
        if (search->matches(content)) line->add_search(search);
    return line;
}

inline std::vector<LogDataRef> make_lines(size_t count, size_t first = 0) {
    std::vector<LogDataRef> lines;
    lines.reserve(count);
    for (size_t i = first; i < first + count; ++i) {
        const DateTime ts{int64_t(1'700'000'000 + i), 0};
        lines.push_back(make_line("line " + std::to_string(i), ts));
    }
    return lines;
}

}  // namespace trelvik::testing
