#pragma once
// Taking a fuzz input apart: leading bytes as small choices, the rest as text, optionally in
// parts separated by a marker that does not occur in ordinary seeds, and runs that expand to
// texts far longer than an input may be (a document nested a million levels deep).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::fuzz {

// The byte that opens and closes a run: "\x01" N UNIT "\x01" stands for UNIT (1 to 16 bytes)
// repeated (N + 1) * 4096 times, so "\x01\xff[\x01" is a million "[". Text without the byte
// reads as it is; a run that is not closed, or whose unit is empty or too long, stays as written.
inline constexpr char RUN_MARK = '\x01';
inline constexpr size_t RUN_STEP = 4096;
inline constexpr size_t RUN_MAX_UNIT = 16;

inline std::string expand_runs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t mark; (mark = text.find(RUN_MARK, at)) != std::string_view::npos;) {
        const size_t close = mark + 2 < text.size() ? text.find(RUN_MARK, mark + 2)
                                                     : std::string_view::npos;
        const size_t unit_size = close == std::string_view::npos ? 0 : close - mark - 2;
        if (unit_size == 0 || unit_size > RUN_MAX_UNIT) {
            out.append(text.substr(at, mark + 1 - at));
            at = mark + 1;
            continue;
        }
        out.append(text.substr(at, mark - at));
        const size_t times = (static_cast<uint8_t>(text[mark + 1]) + size_t(1)) * RUN_STEP;
        const std::string_view unit = text.substr(mark + 2, unit_size);
        for (size_t i = 0; i < times; ++i) out.append(unit);
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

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
