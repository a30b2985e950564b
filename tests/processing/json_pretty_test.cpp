// JSON object lines as trees: which lines are one, the tree's shape with its labels and display
// texts, and what "Copy value" gives for a node.
#include "processing/json_pretty.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace trelvik {
namespace {

// One node per line, "label: display", the root's fields unindented and each level below them
// indented by two blanks. Children are found the way the view finds them, by jumping from a
// child to the `end` of its subtree.
void outline(const JsonTree& tree, size_t index, uint32_t depth, std::string& out) {
    const JsonNode& node = tree.nodes[index];
    EXPECT_EQ(node.depth, depth) << node.label;
    // The root and its fields both start at the margin, and depth 3 is indented by four blanks.
    // The test on depth also keeps the unsigned subtraction from wrapping at the root.
    out += std::string(depth > 1 ? 2 * (depth - 1) : 0, ' ');
    if (!node.label.empty()) out += node.label + ": ";
    out += node.display + "\n";
    uint32_t children = 0;
    // Nodes are stored parent first, and end is the index just past a node's subtree. For
    // {"a":[1,2],"b":3} the nodes are the root, a, 0, 1 and b; a is node 1 with end 4, so the next
    // child of the root is node 4.
    for (size_t child = index + 1; child < node.end; child = tree.nodes[child].end) {
        outline(tree, child, depth + 1, out);
        ++children;
    }
    // Counts direct children: in the example above the root has 2, although four nodes lie below
    // it.
    EXPECT_EQ(node.children, children) << node.label;
}

// Gives no value for a line that is not a JSON object, so one comparison covers both the shape of
// a tree and the refusal to make one.
std::optional<std::string> outline_of(std::string_view line) {
    const std::optional<JsonTree> tree = parse_json_object(line);
    if (!tree) return std::nullopt;
    std::string out;
    outline(*tree, 0, 0, out);
    // The root's subtree is the whole tree.
    EXPECT_EQ(tree->nodes[0].end, tree->nodes.size());
    return out;
}

// The node reached by following labels from the root.
size_t node_at(const JsonTree& tree, std::vector<std::string_view> labels) {
    // An empty path stays at the root. Array items are labelled by position, so "1" leads to the
    // second item, and of duplicate keys the first is taken.
    size_t index = 0;
    for (std::string_view label : labels) {
        size_t child = index + 1;
        while (child < tree.nodes[index].end && tree.nodes[child].label != label)
            child = tree.nodes[child].end;
        EXPECT_LT(child, tree.nodes[index].end) << "no " << label;
        index = child;
    }
    return index;
}

// Puts all the openings before all the closings: "[" and "]" with depth 2 give "[[]]".
std::string nested(std::string_view open, std::string_view close, size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(JsonPrettyTest, LinesAsTrees) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> outline;  // none: shown as text
    };
    const std::vector<Case> cases = {
        {"nested objects", R"({"level":"info","http":{"status":200,"req":{"path":"/a"}}})",
         "2 keys\n"
         "level: \"info\"\n"
         "http: 2 keys\n"
         "  status: 200\n"
         "  req: 1 key\n"
         "    path: \"/a\"\n"},
        {"arrays of objects, empty containers, literals",
         R"({"items":[{"id":1},{"id":2,"ok":true}],"none":[],"obj":{},"n":null,"b":false})",
         "5 keys\n"
         "items: 2 items\n"
         "  0: 1 key\n"
         "    id: 1\n"
         "  1: 2 keys\n"
         "    id: 2\n"
         "    ok: true\n"
         "none: []\n"
         "obj: {}\n"
         "n: null\n"
         "b: false\n"},
        {"escapes decoded, surrogate pair joined",
         R"({"msg":"one\ntwo\tx \"q\" back\\slash \/ \u00e9 \ud83d\ude00"})",
         "1 key\nmsg: \"one\ntwo\tx \"q\" back\\slash / \u00e9 \U0001F600\"\n"},
        {"other control characters shown as escapes",
         R"({"c\u0001":"a\u0000b\rc\u001b\u007f\bd\f"})",
         "1 key\nc\\u0001: \"a\\u0000b\\rc\\u001b\\u007f\\u0008d\\u000c\"\n"},
        {"non-ASCII keys and values", R"({"名前":"Zoë ✓","Ω":"Привет"})",
         "2 keys\n名前: \"Zoë ✓\"\nΩ: \"Привет\"\n"},
        {"numbers as written",
         R"({"big":123456789012345678901234567890,"neg":-42,"max":18446744073709551615,)"
         R"("f":1.50,"e":1E+3,"z":-0.0,"small":5e-324})",
         "7 keys\nbig: 123456789012345678901234567890\nneg: -42\nmax: 18446744073709551615\n"
         "f: 1.50\ne: 1E+3\nz: -0.0\nsmall: 5e-324\n"},
        {"duplicate keys both kept", R"({"a":1,"a":2})", "2 keys\na: 1\na: 2\n"},
        {"blanks around and inside", " \t{ \"a\" : [ 1 , 2 ] }\t \r",
         "1 key\na: 2 items\n  0: 1\n  1: 2\n"},
        {"empty object", "{}", "{}\n"},
        {"ill-formed UTF-8 read as U+FFFD", "{\"name\":\"caf\xE9\",\"k\xFF\":\"\xF0\x9F\"}",
         "2 keys\nname: \"caf\uFFFD\"\nk\uFFFD: \"\uFFFD\"\n"},
        {"truncated", R"({"a":{"b":1})", std::nullopt},
        {"truncated inside a string", R"({"a":"b)", std::nullopt},
        {"one brace too many", R"({"a":1}})", std::nullopt},
        {"unquoted key", "{a:1}", std::nullopt},
        {"leading zero", R"({"a":01})", std::nullopt},
        {"trailing comma", R"({"a":1,})", std::nullopt},
        {"two objects", R"({"a":1} {"b":2})", std::nullopt},
        {"text after the object", R"({"a":1} done)", std::nullopt},
        {"raw line feed in a string", "{\"a\":\"x\ny\"}", std::nullopt},
        {"lone surrogate escape", R"({"a":"\ud800"})", std::nullopt},
        {"a JSON array line", R"([{"a":1}])", std::nullopt},
        {"a JSON string line", R"("{}")", std::nullopt},
        {"a number line", "42", std::nullopt},
        {"text in braces", "{not json}", std::nullopt},
        {"text around an object", R"(INFO {"a":1})", std::nullopt},
        {"empty line", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(outline_of(c.line), c.outline) << c.name;
}

TEST(JsonPrettyTest, CopyTexts) {
    const std::string line =
        R"({ "msg" : "a\"b\\c\n\u00e9\u0000", "http": {"status": 200, "tags": ["x", 1.50, )"
        R"(null, {"k\"ey": true}], "none": []}, "big": 123456789012345678901234567890 })";
    const std::optional<JsonTree> tree = parse_json_object(line);
    ASSERT_TRUE(tree);
    struct Case {
        std::vector<std::string_view> path;
        std::string copy;
    };
    // The length of 9 in the first case counts é as two bytes and takes in the NUL at the end,
    // which a plain C string would lose.
    const std::vector<Case> cases = {
        {{"msg"}, std::string("a\"b\\c\n\u00e9\0", 9)},  // decoded, no quotes
        {{"http", "status"}, "200"},
        {{"http", "tags", "1"}, "1.50"},
        {{"http", "tags", "2"}, "null"},
        {{"http", "tags", "3", "k\"ey"}, "true"},
        {{"big"}, "123456789012345678901234567890"},
        {{"http", "none"}, "[]"},
        {{"http", "tags"}, R"(["x",1.50,null,{"k\"ey":true}])"},
        {{"http"}, R"({"status":200,"tags":["x",1.50,null,{"k\"ey":true}],"none":[]})"},
        {{},
         R"({"msg":"a\"b\\c\né\u0000","http":{"status":200,"tags":["x",1.50,null,)"
         R"({"k\"ey":true}],"none":[]},"big":123456789012345678901234567890})"},
    };
    for (const Case& c : cases) {
        const std::string copy = json_copy_text(*tree, node_at(*tree, c.path));
        EXPECT_EQ(copy, c.copy) << (c.path.empty() ? "root" : c.path.back());
    }
}

// The copy of a line's object is the same JSON document as the line.
TEST(JsonPrettyTest, CopyOfTheRootIsTheSameDocument) {
    // In the last line each opening is five bytes long, so position 40 * 5 lies just behind the
    // innermost one. The 7 goes in there, as the value that the innermost key would otherwise
    // lack.
    const std::vector<std::string> lines = {
        R"j({"ts":"2024-05-01T10:00:00Z","level":"error","err":{"type":"IOError",)j"
        R"j("stack":["at a (a.js:1)","at b (b.js:2)"]},"ids":[[1,2],[],[{}]],"ratio":0.25})j",
        R"({"tab\tkey":"ctl \u0001\u001f","uni":"\ud83d\ude80 \u4e16\u754c"})",
        R"({"a":)" + nested("[", "]", 40) + "}",
        R"({"a":)" + nested(R"({"b":)", "}", 40).replace(40 * 5, 0, "7") + "}",
    };
    for (const std::string& line : lines) {
        const std::optional<JsonTree> tree = parse_json_object(line);
        ASSERT_TRUE(tree) << line;
        const std::string copy = json_copy_text(*tree, 0);
        // Compared as parsed documents, because blanks and escapes may be written differently in
        // the copy.
        EXPECT_EQ(nlohmann::json::parse(copy), nlohmann::json::parse(line)) << copy;
    }
}

// Nesting far beyond the tree's depth parses without recursion; the deep part is one compact
// leaf at JSON_TREE_MAX_DEPTH whose text and copy are its JSON.
TEST(JsonPrettyTest, VeryDeepNestingEndsInACompactLeaf) {
    const size_t depth = 10'000;
    // Both values are 10,000 levels deep. The objects use one level less from nested and get their
    // last level from the {} put in behind the final five-byte opening, since a key needs a value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"arrays", nested("[", "]", depth)},
        {"objects", nested(R"({"k":)", "}", depth - 1).insert(5 * (depth - 1), "{}")},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        const std::string line = R"({"deep":)" + value + "}";
        const std::optional<JsonTree> tree = parse_json_object(line);
        ASSERT_TRUE(tree);
        // The tree is a single chain: the root at depth 0 and one node at each depth from 1 to the
        // limit. The last node is therefore the deepest.
        ASSERT_EQ(tree->nodes.size(), JSON_TREE_MAX_DEPTH + 1);
        const JsonNode& leaf = tree->nodes.back();
        EXPECT_EQ(leaf.depth, JSON_TREE_MAX_DEPTH);
        EXPECT_TRUE(leaf.compact);
        EXPECT_FALSE(leaf.foldable());
        // The leaf is the value nested JSON_TREE_MAX_DEPTH - 1 levels into "deep".
        const size_t outer = JSON_TREE_MAX_DEPTH - 1;
        // An opening is "[" or the five bytes of {"k":, while both kinds close with one byte.
        const size_t open_size = value.starts_with('[') ? 1 : 5;
        // Cuts the same number of levels off both ends. With outer at 2, "[[[[]]]]" would leave
        // "[[]]".
        const std::string inner =
            value.substr(outer * open_size, value.size() - outer * open_size - outer);
        EXPECT_EQ(leaf.value, inner);
        EXPECT_EQ(leaf.display, inner);
        EXPECT_EQ(json_copy_text(*tree, tree->nodes.size() - 1), inner);
        // The line was built without blanks, so the copy, with the compact leaf's text set back
        // into its parents, equals it byte for byte.
        EXPECT_EQ(json_copy_text(*tree, 0), line);
    }
    // An empty container at that depth is an ordinary empty leaf.
    const std::optional<JsonTree> tree =
        parse_json_object(R"({"deep":)" + nested("[", "]", JSON_TREE_MAX_DEPTH) + "}");
    // The value of "deep" is at depth 1, so the innermost of these arrays sits exactly at the
    // limit.
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->nodes.back().compact);
    EXPECT_EQ(tree->nodes.back().display, "[]");
    // Past the depth, bad JSON still makes the line text.
    EXPECT_FALSE(parse_json_object(R"({"deep":)" + nested("[", "]", 40).insert(30, "1,,2") + "}"));
    // Openings that are never closed have to be refused as well, and at a depth of 10,000.
    EXPECT_FALSE(parse_json_object(R"({"deep":)" + std::string(depth, '[') + "}"));
}

// Megabyte values are shown cut (at a character boundary, the rest counted) and copied whole.
TEST(JsonPrettyTest, MegabyteLines) {
    // Ends at the first multiple of 3 that reaches 1,048,576, which is 1,048,578 bytes.
    std::string euros;
    while (euros.size() < (size_t(1) << 20)) euros += "\u20AC";  // 3 bytes each
    const std::optional<JsonTree> tree = parse_json_object(R"({"msg":")" + euros + "\"}");
    ASSERT_TRUE(tree);
    const JsonNode& msg = tree->nodes[1];
    // Rounds the limit down to whole characters of three bytes: a limit of 100 would show 99.
    const size_t shown_bytes = JSON_DISPLAY_LIMIT / 3 * 3;
    // The ellipsis stands inside the closing quote, and the number behind it counts the bytes left
    // out, not the characters.
    EXPECT_EQ(msg.display, "\"" + euros.substr(0, shown_bytes) + "\u2026\" (+" +
                               std::to_string(euros.size() - shown_bytes) + " bytes)");
    EXPECT_TRUE(is_valid_utf8(msg.display));
    EXPECT_EQ(json_copy_text(*tree, 1), euros);

    std::string many = "{";
    // Each field is an object with one number, like "f0":{"n":0}, with a comma before all but the
    // first. From five digits on a field takes 21 bytes, so a megabyte holds about 51,000 of them.
    for (size_t i = 0; many.size() < (size_t(1) << 20); ++i)
        many += (i ? ",\"f" : "\"f") + std::to_string(i) + R"(":{"n":)" + std::to_string(i) + "}";
    many += "}";
    const std::optional<JsonTree> wide = parse_json_object(many);
    ASSERT_TRUE(wide);
    const uint32_t fields = wide->nodes[0].children;
    EXPECT_GT(fields, 50'000u);
    // Each field adds two nodes, its object and the n inside, and the root is the one extra.
    EXPECT_EQ(wide->nodes.size(), 1 + 2 * size_t(fields));
    // The fields have to come back in the order of the line, with nothing cut, for the texts to be
    // equal.
    EXPECT_EQ(json_copy_text(*wide, 0), many);
}

}  // namespace
}  // namespace trelvik
