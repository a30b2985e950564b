#pragma once
// Taking a fuzz input apart: leading bytes as small choices, the rest as text, optionally in
// parts separated by a marker that does not occur in ordinary seeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace trelvik::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    // The next byte (0 once the input is used up).
    uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto value = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    bool flag() { return byte() & 1; }
    std::string_view rest() const { return rest_; }

    // The rest cut at every `marker`, in order (one part when there is none).
    std::vector<std::string_view> parts(std::string_view marker) const {
        std::vector<std::string_view> out;
        std::string_view text = rest_;
        for (size_t at; (at = text.find(marker)) != std::string_view::npos;) {
            out.push_back(text.substr(0, at));
            text.remove_prefix(at + marker.size());
        }
        out.push_back(text);
        return out;
    }

private:
    std::string_view rest_;
};

// Stops the target when a property it checks does not hold: libFuzzer keeps the input as a
// crash, the corpus run fails.
#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition,       \
                         __FILE__, __LINE__);                                        \
            __builtin_trap();                                                        \
        }                                                                            \
    } while (0)

}  // namespace trelvik::fuzz
