/*
 * Compiles user patterns with RE2 and reports matches as byte offsets. compile() prepares the
 * engine, the pattern text and a table of group names, which copies of a Regex share. The matching
 * methods let RE2 point into the caller's text and subtract its start to get offsets. A Captures
 * keeps the name table alive, so it may outlive its Regex.
 */
#include "base/regex.hpp"

#include <re2/re2.h>

namespace trelvik {
namespace {

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

// Next UTF-8 character boundary after `pos` (or one past the end).
size_t next_boundary(std::string_view text, size_t pos) {
    // Stepping first guarantees progress; from the end of the text it gives size + 1, which ends
    // the loop in find_all().
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

std::optional<Match> Captures::get(size_t index) const {
    if (index >= groups_.size()) return std::nullopt;
    return groups_[index];
}

// Starts at 1 because index 0 is the whole match. names_ and groups_ have equal length, as
// captures() sizes both from the name table.
std::optional<Match> Captures::name(std::string_view group) const {
    for (size_t i = 1; i < names_->size(); ++i)
        if ((*names_)[i] == group) return groups_[i];
    return std::nullopt;
}

std::string normalize_group_syntax(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 4);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // An escaped character is copied together with its backslash, so the "(" of "\(?<" is not
        // taken for a group opener.
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            out.push_back(pattern[i]);
            out.push_back(pattern[++i]);
            continue;
        }
        const bool named_group = pattern.substr(i).starts_with("(?<") && i + 3 < pattern.size() &&
                                 pattern[i + 3] != '=' && pattern[i + 3] != '!';
        if (named_group) {
            out += "(?P<";
            i += 2;
            continue;
        }
        out.push_back(pattern[i]);
    }
    return out;
}

std::string regex_escape(std::string_view text) {
    static constexpr std::string_view META = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (META.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

Result<Regex> Regex::compile(std::string_view pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto engine = std::make_shared<const re2::RE2>(normalize_group_syntax(pattern), options);
    if (!engine->ok()) return make_error("regex parse error: " + engine->error());
    // One slot more than the groups, for index 0. This must follow the ok() check, since a failed
    // pattern has no valid group count.
    auto names = std::make_shared<std::vector<std::string>>(engine->NumberOfCapturingGroups() + 1);
    for (const auto& [index, name] : engine->CapturingGroupNames()) (*names)[index] = name;
    Regex regex;
    regex.engine_ = std::move(engine);
    regex.pattern_ = std::make_shared<const std::string>(pattern);
    regex.names_ = std::move(names);
    return regex;
}

bool Regex::is_match(std::string_view text) const {
    return engine_->Match(piece(text), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, size_t from) const {
    if (from > text.size()) return std::nullopt;
    re2::StringPiece found;
    // RE2 gets the whole text plus a start offset, not a substring, so "^" and "\b" still see what
    // precedes `from`.
    if (!engine_->Match(piece(text), from, text.size(), RE2::UNANCHORED, &found, 1))
        return std::nullopt;
    const size_t start = size_t(found.data() - text.data());
    return Match{start, start + found.size()};
}

std::vector<Match> Regex::find_all(std::string_view text) const {
    std::vector<Match> matches;
    size_t pos = 0;
    std::optional<size_t> last_match_end;
    while (pos <= text.size()) {
        auto match = find(text, pos);
        if (!match) break;
        // An empty match must move pos on before the `continue`, or the loop would find it again
        // for ever. "a*" on "baac" gives [0,0), [1,3) and [4,4); the empty match at 3 is dropped
        // because [1,3) ended there.
        if (match->empty()) {
            pos = next_boundary(text, match->end);
            if (last_match_end == match->end) continue;
        } else {
            pos = match->end;
        }
        last_match_end = match->end;
        matches.push_back(*match);
    }
    return matches;
}

std::optional<Captures> Regex::captures(std::string_view text) const {
    const size_t count = names_->size();
    std::vector<re2::StringPiece> pieces(count);
    if (!engine_->Match(piece(text), 0, text.size(), RE2::UNANCHORED, pieces.data(), int(count)))
        return std::nullopt;
    Captures caps;
    caps.names_ = names_;
    caps.groups_.reserve(count);
    for (const auto& p : pieces) {
        // A null pointer marks a group that took no part, unlike one that matched nothing:
        // "(a)|(b)" on "b" leaves group 1 absent.
        if (p.data() == nullptr) {
            caps.groups_.emplace_back();
            continue;
        }
        const size_t start = size_t(p.data() - text.data());
        caps.groups_.push_back(Match{start, start + p.size()});
    }
    return caps;
}

std::optional<size_t> Regex::group_index(std::string_view name) const {
    for (size_t i = 1; i < names_->size(); ++i)
        if ((*names_)[i] == name) return i;
    return std::nullopt;
}

}  // namespace trelvik
