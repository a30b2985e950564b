// JSON fields as columns: the fields discovered in the input's lines, the column set built of
// them, and each line's values extracted as the processor does; every value lies within its
// line. Runs expand (fuzz_input.hpp), so lines can nest deeper than an input is long.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "processing/json_columns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const std::string expanded =
        fuzz::expand_runs(std::string_view(reinterpret_cast<const char*>(data), size));
    const fuzz::FuzzInput input(reinterpret_cast<const uint8_t*>(expanded.data()),
                                expanded.size());
    const auto lines = input.parts("\n");
    (void)looks_like_json_object(input.rest());
    const auto fields = discover_json_fields(lines);
    CustomColumnConfig config;
    config.column_data = json_column_data(fields);
    auto paths = json_field_paths(config);
    paths.push_back("a.b");
    JsonColumnExtractor extractor(paths);
    for (const std::string_view text : lines) {
        auto line = LogData::create(text, std::nullopt, std::nullopt, {});
        extractor.extract(*line, text);
        const LogText stored = line->text();
        const std::string_view content = stored;
        for (const auto& path : paths) {
            const auto value = line->column(path, stored);
            if (!value || value->empty()) continue;  // none, or a source column's (no source)
            FUZZ_CHECK(value->data() >= content.data() &&
                       value->data() + value->size() <= content.data() + content.size());
        }
    }
    return 0;
}
