#pragma once
// Random version-4 UUIDs. Generation is cheap (a per-thread generator seeded from the OS),
// because every log line gets one.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik {

class Uuid {
public:
    constexpr Uuid() = default;
    static Uuid new_v4();
    // A version-4-shaped id made of two numbers (48 and 32 bits used), for ids that need only
    // be unique within the process.
    static Uuid from_parts(uint64_t high, uint32_t low);
    static constexpr Uuid nil() { return Uuid(); }
    // Accepts the hyphenated form in either case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);

    std::string to_string() const;  // lower-case hyphenated form
    bool is_nil() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace trelvik

template <>
struct std::hash<trelvik::Uuid> {
    size_t operator()(const trelvik::Uuid& id) const noexcept;
};
