// The update service's reply.
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "sources/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const auto reply =
        decode_update_check_response(std::string_view(reinterpret_cast<const char*>(data), size));
    // A reply that decodes gets no further check, while a refused one must carry an error text
    // that is not empty.
    if (!reply) FUZZ_CHECK(!reply.error().to_string().empty());
    return 0;
}
