#pragma once
// A quick test that rules out most lines before a search's expression runs on them. Every match
// of an expression contains certain literal strings (RE2's filtered matcher finds them); a line
// that contains none of the combinations it needs cannot match, and looking for a few literals
// is several times cheaper than running the expression over the line.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class FilteredRE2;
}

namespace trelvik {

// Immutable after construction; any thread.
class LiteralPrefilter {
public:
    // `pattern` in RE2's syntax (named groups as `(?P<name>`).
    explicit LiteralPrefilter(std::string_view pattern);
    ~LiteralPrefilter();
    LiteralPrefilter(LiteralPrefilter&&) noexcept;
    LiteralPrefilter& operator=(LiteralPrefilter&&) noexcept;

    // False only when the expression cannot match `text`; true means "run the expression".
    bool may_match(std::string_view text) const;
    // Whether the test can rule anything out (some expressions need no literal at all).
    bool filters() const { return filter_ != nullptr; }

private:
    // A literal looked up ASCII-case-insensitively, and the atoms it stands in for. The literal
    // is an atom without the whitespace at its ends, so finding it is necessary for the atom.
    struct Literal {
        std::string bytes;  // lower case
        size_t pair = 0;    // offset of the two adjacent bytes the scan looks for first
        std::vector<int> atoms;
    };
    // Two adjacent bytes (one for a one-byte literal) that the scan compares at every position,
    // and the literals that contain them at their `pair` offset.
    struct Pair {
        unsigned char first = 0;
        unsigned char second = 0;
        bool single = false;
        uint64_t literals = 0;  // bit i: literals_[i]
    };

    // The literals found in `text` (bit i: literals_[i]); `ascii` tells whether the text is.
    uint64_t scan(std::string_view text, bool& ascii) const;
    // The same 32 positions at a time with AVX2, up to the last full stride; returns the
    // position where the caller goes on.
    size_t scan_wide(std::string_view text, bool& ascii, uint64_t& found) const;
    void check_candidates(std::string_view text, size_t position, const Pair& pair,
                          uint64_t& found) const;

    std::unique_ptr<re2::FilteredRE2> filter_;  // null: no filtering
    std::vector<Literal> literals_;
    std::vector<Pair> pairs_;
    std::vector<int> always_atoms_;         // atoms made only of whitespace: always present
    bool matches_without_literals_ = true;  // what the atoms alone allow when no literal is found
    bool ascii_literals_ = true;            // every literal is ASCII
};

}  // namespace trelvik
