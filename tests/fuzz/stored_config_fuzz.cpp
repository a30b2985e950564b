// The stored configuration: any text either fails to decode with a message or decodes,
// upgrades, and then survives its own encoding unchanged. Runs expand (fuzz_input.hpp), so the
// text can nest deeper than an input is long.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const std::string text =
        fuzz::expand_runs(std::string_view(reinterpret_cast<const char*>(data), size));
    auto config = decode_config(text);
    if (!config) {
        FUZZ_CHECK(!config.error().to_string().empty());
        return 0;
    }
    migrate_config(*config);
    const auto encoded = encode_config(*config);
    FUZZ_CHECK(encoded.has_value());
    const auto decoded = decode_config(*encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(same_stored_form(*config, *decoded));
    return 0;
}
