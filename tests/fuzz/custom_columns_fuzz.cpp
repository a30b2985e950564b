// Custom columns from a named-group expression: the first line of the input is the expression,
// the others are log lines. Each line's columns are extracted as the processor does, every
// value lies within the line, and the editor's columns are recomputed with each line as its
// test text; each group is renamed as the editor does.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/log_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    fuzz::FuzzInput input(data, size);
    const auto parts = input.parts("\n");
    auto regex = Regex::compile(parts.front());
    if (!regex) return 0;
    const ColumnExtractor extractor(*regex);
    std::vector<CustomColumnData> columns = init_column_data(true);
    for (size_t i = 1; i < parts.size(); ++i) {
        auto line = LogData::create(parts[i], std::nullopt, std::nullopt, {});
        extract_custom_column_data(*line, parts[i], extractor);
        const LogText text = line->text();
        for (const ColumnName& name : extractor.names()) {
            if (!name) continue;
            // A group named like a source column that took no part gives the (empty) source's.
            const auto value = line->column(*name, text);
            if (value && !value->empty()) {
                const std::string_view content = text;
                FUZZ_CHECK(value->data() >= content.data() &&
                           value->data() + value->size() <= content.data() + content.size());
            }
        }
        columns = extract_columns(columns, *regex, parts[i]).column_data;
    }
    for (const ColumnName& name : extractor.names())
        if (name) (void)rename_capture_group(parts.front(), *name, "renamed");
    return 0;
}
