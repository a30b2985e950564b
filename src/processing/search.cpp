/*
 * Turns search box input or a saved search into a Search object. Typed text goes through
 * search_box_pattern first, then make_search compiles the result and picks a colour, which the
 * shared COLORS table remembers by pattern text.
 */
#include "processing/search.hpp"

#include <random>

#include "config/config.hpp"

namespace trelvik {

RwLocked<ColorTable> COLORS;

namespace {

// Three random bytes (red, green, blue) from a fast per-thread generator; alpha 255.
Color32 random_color() {
    thread_local std::minstd_rand generator(std::random_device{}());
    std::uniform_int_distribution<int> byte(0, 255);
    const auto r = uint8_t(byte(generator));
    const auto g = uint8_t(byte(generator));
    const auto b = uint8_t(byte(generator));
    return Color32::rgb(r, g, b);
}

// The read guard's scope ends before the write lock is requested; holding both on one thread would
// deadlock.
Color32 color_for_pattern(const std::string& pattern) {
    {
        auto colors = COLORS.read();
        if (auto it = colors->find(pattern); it != colors->end()) return it->second;
    }
    auto colors = COLORS.write();
    // Another log may have stored a colour for the pattern between the two locks.
    return colors->try_emplace(pattern, random_color()).first->second;
}

}  // namespace

std::shared_ptr<Search> Search::from_saved(const SavedSearch& saved) {
    return create(saved.query, Uuid::new_v4(), SearchLook{saved.name, saved.icon, saved.color});
}

std::string search_box_pattern(std::string_view query, SearchMode mode) {
    if (mode == SearchMode::Regex) return std::string(query);
    static constexpr std::string_view SPECIAL = "\\+*?^$()[]{}|.";
    std::string escaped;
    // Room for the worst case: every byte escaped, plus the four of "(?i)". "a.b" becomes
    // "(?i)a\.b".
    escaped.reserve(query.size() * 2 + 4);
    escaped += "(?i)";
    for (char c : query) {
        if (SPECIAL.find(c) != std::string_view::npos) escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

Result<SearchRef> make_search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                              std::optional<Color32> color) {
    // Compiling comes first so that a pattern that fails leaves no entry in COLORS.
    auto regex = Regex::compile(pattern);
    if (!regex) return std::unexpected(regex.error());
    // A given colour bypasses COLORS, neither reading nor storing there.
    const Color32 chosen = color ? *color : color_for_pattern(std::string(pattern));
    return Search::create(std::move(*regex), id ? *id : Uuid::new_v4(),
                          SearchLook{std::move(name), std::string(SEARCH_ICON), chosen});
}

}  // namespace trelvik
