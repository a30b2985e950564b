#pragma once
// A small wrapper around RE2: linear-time matching on user patterns, byte offsets into
// UTF-8 text, named groups. `(?<name>...)` is accepted as a spelling of `(?P<name>...)`.
// A Regex is immutable and cheap to copy (shared engine); any thread may use it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace re2 {
class RE2;
}

namespace trelvik {

struct Match {
    size_t start = 0;  // byte offset of the first byte
    size_t end = 0;    // byte offset one past the last byte

    std::string_view in(std::string_view text) const { return text.substr(start, end - start); }
    bool empty() const { return start == end; }
    friend bool operator==(const Match&, const Match&) = default;
};

class Regex;

// The groups of one match: index 0 is the whole match; absent groups did not take part.
class Captures {
public:
    std::optional<Match> get(size_t index) const;
    std::optional<Match> name(std::string_view group) const;
    size_t size() const { return groups_.size(); }

private:
    friend class Regex;
    std::vector<std::optional<Match>> groups_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

class Regex {
public:
    // Compiles the pattern; the error keeps the engine's own message.
    static Result<Regex> compile(std::string_view pattern);

    bool is_match(std::string_view text) const;
    // Leftmost-first match starting at or after byte `from`.
    std::optional<Match> find(std::string_view text, size_t from = 0) const;
    // Successive non-overlapping matches; an empty match right after a match is skipped.
    std::vector<Match> find_all(std::string_view text) const;
    std::optional<Captures> captures(std::string_view text) const;

    // Group names by index; index 0 and unnamed groups have an empty name.
    const std::vector<std::string>& capture_names() const { return *names_; }
    std::optional<size_t> group_index(std::string_view name) const;
    // The pattern as given to `compile`.
    const std::string& pattern() const { return *pattern_; }
    const re2::RE2& engine() const { return *engine_; }

    friend bool operator==(const Regex& a, const Regex& b) { return a.pattern() == b.pattern(); }

private:
    std::shared_ptr<const re2::RE2> engine_;
    std::shared_ptr<const std::string> pattern_;
    std::shared_ptr<const std::vector<std::string>> names_;
};

// Rewrites `(?<name>` into RE2's `(?P<name>`; look-around openers stay as they are.
std::string normalize_group_syntax(std::string_view pattern);

// Escapes every character that has a meaning in a pattern, so the text matches literally.
std::string regex_escape(std::string_view text);

}  // namespace trelvik
