#pragma once
// What the namespace and pod lists share: the case-insensitive name filter and the label of an
// empty list. Names are lower-cased once per loaded list, the filter once per frame; cluster
// object names are ASCII (DNS labels), so ASCII case folding is enough. GUI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace trelvik {

// Outline width of the lists' boxes and fields.
inline constexpr float FRAME_BORDER = 1;

// A dimmed label in place of a list that has no rows to show.
void empty_list_label(const char* text);

// Lower-cased names kept beside a list, rebuilt when the list changes.
class NameFilter {
public:
    // Lower-cases every name of `names` (a callable giving the name of index i) when `generation`
    // differs from the one the cache was built for.
    template <class NameOf>
    void update(unsigned long generation, size_t count, const NameOf& name_of) {
        if (generation == generation_ && lowered_.size() == count) return;
        generation_ = generation;
        lowered_.clear();
        lowered_.reserve(count);
        for (size_t i = 0; i < count; ++i) lowered_.push_back(to_lower_ascii(name_of(i)));
    }
    // Whether name i contains `lowered_filter` (already lower-cased).
    bool matches(size_t i, std::string_view lowered_filter) const {
        return lowered_filter.empty() || lowered_[i].find(lowered_filter) != std::string::npos;
    }

private:
    unsigned long generation_ = ~0ul;
    std::vector<std::string> lowered_;
};

}  // namespace trelvik
