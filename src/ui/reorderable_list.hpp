#pragma once
// A list whose rows the user reorders by dragging a handle at the start of each row. The caller
// draws each row's content; the list reports a finished drag as a move from one index to
// another, and the caller reorders its own data (`apply_move`). GUI thread only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvik::ui {

// The row at index `from` was dropped so that it is now at index `to`.
struct ListMove {
    size_t from = 0;
    size_t to = 0;
    friend bool operator==(const ListMove&, const ListMove&) = default;
};

// Draws `count` rows under the ImGui id `id`: a drag handle, then `draw_row(index)` on the same
// line. Returns the move when the user released a dragged handle over another row this frame.
std::optional<ListMove> reorderable_list(std::string_view id, size_t count,
                                         const std::function<void(size_t)>& draw_row);

// Moves the element at `move.from` to `move.to`, shifting the ones between; out-of-range moves
// change nothing.
template <class T>
void apply_move(std::vector<T>& items, ListMove move) {
    if (move.from >= items.size() || move.to >= items.size() || move.from == move.to) return;
    T moved = std::move(items[move.from]);
    items.erase(items.begin() + std::ptrdiff_t(move.from));
    items.insert(items.begin() + std::ptrdiff_t(move.to), std::move(moved));
}

}  // namespace trelvik::ui
