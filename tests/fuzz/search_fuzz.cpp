// The search box: a typed query turned into a pattern in either mode and compiled into a
// search, which then runs over the query and the rest of the input. In the case-insensitive
// mode every query (valid UTF-8, of a typed length) compiles and finds itself, in any ASCII case.
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "fuzz_input.hpp"
#include "processing/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    fuzz::FuzzInput input(data, size);
    const SearchMode mode = input.flag() ? SearchMode::Regex : SearchMode::CaseInsensitive;
    const auto parts = input.parts("\n");
    const std::string_view query = parts.front();
    const std::string pattern = search_box_pattern(query, mode);
    const auto search = make_search(std::nullopt, "fuzz", pattern, Color32::rgb(1, 2, 3));
    if (mode == SearchMode::CaseInsensitive && is_valid_utf8(query) && query.size() <= 1000) {
        FUZZ_CHECK(search.has_value());
        FUZZ_CHECK((*search)->matches(query));
        FUZZ_CHECK((*search)->matches(to_lower_ascii(query)));
    }
    if (!search) {
        FUZZ_CHECK(!search.error().to_string().empty());
        return 0;
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const bool matched = (*search)->matches(parts[i]);
        FUZZ_CHECK(matched == (*search)->regex().is_match(parts[i]));
        if (const auto found = (*search)->regex().find(parts[i]))
            FUZZ_CHECK(found->end <= parts[i].size());
    }
    return 0;
}
