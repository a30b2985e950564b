// The column generator: an expression built from any sample line, and the editor's columns
// extracted with it against the sample, flags set.
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/regex_generator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const std::string_view sample(reinterpret_cast<const char*>(data), size);
    const auto generated = generate_regex(sample);
    if (!generated) return 0;
    auto extracted = extract_columns(init_column_data(false), generated->regex, sample);
    apply_generated_flags(extracted.column_data, generated->infos);
    return 0;
}
