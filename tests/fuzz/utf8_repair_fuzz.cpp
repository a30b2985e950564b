// UTF-8 repair: whatever the bytes, the repaired text is valid UTF-8, valid text passes
// unchanged, and repairing twice changes nothing more.
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string repaired;
    const bool replaced = append_utf8_lossy(text, repaired);
    FUZZ_CHECK(is_valid_utf8(repaired));
    FUZZ_CHECK(replaced == !is_valid_utf8(text));
    if (!replaced) FUZZ_CHECK(repaired == text);
    FUZZ_CHECK(valid_utf8_prefix(text) <= text.size());

    std::string again;
    FUZZ_CHECK(!append_utf8_lossy(repaired, again));
    FUZZ_CHECK(again == repaired);
    return 0;
}
