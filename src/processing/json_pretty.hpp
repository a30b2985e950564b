#pragma once
// JSON lines made readable: whether a line's content is one JSON object, and that object as a
// tree of fields in document order, each with the text to show and the text "Copy value" gives.
// The parse never recurses (a line nested 10,000 deep is fine); the tree stops at
// JSON_TREE_MAX_DEPTH and gives deeper containers as one compact leaf. Pure functions, any
// thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik {

enum class JsonKind : uint8_t { Object, Array, String, Number, Bool, Null };

// Containers at this depth (the line's object is depth 0) are leaves holding their compact JSON:
// deeper indentation no longer reads as structure, and drawn trees stay far from the GUI's limit
// of 32 nested tree nodes.
inline constexpr uint32_t JSON_TREE_MAX_DEPTH = 16;
// A value's display text is cut after this many bytes (at a character boundary); its copy text
// stays whole.
inline constexpr size_t JSON_DISPLAY_LIMIT = 64 * 1024;

// One field, array item or the line's object. Nodes are stored in document order, so a node's
// subtree is the run of nodes after it up to `end`, and its first child (if any) follows it.
struct JsonNode {
    std::string key;      // a member's name as decoded; empty for array items and the root
    std::string label;    // what names the node on screen: the key (control characters shown
                          // as escapes) or the item's index; empty for the root
    std::string value;    // a scalar's copy text (a string decoded, a number as written, true,
                          // false, null); a compact container's JSON; empty for other containers
    std::string display;  // a string quoted, with control characters other than line feed and
                          // tab shown as escapes; a number or literal as written; "{}" or "[]"
                          // for an empty container, "3 keys" or "1 item" for another
    JsonKind kind = JsonKind::Null;
    bool in_array = false;  // an array item: its label is its index
    bool compact = false;   // a non-empty container at JSON_TREE_MAX_DEPTH: no children, `value`
                            // and `display` hold its compact JSON
    uint32_t depth = 0;     // the root is 0
    uint32_t children = 0;  // the nodes directly under it
    size_t end = 0;         // one past the last node of its subtree

    // Whether it can be folded: a container with nodes below it.
    bool foldable() const { return children > 0; }
};

// A line's object: nodes[0] is the root, an object.
struct JsonTree {
    std::vector<JsonNode> nodes;
};

// The tree of `content` when, blanks around it aside, it is exactly one JSON object; none when
// it is anything else (plain text, an array or a scalar, truncated or otherwise invalid JSON).
// Ill-formed UTF-8 is read as U+FFFD, so it never makes a line unreadable.
std::optional<JsonTree> parse_json_object(std::string_view content);

// What "Copy value" copies for nodes[node]: a scalar's copy text (a string without its quotes,
// escapes decoded), or a container's compact JSON (its numbers as written).
std::string json_copy_text(const JsonTree& tree, size_t node);

// The opening and closing brackets of a container ("{…}", "[…]") for a folded node's summary.
std::string_view json_folded_brackets(JsonKind kind);

}  // namespace trelvik
