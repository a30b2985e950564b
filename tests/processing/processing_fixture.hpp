/*
 * Lets a test hand messages straight to a LogProcessor and look at the outcome as soon as the call
 * returns. The processor is built over the same lists and search service that the fixture exposes,
 * so tests read its results from there. The reading helpers copy the texts or counts out while
 * they hold the read lock, and the caller is left without a lock when it sends the next message.
 */
#pragma once
// A log's shared parts and a processor over them, driven message by message without a runtime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/log_processor.hpp"
#include "support/line_text.hpp"

namespace trelvik::testing {

// "2024-05-01T12:03:05.000000000Z"-style timestamps: minute and second of 2024-05-01 12:xx.
inline std::string stamp(int minute, int second, int nanos = 0) {
    // Zero padding matters: the fraction needs nine digits to be parsed as a timestamp. With
    // fields in range the text is 30 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "2024-05-01T12:%02d:%02d.%09dZ", minute, second, nanos);
    return text;
}

// A new id is drawn on each call, so two searches with the same pattern keep separate findings and
// counts, which are looked up by id.
inline SearchRef make_search(std::string_view pattern, std::string name = "s") {
    return Search::create(
        Regex::compile(pattern).value(), Uuid::new_v4(),
        SearchLook{std::move(name), std::string(SEARCH_ICON), Color32::rgb(1, 2, 3)});
}

struct ProcessorFixture {
    // `is_pod_log` chooses just the facet columns; the source of a line comes with the line
    // itself.
    explicit ProcessorFixture(bool is_pod_log = true, std::vector<SearchRef> initial = {})
        : channel(make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY)),
          search_svc(std::make_shared<RwLocked<SearchSvc>>(std::move(initial))),
          processor(search_svc, log_data, filtered,
                    is_pod_log ? pod_facet_columns() : FacetColumns{}) {}

    void line(std::string pod, std::string text, std::string container = "main") {
        WorkerMsg message = LogLine(std::move(pod), std::move(container), std::move(text));
        processor.handle(message);
    }
    void send(WorkerMsg message) { processor.handle(message); }

    // The contents of a list, in order.
    static std::vector<std::string> contents(const RwLocked<LogList>& list) {
        std::vector<std::string> out;
        auto lines = list.read();  // a guard made inside the for header would end before the loop
        for (const auto& line : *lines) out.emplace_back(testing::content_of(*line));
        return out;
    }
    // A search without an entry gives an empty result, the same as one that found nothing.
    std::vector<std::string> findings(const SearchRef& search) const {
        std::vector<std::string> out;
        auto svc = search_svc->read();
        if (const auto* lines = svc->findings_of(search->id()))
            for (const auto& line : *lines) out.emplace_back(testing::content_of(*line));
        return out;
    }
    // Turns a missing entry into empty counts. A test that must tell the two apart has to call
    // counts_of itself.
    MinuteCounts counts(const SearchRef& search) const {
        auto svc = search_svc->read();
        const auto* counts = svc->timeline_data.counts_of(search->id());
        return counts ? *counts : MinuteCounts{};
    }

    std::pair<WorkerSender, WorkerReceiver> channel;
    SharedLogList log_data = make_log_list();
    SharedLogList filtered = make_log_list();
    SharedSearchSvc search_svc;
    // Declared last because members are built in this order and the processor takes the lists and
    // the service above.
    LogProcessor processor;
};

}  // namespace trelvik::testing
