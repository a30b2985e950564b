#pragma once
// Trees of named panes written as text, in the form `TileStructure::describe` prints:
// panes are names, containers "tabs[...]", "h[...]", "v[...]", "grid[...]"; '*' marks the
// active tab, a leading '!' a hidden tile, ":2.5" a share in a linear split.
#include <string>
#include <string_view>

#include "ui/tiles.hpp"

namespace trelvik::testing {

using NamedTree = TileTree<std::string>;

// Builds the tree; a malformed text fails the running test.
NamedTree build_tree(std::string_view text, std::string id = "test");
// The tree's text form, naming panes by their value.
std::string text_of(const NamedTree& tree);
// The pane holding `name`; fails the running test when there is none.
TileId pane_named(const NamedTree& tree, std::string_view name);
// The container directly holding the pane `name`.
TileId parent_of_pane(const NamedTree& tree, std::string_view name);

}  // namespace trelvik::testing
