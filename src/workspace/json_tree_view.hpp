#pragma once
// A JSON line drawn as its tree (see processing/json_pretty): one row per node, field names in
// the theme's key colour and values in their kind's colour, objects and arrays foldable (open at
// first; a folded one summarised as "{…} 3 keys"), and "Copy value" on every row, as a button on
// the hovered row and in the row's context menu. The folds are ImGui's tree-node state, kept by
// id: the caller pushes an id that tells its line from others. GUI thread only.
#include <imgui.h>

#include <cstddef>
#include <string_view>

#include "processing/json_pretty.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

// Labels of the rows' actions.
inline constexpr const char* JSON_COPY_VALUE = "Copy value";
inline constexpr const char* JSON_COPY_LINE = "Copy line";

// What a drawn tree keeps between frames.
struct JsonTreeState {
    ImGuiID copied = 0;  // the copy button last clicked: a check mark while the pointer stays on it
};

// Draws `tree`, the tree of `line` after its first `prefix_size` bytes, in the current window and
// font. The prefix (pod, container, timestamp; may be empty) names the root row, which shows the
// line's JSON text when folded; the root's "Copy line" copies the whole line.
void show_json_tree(const ui::UiContext& ui, const JsonTree& tree, std::string_view line,
                    size_t prefix_size, JsonTreeState& state);

}  // namespace trelvik
