/*
 * Validates, repairs, cuts and escapes byte strings that are meant to be UTF-8. The validating,
 * decoding and terminal-escaping functions share sequence_length as their judge of a well-formed
 * character, so they agree on where bad bytes begin. Repair and terminal escaping both alternate
 * between copying a good run whole and replacing the few bytes that stopped it. Functions with an
 * `out` parameter append and leave its earlier content alone. NulCollapser carries its count from
 * one feed to the next, so finish must follow the last feed or trailing NULs are never written.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trelvik {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at text[pos] (1 to 4), or 0 when it is ill-formed;
// `subpart` then holds the length of its maximal subpart (at least 1), the bytes that one
// replacement character stands for.
size_t sequence_length(std::string_view text, size_t pos, size_t& subpart) {
    const auto c0 = static_cast<unsigned char>(text[pos]);
    subpart = 1;
    size_t need = 0;
    // Bounds for the second byte only; later bytes may be any continuation. Four leads narrow
    // them: E0 and F0 raise the lower bound to reject overlong forms, ED lowers the upper one to
    // reject surrogates (ED A0 80 would be U+D800), and F4 lowers it to stop at U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c0 < 0x80) return 1;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        need = 1;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 2;
        if (c0 == 0xE0) low = 0xA0;
        if (c0 == 0xED) high = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 3;
        if (c0 == 0xF0) low = 0x90;
        if (c0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        // A character cut off by the end of the text counts as ill-formed, with subpart covering
        // the bytes that did fit: a final E2 82 gives 0 and subpart 2.
        if (pos + i >= text.size()) return 0;
        const auto c = static_cast<unsigned char>(text[pos + i]);
        const bool ok = i == 1 ? (c >= low && c <= high) : is_continuation(c);
        if (!ok) return 0;
        subpart = i + 1;
    }
    return need + 1;
}

// The length of the ASCII run at the start of `text`: 64 bytes at a time while they are all
// ASCII (log lines mostly are), then 16 at a time to find the first other byte.
size_t ascii_prefix(std::string_view text) {
    const char* p = text.data();
    const size_t size = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    const auto load = [p](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    for (; i + 64 <= size; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                         _mm_or_si128(load(i + 32), load(i + 48)));
        // The mask gathers the top bit of each byte, set only outside ASCII. Breaking leaves i at
        // the start of this block, so the next loop searches it again in finer steps.
        if (_mm_movemask_epi8(any)) break;
    }
    for (; i + 16 <= size; i += 16) {
        // Bit k of the mask belongs to byte i + k, so the count of trailing zeros is the offset of
        // the first non-ASCII byte.
        if (const int high = _mm_movemask_epi8(load(i)))
            return i + size_t(__builtin_ctz(unsigned(high)));
    }
#endif
    while (i < size && !(static_cast<unsigned char>(p[i]) & 0x80)) ++i;
    return i;
}

// The length of the run of NUL bytes at the start of `text`, 64 bytes at a time.
size_t nul_prefix(std::string_view text) {
    const char* p = text.data();
    const size_t size = text.size();
    size_t i = 0;
#if defined(__SSE2__)
    const auto load = [p](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= size; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                         _mm_or_si128(load(i + 32), load(i + 48)));
        // The OR of four chunks has a zero byte only where all four do, so 0xFFFF means 64 NULs.
        // Otherwise the byte loop below finds the exact end.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
    }
#endif
    while (i < size && p[i] == '\0') ++i;
    return i;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        pos += ascii_prefix(text.substr(pos));
        if (pos >= text.size()) break;
        size_t subpart = 0;
        const size_t length = sequence_length(text, pos, subpart);
        if (length == 0) return pos;
        pos += length;
    }
    return text.size();
}

bool append_utf8_lossy(std::string_view text, std::string& out) {
    size_t valid = valid_utf8_prefix(text);
    if (valid == text.size()) {
        out.append(text);
        return false;
    }
    out.reserve(out.size() + text.size() + 8);
    size_t pos = 0;
    while (pos < text.size()) {
        out.append(text.substr(pos, valid - pos));
        pos = valid;
        if (pos >= text.size()) break;
        size_t subpart = 1;
        // Called for subpart alone: valid_utf8_prefix stopped here because this same call returned
        // 0. Subpart is at least 1, so the loop always advances.
        sequence_length(text, pos, subpart);
        out.append(REPLACEMENT_CHARACTER);
        pos += subpart;
        valid = pos + valid_utf8_prefix(text.substr(pos));
    }
    return true;
}

void NulCollapser::feed(std::string_view block, std::string& out) {
    size_t pos = 0;
    while (pos < block.size()) {
        if (block[pos] == '\0') {
            const size_t run = nul_prefix(block.substr(pos));
            run_ += run;
            pos += run;
            continue;
        }
        // Ordinary bytes follow, so a run counted so far, perhaps in an earlier block, is written
        // before them. Blocks "a\0\0" and "\0\0b" thus give one mark for 4 NULs between a and b.
        finish(out);
        const void* nul = std::memchr(block.data() + pos, '\0', block.size() - pos);
        const size_t end =
            nul ? size_t(static_cast<const char*>(nul) - block.data()) : block.size();
        out.append(block.substr(pos, end - pos));
        pos = end;
    }
}

void NulCollapser::finish(std::string& out) {
    if (run_ == 0) return;
    if (run_ < COLLAPSED_RUN) {
        // Counting run_ itself down leaves it at 0, ready for the next run.
        for (; run_ > 0; --run_) out += REPLACEMENT_CHARACTER;
        return;
    }
    out += REPLACEMENT_CHARACTER;
    out += '(';
    out += std::to_string(run_);
    out += " NUL bytes)";
    run_ = 0;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    // Needed for an empty text: the search would return its begin, which equals its end and would
    // read as not found.
    if (needle.empty()) return true;
    const auto same = [](char a, char b) { return to_lower_ascii(a) == to_lower_ascii(b); };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), same) != text.end();
}

Utf8Char decode_utf8(std::string_view text) {
    size_t subpart = 0;
    const size_t size = sequence_length(text, 0, subpart);
    // One byte is consumed here, not the maximal subpart, so a cut-off E2 82 decodes as two
    // replacement characters where append_utf8_lossy writes one.
    if (size == 0) return {0xFFFD, 1};
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte's payload: 7, 5, 4 or 3 bits for sequences of 1 to 4 bytes.
    static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = lead & LEAD_MASK[size];
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    for (size_t i = 1; i < size; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {code, size};
}

std::string_view utf8_head(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t size = max_bytes;
    // A character is at most 4 bytes: its lead byte is among the 3 bytes before a continuation.
    for (size_t back = 0; back < 3 && size > 0; ++back) {
        // text[size] is the first byte left out, in range because the text is longer than
        // max_bytes. If it is no continuation byte, the cut falls between characters.
        if ((static_cast<unsigned char>(text[size]) & 0xC0) != 0x80) return text.substr(0, size);
        --size;
    }
    // Reached after three steps back or at offset 0. Without a lead byte here the bytes are
    // strays, and the full max_bytes is kept. With one, the result can be empty: a three-byte
    // character cut at 2 gives nothing.
    const bool at_lead = (static_cast<unsigned char>(text[size]) & 0xC0) != 0x80;
    return text.substr(0, at_lead ? size : max_bytes);
}

void append_control_escape(char c, std::string& out) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    out += "\\u00";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

void append_json_string(std::string_view text, std::string& out) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (is_control_char(c)) {
            append_control_escape(c, out);
        } else {
            // DEL also lands here, since is_control_char covers only bytes below 0x20.
            out += c;
        }
    }
    out += '"';
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex_escape(unsigned char byte, std::string_view prefix, std::string& out) {
    out += prefix;
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0xF];
}

// The length of the run at the start of `text` that a terminal shows as it is: printable ASCII,
// tabs, and well-formed UTF-8 other than C1 controls (U+0080 to U+009F, "\xC2\x80".."\x9F").
size_t terminal_safe_prefix(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) return at;
            ++at;
            continue;
        }
        size_t subpart = 0;
        const size_t length = sequence_length(text, at, subpart);
        if (length == 0) return at;
        // The second byte exists, because a well-formed sequence led by C2 has length 2.
        if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return at;
        at += length;
    }
    return at;
}

}  // namespace

bool needs_terminal_escape(std::string_view text) {
    return terminal_safe_prefix(text) != text.size();
}

void append_terminal_safe(std::string_view text, std::string& out) {
    while (!text.empty()) {
        const size_t safe = terminal_safe_prefix(text);
        out.append(text.substr(0, safe));
        text.remove_prefix(safe);
        if (text.empty()) return;
        const auto c = static_cast<unsigned char>(text[0]);
        // What stops a safe run at 0xC2 with a continuation byte is a C1 control.
        const bool c1_control =
            c == 0xC2 && text.size() > 1 && is_continuation(static_cast<unsigned char>(text[1]));
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
            text.remove_prefix(1);
        } else if (c1_control) {
            append_hex_escape(static_cast<unsigned char>(text[1]), "\\u00", out);
            text.remove_prefix(2);
        } else {
            append_hex_escape(c, "\\x", out);
            text.remove_prefix(1);
        }
    }
}

std::string outside_text(std::string_view text, size_t max_bytes) {
    // The limit counts bytes before escaping, so the result may be longer than max_bytes. Cutting
    // first also keeps an escape from being split.
    const std::string_view head = utf8_head(text, max_bytes);
    std::string out;
    out.reserve(head.size() + 32);
    append_terminal_safe(head, out);
    if (head.size() < text.size())
        out += "... (" + std::to_string(text.size() - head.size()) + " more bytes)";
    return out;
}

std::string_view trim(std::string_view text, std::string_view chars) {
    const size_t first = text.find_first_not_of(chars);
    // Nothing but `chars`, or an empty text. Past this check a kept byte exists, so the search
    // from the end finds one at or after `first`.
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

}  // namespace trelvik
