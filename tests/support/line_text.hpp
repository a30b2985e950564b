#pragma once
// Copies of a record's text and column values, for assertions (the record's own accessors hand
// out views that live only as long as the text they come with).
#include <optional>
#include <string>
#include <string_view>

#include "processing/log_data.hpp"

namespace trelvik::testing {

inline std::string content_of(const LogData& line) {
    const LogText text = line.text();
    return std::string(text.view());
}

inline std::optional<std::string> column_of(const LogData& line, std::string_view name) {
    const LogText text = line.text();
    const std::optional<std::string_view> value = line.column(name, text);
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace trelvik::testing
