#pragma once
// A quick test that rules out most lines before a search's expression runs on them. Every match
// of an expression contains certain literal strings (RE2's filtered matcher finds them); a line
// that contains none of the combinations it needs cannot match, and looking for a few literals
// is several times cheaper than running the expression over the line.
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

    std::unique_ptr<re2::FilteredRE2> filter_;  // null: no filtering
    std::vector<Literal> literals_;
    std::vector<int> always_atoms_;  // atoms made only of whitespace: always present
    bool matches_without_literals_ = true;  // what the atoms alone allow when no literal is found
};

// Whether `needle` (lower case) occurs in `text`, ASCII letters compared without case; `pair` is
// the offset of the two needle bytes to look for first (any offset below the needle's size - 1).
bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle, size_t pair);

}  // namespace trelvik
