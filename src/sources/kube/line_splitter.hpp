#pragma once
// Cuts a streamed log into lines: "\n" ends a line and one "\r" directly before it is dropped.
// Lines must be valid UTF-8. One splitter per stream; not shared between threads.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace trelvik::kube {

bool is_valid_utf8(std::string_view text);

class LineSplitter {
public:
    // Appends the lines the chunk completes to `lines`. A line that is not valid UTF-8 fails
    // the call; the lines before it have been appended, the rest of the chunk is dropped.
    Status feed(std::string_view chunk, std::vector<std::string>& lines);
    // At the end of the stream: the last line when it had no "\n" (kept as it is).
    Status finish(std::vector<std::string>& lines);
    // Bytes held for a line that is not complete yet.
    size_t pending() const { return partial_.size(); }

private:
    Status emit(std::string line, bool ended, std::vector<std::string>& lines);
    std::string partial_;
};

}  // namespace trelvik::kube
