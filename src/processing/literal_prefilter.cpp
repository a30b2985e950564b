/*
 * Decides cheaply whether a text could match an RE2 expression, so that the expression itself need
 * not run on texts that cannot. The constructor asks RE2 for the strings (atoms) a match depends
 * on, reduces them to distinct literals and groups these by a pair of adjacent bytes. For each
 * text, may_match scans for the pairs, compares the whole literal at each hit and hands the atoms
 * found back to RE2, which says whether they suffice. A false answer rules a match out; a true one
 * only means the expression has to be run. Whenever no filter could be built, the answer is true.
 */
#include "processing/literal_prefilter.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace trelvik {
namespace {

// Atoms shorter than this make RE2 leave an expression unfiltered.
constexpr int MIN_ATOM_LENGTH = 3;

bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// How common a byte is in log text (lower is rarer), for picking the pair to scan for.
int commonness(unsigned char c) {
    static constexpr std::string_view BY_FREQUENCY = "etaoinsrhldcumfpgwybvkxjqz";
    if (c == ' ') return 40;
    if (is_lower_letter(c)) return 30 - int(BY_FREQUENCY.find(char(c)));  // 5 (z) .. 30 (e)
    if (c >= '0' && c <= '9') return 20;
    if (c == '.' || c == '-' || c == '_' || c == '/' || c == ':' || c == '=') return 18;
    return 8;
}

// Position of the adjacent pair with the lowest summed commonness, the first one on a tie. "error"
// scores 53 (er), 46 (rr), 50 (ro) and 50 (or), so the result is 1. A one-byte literal has no pair
// and gives 0.
size_t rarest_pair(std::string_view literal) {
    size_t best = 0;
    int best_score = 1 << 30;
    for (size_t i = 0; i + 1 < literal.size(); ++i) {
        const int score = commonness(uint8_t(literal[i])) + commonness(uint8_t(literal[i + 1]));
        if (score < best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (uint8_t(c) & 0x80) return false;
    return true;
}

// Text byte `t` equals needle byte `n` (lower case) with ASCII letters compared without case.
bool same(unsigned char t, unsigned char n) {
    // Setting bit 0x20 turns "E" (0x45) into "e" (0x65). It is done only for letters, because it
    // would also turn "[" into "{".
    return is_lower_letter(n) ? (t | 0x20) == n : t == n;
}

bool matches_at(std::string_view text, size_t at, std::string_view needle) {
    if (at + needle.size() > text.size()) return false;
    for (size_t i = 0; i < needle.size(); ++i)
        if (!same(uint8_t(text[at + i]), uint8_t(needle[i]))) return false;
    return true;
}

}  // namespace

LiteralPrefilter::LiteralPrefilter(std::string_view pattern) {
    auto filter = std::make_unique<re2::FilteredRE2>(MIN_ATOM_LENGTH);
    RE2::Options options;
    options.set_log_errors(false);
    int id = 0;
    // An expression RE2 rejects leaves filter_ null, as the other early returns do, and may_match
    // then lets every text through.
    if (filter->Add(re2::StringPiece(pattern.data(), pattern.size()), options, &id) != RE2::NoError)
        return;
    std::vector<std::string> atoms;
    // An atom's index in this vector is the number AllPotentials expects later, so the order must
    // be kept.
    filter->Compile(&atoms);
    // Without atoms every text is a candidate; with an atom beyond ASCII, case folding is more
    // than this scan knows.
    if (atoms.empty()) return;
    std::map<std::string, size_t> by_bytes;
    for (size_t i = 0; i < atoms.size(); ++i) {
        std::string_view core = atoms[i];
        if (!is_ascii(core)) return;
        while (!core.empty() && uint8_t(core.front()) <= ' ') core.remove_prefix(1);
        while (!core.empty() && uint8_t(core.back()) <= ' ') core.remove_suffix(1);
        // An atom of blanks alone is counted as present in every text. That can only let more
        // texts through, not lose a match.
        if (core.empty()) {
            always_atoms_.push_back(int(i));
            continue;
        }
        // Atoms that differ only in outer blanks share one literal: " error" and "error " both
        // become "error", and finding it reports both. The shorter core occurs wherever the full
        // atom does.
        auto [it, inserted] = by_bytes.try_emplace(std::string(core), literals_.size());
        if (inserted) literals_.push_back(Literal{std::string(core), rarest_pair(core), {}});
        literals_[it->second].atoms.push_back(int(i));
    }
    // One bit per literal in a scan's result.
    if (literals_.size() > 64) return;
    for (size_t i = 0; i < literals_.size(); ++i) {
        const auto& literal = literals_[i];
        const auto first = uint8_t(literal.bytes[literal.pair]);
        const auto second =
            literal.bytes.size() > 1 ? uint8_t(literal.bytes[literal.pair + 1]) : uint8_t(0);
        const bool single = literal.bytes.size() == 1;
        // Literals with the same pair share one entry, so the scan compares that pair once per
        // step. If literals 0 and 3 share it, the mask is binary 1001.
        auto same_pair = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
            return p.first == first && p.second == second && p.single == single;
        });
        if (same_pair == pairs_.end()) {
            pairs_.push_back(Pair{first, second, single, 0});
            same_pair = pairs_.end() - 1;
        }
        same_pair->literals |= uint64_t(1) << i;
    }
    ascii_literals_ = std::all_of(literals_.begin(), literals_.end(), [](const Literal& l) {
        return std::all_of(l.bytes.begin(), l.bytes.end(),
                           [](char c) { return uint8_t(c) < 0x80; });
    });
    // The answer for a text with none of the literals is the same each time, so it is worked out
    // once here.
    std::vector<int> potentials;
    filter->AllPotentials(always_atoms_, &potentials);
    matches_without_literals_ = !potentials.empty();
    // Set last: a non-null filter_ tells may_match that the literals and pairs are complete.
    filter_ = std::move(filter);
}

LiteralPrefilter::~LiteralPrefilter() = default;
LiteralPrefilter::LiteralPrefilter(LiteralPrefilter&&) noexcept = default;
LiteralPrefilter& LiteralPrefilter::operator=(LiteralPrefilter&&) noexcept = default;

void LiteralPrefilter::check_candidates(std::string_view text, size_t position, const Pair& pair,
                                        uint64_t& found) const {
    // Literals already found are left out, and each round clears the lowest set bit.
    for (uint64_t pending = pair.literals & ~found; pending; pending &= pending - 1) {
        const auto index = size_t(__builtin_ctzll(pending));
        const Literal& literal = literals_[index];
        // The pair sits literal.pair bytes into the literal, so the literal starts that much
        // earlier. The first test keeps the unsigned subtraction from wrapping when the hit is too
        // close to the start of the text.
        if (position >= literal.pair && matches_at(text, position - literal.pair, literal.bytes))
            found |= uint64_t(1) << index;
    }
}

#if defined(__x86_64__)
// Compiled for AVX2 whatever the build's target, so it may run only after the processor check in
// scan. It returns the first position it did not examine, where the narrower loops go on.
__attribute__((target("avx2"))) size_t LiteralPrefilter::scan_wide(std::string_view text,
                                                                   bool& ascii,
                                                                   uint64_t& found) const {
    size_t position = 0;
    __m256i high = _mm256_setzero_si256();
    const __m256i fold = _mm256_set1_epi8(0x20);
    // A step reads 33 bytes, as the second load starts one byte later. With 70 bytes of text it
    // runs at 0 and 32 and returns 64.
    for (; position + 33 <= text.size(); position += 32) {
        const char* at = text.data() + position;
        const __m256i raw0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i raw1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        high = _mm256_or_si256(high, raw0);
        const __m256i folded0 = _mm256_or_si256(raw0, fold);
        const __m256i folded1 = _mm256_or_si256(raw1, fold);
        for (const Pair& pair : pairs_) {
            const __m256i x = is_lower_letter(pair.first) ? folded0 : raw0;
            __m256i hit = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(char(pair.first)));
            // A one-byte literal has no second byte; the 0 stored for it must not be compared.
            if (!pair.single) {
                const __m256i y = is_lower_letter(pair.second) ? folded1 : raw1;
                hit = _mm256_and_si256(hit,
                                       _mm256_cmpeq_epi8(y, _mm256_set1_epi8(char(pair.second))));
            }
            for (auto bits = uint32_t(_mm256_movemask_epi8(hit)); bits; bits &= bits - 1)
                check_candidates(text, position + size_t(__builtin_ctz(bits)), pair, found);
        }
    }
    // The mask takes the top bit of each byte, which is set only outside ASCII.
    if (_mm256_movemask_epi8(high)) ascii = false;
    return position;
}
#else
size_t LiteralPrefilter::scan_wide(std::string_view, bool&, uint64_t&) const { return 0; }
#endif

// Returns one bit per literal found. It goes through the whole text even once all are found, since
// `ascii` must cover every byte.
uint64_t LiteralPrefilter::scan(std::string_view text, bool& ascii) const {
    uint64_t found = 0;
    size_t position = 0;
    ascii = true;
#if defined(__x86_64__)
    // Chosen once per process: the machine does not change under it.
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) position = scan_wide(text, ascii, found);
#endif
#if defined(__SSE2__)
    // Sixteen positions at a time: the byte there and the next one, raw and with ASCII letters
    // folded to lower case, against every literal's pair of bytes.
    __m128i high = _mm_setzero_si128();
    const __m128i fold = _mm_set1_epi8(0x20);
    for (; position + 17 <= text.size(); position += 16) {
        const char* at = text.data() + position;
        const __m128i raw0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i raw1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        high = _mm_or_si128(high, raw0);
        const __m128i folded0 = _mm_or_si128(raw0, fold);
        const __m128i folded1 = _mm_or_si128(raw1, fold);
        for (const Pair& pair : pairs_) {
            const __m128i x = is_lower_letter(pair.first) ? folded0 : raw0;
            __m128i hit = _mm_cmpeq_epi8(x, _mm_set1_epi8(char(pair.first)));
            if (!pair.single) {
                const __m128i y = is_lower_letter(pair.second) ? folded1 : raw1;
                hit = _mm_and_si128(hit, _mm_cmpeq_epi8(y, _mm_set1_epi8(char(pair.second))));
            }
            for (unsigned bits = unsigned(_mm_movemask_epi8(hit)); bits; bits &= bits - 1)
                check_candidates(text, position + size_t(__builtin_ctz(bits)), pair, found);
        }
    }
    if (_mm_movemask_epi8(high)) ascii = false;
#endif
    // Takes what the wide loops left, at least the last byte of a non-empty text, or the whole
    // text without them.
    for (; position < text.size(); ++position) {
        const auto c = uint8_t(text[position]);
        if (c & 0x80) ascii = false;
        for (const Pair& pair : pairs_) {
            if (!same(c, pair.first)) continue;
            // A pair cannot begin at the last byte.
            if (!pair.single &&
                (position + 1 >= text.size() || !same(uint8_t(text[position + 1]), pair.second)))
                continue;
            check_candidates(text, position, pair, found);
        }
    }
    return found;
}

namespace {

bool folds_into_ascii(std::string_view text) {
    return text.find("\u212A") != std::string_view::npos ||
           text.find("\u017F") != std::string_view::npos;
}

}  // namespace

bool LiteralPrefilter::may_match(std::string_view text) const {
    if (!filter_) return true;
    bool ascii = true;
    const uint64_t found = scan(text, ascii);
    // Outside ASCII, case folding turns two characters into ASCII letters, the Kelvin sign
    // (U+212A) into "k" and the long s (U+017F) into "s", which the scan would miss; and a
    // literal beyond ASCII has case variants the scan does not know. Only then does the
    // expression decide.
    if (!ascii && (!ascii_literals_ || folds_into_ascii(text))) return true;
    if (!found) return matches_without_literals_;
    std::vector<int> present = always_atoms_;
    for (uint64_t bits = found; bits; bits &= bits - 1) {
        const auto& atoms = literals_[size_t(__builtin_ctzll(bits))].atoms;
        present.insert(present.end(), atoms.begin(), atoms.end());
    }
    std::sort(present.begin(), present.end());
    std::vector<int> potentials;
    // Only one expression was added, so any result means it. For "error.*timeout", a text with
    // just "error" yields none and is ruled out.
    filter_->AllPotentials(present, &potentials);
    return !potentials.empty();
}

}  // namespace trelvik
