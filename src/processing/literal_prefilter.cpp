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
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < text.size(); ++i)
        if (uint8_t(text[i]) & 0x80) return false;
    return true;
}

// Text byte `t` equals needle byte `n` (lower case) with ASCII letters compared without case.
bool same(unsigned char t, unsigned char n) { return is_lower_letter(n) ? (t | 0x20) == n : t == n; }

bool matches_at(std::string_view text, size_t at, std::string_view needle) {
    for (size_t i = 0; i < needle.size(); ++i)
        if (!same(uint8_t(text[at + i]), uint8_t(needle[i]))) return false;
    return true;
}

}  // namespace

bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle, size_t pair) {
    if (needle.empty()) return true;
    if (needle.size() > text.size()) return false;
    const size_t last_start = text.size() - needle.size();
    size_t start = 0;
    if (needle.size() >= 2) {
#if defined(__SSE2__)
        const auto first = uint8_t(needle[pair]);
        const auto second = uint8_t(needle[pair + 1]);
        const __m128i want_first = _mm_set1_epi8(char(first));
        const __m128i want_second = _mm_set1_epi8(char(second));
        const __m128i fold_first = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
        const __m128i fold_second = _mm_set1_epi8(is_lower_letter(second) ? 0x20 : 0);
        // Sixteen candidate starts at a time: the pair's bytes of each, compared at once.
        for (; start + pair + 1 + 16 <= text.size() && start <= last_start; start += 16) {
            const char* at = text.data() + start + pair;
            const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), fold_first);
            const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), fold_second);
            unsigned hits = unsigned(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
            while (hits) {
                const size_t candidate = start + size_t(__builtin_ctz(hits));
                if (candidate <= last_start && matches_at(text, candidate, needle)) return true;
                hits &= hits - 1;
            }
        }
#else
        (void)pair;
#endif
    }
    for (; start <= last_start; ++start)
        if (matches_at(text, start, needle)) return true;
    return false;
}

LiteralPrefilter::LiteralPrefilter(std::string_view pattern) {
    auto filter = std::make_unique<re2::FilteredRE2>(MIN_ATOM_LENGTH);
    RE2::Options options;
    options.set_log_errors(false);
    int id = 0;
    if (filter->Add(re2::StringPiece(pattern.data(), pattern.size()), options, &id) !=
        RE2::NoError)
        return;
    std::vector<std::string> atoms;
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
        if (core.empty()) {
            always_atoms_.push_back(int(i));
            continue;
        }
        auto [it, inserted] = by_bytes.try_emplace(std::string(core), literals_.size());
        if (inserted) literals_.push_back(Literal{std::string(core), rarest_pair(core), {}});
        literals_[it->second].atoms.push_back(int(i));
    }
    std::vector<int> potentials;
    filter->AllPotentials(always_atoms_, &potentials);
    matches_without_literals_ = !potentials.empty();
    filter_ = std::move(filter);
}

LiteralPrefilter::~LiteralPrefilter() = default;
LiteralPrefilter::LiteralPrefilter(LiteralPrefilter&&) noexcept = default;
LiteralPrefilter& LiteralPrefilter::operator=(LiteralPrefilter&&) noexcept = default;

bool LiteralPrefilter::may_match(std::string_view text) const {
    if (!filter_) return true;
    // Outside ASCII, case folding can turn other characters into ASCII letters (the Kelvin sign
    // into "k"), which this scan would miss.
    if (!is_ascii(text)) return true;
    std::vector<int> present;
    for (const auto& literal : literals_)
        if (contains_ignoring_ascii_case(text, literal.bytes, literal.pair))
            present.insert(present.end(), literal.atoms.begin(), literal.atoms.end());
    if (present.empty()) return matches_without_literals_;
    present.insert(present.end(), always_atoms_.begin(), always_atoms_.end());
    std::sort(present.begin(), present.end());
    std::vector<int> potentials;
    filter_->AllPotentials(present, &potentials);
    return !potentials.empty();
}

}  // namespace trelvik
