// A line's content read as a JSON object for the detail view's tree: an accepted line gives a
// tree whose subtrees nest as its depths and child counts say, whose display texts stay within
// their limit, and whose root copies to JSON that reads back as the same tree. Runs expand
// (fuzz_input.hpp), so lines can nest deeper than an input is long.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "processing/json_pretty.hpp"

namespace {

using namespace trelvik;

// Longest display text: the limit, an ellipsis, and the quotes and escapes of a string.
constexpr size_t MAX_DISPLAY = JSON_DISPLAY_LIMIT * 6 + 16;

void check_tree(const JsonTree& tree) {
    FUZZ_CHECK(!tree.nodes.empty());
    FUZZ_CHECK(tree.nodes[0].kind == JsonKind::Object && tree.nodes[0].depth == 0);
    FUZZ_CHECK(tree.nodes[0].end == tree.nodes.size());
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const JsonNode& node = tree.nodes[i];
        FUZZ_CHECK(node.end > i && node.end <= tree.nodes.size());
        FUZZ_CHECK(node.depth <= JSON_TREE_MAX_DEPTH);
        FUZZ_CHECK(node.display.size() <= MAX_DISPLAY);
        uint32_t children = 0;
        for (size_t child = i + 1; child < node.end; child = tree.nodes[child].end) {
            FUZZ_CHECK(tree.nodes[child].depth == node.depth + 1);
            FUZZ_CHECK(tree.nodes[child].end <= node.end);
            ++children;
        }
        FUZZ_CHECK(children == node.children);
        FUZZ_CHECK(!node.compact || node.depth == JSON_TREE_MAX_DEPTH);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content =
        fuzz::expand_runs(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto tree = parse_json_object(content);
    if (!tree) return 0;
    check_tree(*tree);
    const std::string copied = json_copy_text(*tree, 0);
    const auto again = parse_json_object(copied);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->nodes.size() == tree->nodes.size());
    for (size_t i = 0; i < tree->nodes.size(); ++i) {
        FUZZ_CHECK(again->nodes[i].kind == tree->nodes[i].kind);
        FUZZ_CHECK(again->nodes[i].key == tree->nodes[i].key);
        FUZZ_CHECK(again->nodes[i].value == tree->nodes[i].value);
    }
    return 0;
}
