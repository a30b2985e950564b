/*
 * Converts bytes to base64 text and back, three bytes to four symbols, by way of a 24-bit number.
 * One alphabet serves both directions: the encoder indexes it, and the decode table is its
 * inverse, built at compile time.
 */
#include "sources/kube/base64.hpp"

#include <array>
#include <cstdint>

namespace trelvik::kube {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte that is not a symbol. '=' is among them, so the decoder has to handle padding
// before the lookup.
constexpr std::array<int8_t, 256> make_decode_table() {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (size_t i = 0; i < ALPHABET.size(); ++i) table[uint8_t(ALPHABET[i])] = int8_t(i);
    return table;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give "TWFu".
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(ALPHABET[(n >> shift) & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One byte left gives two symbols, two bytes give three: "M" becomes "TQ==", "Ma" becomes
    // "TWE=".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
    return out;
}

// Empty text decodes to an empty string, not to nothing.
std::optional<std::string> decode_base64(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (const char c : text)
        if (c != '\n' && c != '\r') symbols.push_back(c);
    if (symbols.size() % 4 != 0) return std::nullopt;

    std::string out;
    out.reserve(symbols.size() / 4 * 3);
    for (size_t i = 0; i < symbols.size(); i += 4) {
        const bool last = i + 4 == symbols.size();
        int padding = 0;
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = symbols[i + k];
            // '=' is padding only in the last two places of the last group; elsewhere the table
            // lookup rejects it.
            if (c == '=' && last && k >= 2) {
                ++padding;
                // Shifting in zeros keeps the earlier bits in place: "TQ==" gives 0x4D0000, so the
                // one byte written is 0x4D, "M".
                n <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            const int8_t value = DECODE[uint8_t(c)];
            if (value < 0) return std::nullopt;
            n = n << 6 | uint32_t(value);
        }
        out.push_back(char(n >> 16));
        if (padding < 2) out.push_back(char(n >> 8 & 0xff));
        if (padding < 1) out.push_back(char(n & 0xff));
    }
    return out;
}

}  // namespace trelvik::kube
