/*
 * Collects stream chunks into lines and checks each complete line as UTF-8. feed keeps the
 * unfinished tail in partial_ between calls, and finish hands it over when the stream ends; both
 * go through emit. The check waits for the whole line because a chunk may end in the middle of a
 * character.
 */
#include "sources/kube/line_splitter.hpp"

#include <cstdint>

namespace trelvik::kube {

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = uint8_t(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        // The smallest code point that needs this length, so C0 80, which decodes to 0, is
        // rejected as overlong.
        uint32_t minimum = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2, code = byte & 0x1F, minimum = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, code = byte & 0x0F, minimum = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, code = byte & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

Status LineSplitter::emit(std::string line, bool ended, std::vector<std::string>& lines) {
    if (ended && line.ends_with('\r')) line.pop_back();
    if (!is_valid_utf8(line)) return make_error("stream did not contain valid UTF-8");
    lines.push_back(std::move(line));
    return {};
}

Status LineSplitter::feed(std::string_view chunk, std::vector<std::string>& lines) {
    while (!chunk.empty()) {
        const auto newline = chunk.find('\n');
        if (newline == std::string_view::npos) {
            partial_.append(chunk);
            return {};
        }
        partial_.append(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
        std::string line = std::move(partial_);
        // A moved-from string has no guaranteed content, so it is cleared before the next line
        // builds on it.
        partial_.clear();
        if (auto ok = emit(std::move(line), true, lines); !ok) return ok;
    }
    return {};
}

Status LineSplitter::finish(std::vector<std::string>& lines) {
    // Empty when the stream ended with a newline, so no extra empty line is added.
    if (partial_.empty()) return {};
    std::string line = std::move(partial_);
    partial_.clear();
    return emit(std::move(line), false, lines);
}

}  // namespace trelvik::kube
