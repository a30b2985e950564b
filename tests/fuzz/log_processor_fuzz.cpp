// Log lines through parsing and the processor. The input's first line is a search pattern, its
// second a column expression (a JSON column set when it is "json"), the rest are lines of two
// sources, sent in batches, with the search, the columns and a facet filter on the first
// source arriving part-way. Every line is stored once, parsed stamps keep the list in order,
// and the shown lines are a subset of the stored ones.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "processing/log_processor.hpp"

namespace {

using namespace trelvik;

void send(LogProcessor& processor, WorkerMsg message) { processor.handle(message); }

std::optional<ColumnConfig> column_config(std::string_view expression) {
    if (expression == "json")
        return ColumnConfig{Regex(), {"level"}, std::vector<std::string>{"level", "msg", "a.b"}};
    auto regex = Regex::compile(expression);
    if (!regex) return std::nullopt;
    FacetColumns facets;
    for (const auto& name : regex->capture_names())
        if (!name.empty()) facets.insert(name);
    return ColumnConfig{std::move(*regex), std::move(facets), std::nullopt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    const uint8_t choices = input.byte();
    const bool is_pod_log = choices & 1;
    const auto parts = input.parts("\n");
    if (parts.size() < 3) return 0;

    auto search_svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    SharedLogList log_data = make_log_list();
    SharedLogList filtered = make_log_list();
    LogProcessor processor(search_svc, log_data, filtered,
                           is_pod_log ? pod_facet_columns() : FacetColumns{});

    const Rc<LogSource> sources[] = {LogSource::create("pod-a", "main"),
                                     LogSource::create("pod-b", "sidecar")};
    const size_t middle = 2 + (parts.size() - 2) / 2;
    size_t sent = 0;
    for (size_t i = 2; i < parts.size(); ++i) {
        if (i == middle) {
            if (auto search = make_search(std::nullopt, "s", parts[0], std::nullopt))
                send(processor, AddSearch{*search});
            if (auto columns = column_config(parts[1])) send(processor, std::move(*columns));
            FacetFilters filters;
            filters.set_checked("Pod", "pod-a", true);
            if (choices & 2) send(processor, ApplyFacetFilters{std::move(filters)});
        }
        LogLines batch(sources[parts[i].size() % 2]);
        batch.append(parts[i]);
        sent += batch.size();
        send(processor, std::move(batch));
    }

    const auto stored = log_data->read();
    FUZZ_CHECK(stored->size() == sent);
    std::optional<int64_t> last_key;
    for (const auto& line : *stored) {
        const LogText text = line->text();
        FUZZ_CHECK(is_valid_utf8(text));
        const auto key = line->sort_key();
        if (!key) continue;
        if (last_key) FUZZ_CHECK(*last_key <= *key);
        last_key = key;
    }
    FUZZ_CHECK(filtered->read()->size() <= stored->size());
    return 0;
}
