#include "processing/extract_custom_columns.hpp"

#include "processing/static_regex.hpp"

namespace trelvik {

const Regex CAPTURE_GROUP_REGEX =
    detail::compile_fixed(R"(\(\?P?<(\w+)>(.*?(\([^)]*\))?[^)]*?)\))");
const Regex CAPTURE_GROUP_NAME = detail::compile_fixed(R"(<([^<>]+)>)");

std::vector<CustomColumnData> init_column_data(bool content_visible) {
    std::vector<CustomColumnData> columns;
    for (const auto& def : default_columns(content_visible))
        columns.push_back(def.to_custom_column());
    return columns;
}

ColumnExtractor::ColumnExtractor(Regex regex) : regex_(std::move(regex)) {
    for (const auto& name : regex_.capture_names())
        names_.push_back(name.empty() ? nullptr : std::make_shared<const std::string>(name));
}

void extract_custom_column_data(LogData& line, const ColumnExtractor& extractor) {
    const auto captures = extractor.regex().captures(line.content());
    if (!captures) return;
    const auto& names = extractor.names();
    for (size_t i = 1; i < captures->size() && i < names.size(); ++i) {
        if (!names[i]) continue;
        if (const auto group = captures->get(i))
            line.set_column(names[i], group->start, group->end);
    }
}

void extract_custom_column_data(LogData& line, const Regex& expression) {
    extract_custom_column_data(line, ColumnExtractor(expression));
}

}  // namespace trelvik
