/*
 * Makes, reads, prints and hashes 128-bit ids stored as 16 bytes in text order. Random ids come
 * from a generator that each thread seeds on first use, so threads share no generator state; ids
 * built from numbers get the same version and variant bits. Parsing and printing mirror each
 * other, with hyphens before bytes 4, 6, 8 and 10.
 */
#include "base/uuid.hpp"

#include <cstring>
#include <random>

namespace trelvik {
namespace {

// xoshiro256**: fast, good statistical quality; not for secrets, which ids are not.
class Xoshiro256 {
public:
    Xoshiro256() {
        std::random_device device;
        // The device yields 32 bits a call, so each 64-bit word takes two.
        for (auto& word : state_) word = (uint64_t(device()) << 32) ^ device();
    }
    uint64_t next() {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        // Saved before state_[1] changes below; the order of these updates determines the
        // sequence.
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

private:
    // k must be 1 to 63, since a shift by 64 is undefined.
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t state_[4];
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hyphen_position(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::new_v4() {
    thread_local Xoshiro256 generator;
    Uuid id;
    const uint64_t hi = generator.next();
    const uint64_t lo = generator.next();
    std::memcpy(id.bytes_.data(), &hi, 8);
    std::memcpy(id.bytes_.data() + 8, &lo, 8);
    id.bytes_[6] = (id.bytes_[6] & 0x0F) | 0x40;  // version 4
    id.bytes_[8] = (id.bytes_[8] & 0x3F) | 0x80;  // RFC 4122 variant
    return id;
}

Uuid Uuid::from_parts(uint64_t high, uint32_t low) {
    Uuid id;
    // Takes the low 48 bits of high, most significant byte first; bytes 7 and 9 to 11 stay zero.
    for (size_t i = 0; i < 6; ++i) id.bytes_[i] = uint8_t(high >> (8 * (5 - i)));
    id.bytes_[6] = 0x40;  // version 4
    id.bytes_[8] = 0x80;  // RFC 4122 variant
    for (size_t i = 0; i < 4; ++i) id.bytes_[12 + i] = uint8_t(low >> (8 * (3 - i)));
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (is_hyphen_position(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a hyphen
        // and i + 1 stays inside the text.
        const int hi = hex_value(text[i]);
        const int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0 || is_hyphen_position(i + 1)) return std::nullopt;
        id.bytes_[byte++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return id;
}

std::string Uuid::to_string() const {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(DIGITS[bytes_[i] >> 4]);
        out.push_back(DIGITS[bytes_[i] & 0x0F]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace trelvik

size_t std::hash<trelvik::Uuid>::operator()(const trelvik::Uuid& id) const noexcept {
    uint64_t hi = 0;
    uint64_t lo = 0;
    std::memcpy(&hi, id.bytes().data(), 8);
    std::memcpy(&lo, id.bytes().data() + 8, 8);
    // Multiplying one half keeps equal non-zero halves from cancelling to 0, as a plain XOR would.
    return size_t(hi ^ (lo * 0x9E3779B97F4A7C15ULL));
}
