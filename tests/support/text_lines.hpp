#pragma once
// A program's output as its lines, for assertions.
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::testing {

// The lines of `text` without their "\n"; a last line without one counts too.
inline std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace trelvik::testing
