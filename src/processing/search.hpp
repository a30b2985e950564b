#pragma once
// A search of a log: its compiled expression, its id and its look (name, icon, colour), and
// the program-wide colour per pattern. Any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/color.hpp"
#include "base/regex.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "processing/literal_prefilter.hpp"
#include "runtime/rw_lock.hpp"

namespace trelvik {

struct SavedSearch;

// The marker of a search started from the search box (U+23FA).
inline constexpr std::string_view SEARCH_ICON = "\u23FA";

// The part of a search that may change while it is active.
struct SearchLook {
    std::string name;  // display name
    std::string icon;  // one character, UTF-8
    Color32 color;     // highlight colour
};

// A search definition, equal and hashed by `id` alone. `regex` and `id` never change; the look
// sits behind the search's own read-write lock. Any thread; only the GUI thread changes the
// look, and the processor never reads it.
class Search {
public:
    Search(Regex regex, Uuid id, SearchLook look)
        : regex_(std::move(regex)),
          prefilter_(normalize_group_syntax(regex_.pattern())),
          id_(id),
          look_(std::move(look)) {}
    static std::shared_ptr<Search> create(Regex regex, Uuid id, SearchLook look) {
        return std::make_shared<Search>(std::move(regex), id, std::move(look));
    }
    // A saved search applied to a log: a new id, the saved pattern, name, icon and colour.
    static std::shared_ptr<Search> from_saved(const SavedSearch& saved);

    const Regex& regex() const { return regex_; }
    // Whether the expression finds a match anywhere in `text`; most texts are ruled out by the
    // literals a match needs before the expression runs.
    bool matches(std::string_view text) const {
        return prefilter_.may_match(text) && regex_.is_match(text);
    }
    const Uuid& id() const { return id_; }
    ReadGuard<SearchLook> look() const { return look_.read(); }
    WriteGuard<SearchLook> look_mut() { return look_.write(); }
    // Snapshots of the look.
    std::string name() const { return look_.read()->name; }
    Color32 color() const { return look_.read()->color; }

    friend bool operator==(const Search& a, const Search& b) { return a.id_ == b.id_; }

private:
    Regex regex_;
    LiteralPrefilter prefilter_;
    Uuid id_;
    RwLocked<SearchLook> look_;
};

using SearchRef = std::shared_ptr<Search>;

// The program-wide colour per pattern text, so that a pattern gets the same colour in every log
// and every time it is searched again. Not persisted.
using ColorTable = std::unordered_map<std::string, Color32>;
extern RwLocked<ColorTable> COLORS;

// The two modes of the search box.
enum class SearchMode { CaseInsensitive, Regex };

// The pattern for a query typed into the search box: unchanged in regex mode; in
// case-insensitive mode every character of "\+*?^$()[]{}|." escaped and "(?i)" in front.
std::string search_box_pattern(std::string_view query, SearchMode mode);

// Compiles `pattern` (the engine's error when it does not) and makes a search of it with `id` (a
// new one when absent), `name`, the search-box icon and a colour: the given one, else the
// pattern's colour in COLORS, else a new random one stored there.
Result<SearchRef> make_search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                              std::optional<Color32> color);

}  // namespace trelvik
