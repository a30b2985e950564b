#include "processing/json_pretty.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "processing/json_columns.hpp"

namespace trelvik {
namespace {

using Json = nlohmann::json;

bool is_container(JsonKind kind) { return kind == JsonKind::Object || kind == JsonKind::Array; }

// `text` as it reads on screen: line feeds and tabs do their work, other control characters
// (and DEL) are shown as escapes instead of as nothing.
void append_visible(std::string_view text, std::string& out) {
    for (const char c : text) {
        if ((is_control_char(c) && c != '\n' && c != '\t') || c == '\x7F')
            append_control_escape(c, out);
        else
            out += c;
    }
}

// The display text of `text`, quoted or not, cut at JSON_DISPLAY_LIMIT with the rest counted.
std::string shown(std::string_view text, bool quoted) {
    const std::string_view head = utf8_head(text, JSON_DISPLAY_LIMIT);
    const bool cut = head.size() < text.size();
    std::string out;
    out.reserve(head.size() + 2);
    if (quoted) out += '"';
    append_visible(head, out);
    if (cut) out += "\u2026";
    if (quoted) out += '"';
    if (cut) out += " (+" + std::to_string(text.size() - head.size()) + " bytes)";
    return out;
}

std::string count_text(const JsonNode& node) {
    const bool object = node.kind == JsonKind::Object;
    if (node.children == 0) return object ? "{}" : "[]";
    const char* noun = object ? (node.children == 1 ? " key" : " keys")
                              : (node.children == 1 ? " item" : " items");
    return std::to_string(node.children) + noun;
}

// Writes compact JSON one token at a time; the separator before a key or value follows from the
// text written so far.
class CompactWriter {
public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    void key(std::string_view name) {
        separate();
        append_json_string(name, out_);
        out_ += ':';
    }
    void open(JsonKind kind) {
        separate();
        out_ += kind == JsonKind::Object ? '{' : '[';
    }
    void close(JsonKind kind) { out_ += kind == JsonKind::Object ? '}' : ']'; }
    void string(std::string_view text) {
        separate();
        append_json_string(text, out_);
    }
    // A number or literal as written, or a container's compact JSON.
    void raw(std::string_view token) {
        separate();
        out_ += token;
    }

private:
    void separate() {
        if (out_.empty()) return;
        const char last = out_.back();
        if (last != '{' && last != '[' && last != ':') out_ += ',';
    }

    std::string& out_;
};

// Builds the tree from the parser's events (nlohmann's SAX interface, which parses without
// recursion). Any handler returning false ends the parse as failed.
class TreeBuilder {
public:
    bool null() { return scalar(JsonKind::Null, "null"); }
    bool boolean(bool value) { return scalar(JsonKind::Bool, value ? "true" : "false"); }
    bool number_integer(Json::number_integer_t value) {
        return scalar(JsonKind::Number, std::to_string(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return scalar(JsonKind::Number, std::to_string(value));
    }
    // Floats, and integers too large for 64 bits, come with their text as written.
    bool number_float(Json::number_float_t, const std::string& written) {
        return scalar(JsonKind::Number, written);
    }
    bool string(std::string& value) { return scalar(JsonKind::String, std::move(value)); }
    bool binary(Json::binary_t&) { return false; }  // only binary formats have these
    bool key(std::string& name) {
        if (deep_ > 0)
            writer().key(name);
        else
            key_ = std::move(name);
        return true;
    }
    bool start_object(size_t) { return open(JsonKind::Object); }
    bool start_array(size_t) { return open(JsonKind::Array); }
    bool end_object() { return close(JsonKind::Object); }
    bool end_array() { return close(JsonKind::Array); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    JsonTree take() && { return std::move(tree_); }

private:
    std::vector<JsonNode>& nodes() { return tree_.nodes; }
    CompactWriter writer() { return CompactWriter(nodes()[deep_node_].value); }

    // A node under the innermost open container (none for the root).
    JsonNode& add(JsonKind kind) {
        JsonNode node;
        node.kind = kind;
        node.end = nodes().size() + 1;
        if (!open_.empty()) {
            JsonNode& parent = nodes()[open_.back()];
            node.depth = parent.depth + 1;
            node.in_array = parent.kind == JsonKind::Array;
            if (node.in_array) {
                node.label = std::to_string(parent.children);
            } else {
                node.label = shown(key_, false);
                node.key = std::move(key_);
            }
            ++parent.children;
        }
        nodes().push_back(std::move(node));
        return nodes().back();
    }

    bool scalar(JsonKind kind, std::string text) {
        if (deep_ > 0) {
            if (kind == JsonKind::String)
                writer().string(text);
            else
                writer().raw(text);
            return true;
        }
        if (open_.empty()) return false;  // the whole line is a scalar
        JsonNode& node = add(kind);
        node.display = shown(text, kind == JsonKind::String);
        node.value = std::move(text);
        return true;
    }

    bool open(JsonKind kind) {
        if (deep_ > 0) {
            writer().open(kind);
            ++deep_;
            return true;
        }
        if (open_.empty() && (kind != JsonKind::Object || !nodes().empty())) return false;
        const size_t index = nodes().size();
        JsonNode& node = add(kind);
        if (node.depth < JSON_TREE_MAX_DEPTH) {
            open_.push_back(index);
            return true;
        }
        node.compact = true;
        deep_node_ = index;
        deep_ = 1;
        writer().open(kind);
        return true;
    }

    bool close(JsonKind kind) {
        if (deep_ > 0) {
            writer().close(kind);
            if (--deep_ == 0) finish_compact(nodes()[deep_node_]);
            return true;
        }
        JsonNode& node = nodes()[open_.back()];
        open_.pop_back();
        node.end = nodes().size();
        node.display = count_text(node);
        return true;
    }

    // An empty container stays an ordinary leaf; another shows (the start of) its JSON.
    static void finish_compact(JsonNode& node) {
        if (node.value.size() == 2) {
            node.compact = false;
            node.value.clear();
            node.display = count_text(node);
            return;
        }
        node.display = shown(node.value, false);
    }

    JsonTree tree_;
    std::vector<size_t> open_;  // the open containers' nodes, outermost first
    std::string key_;           // the key of the value to come
    size_t deep_node_ = 0;      // the compact container being written
    uint32_t deep_ = 0;         // containers open inside it, itself included
};

}  // namespace

std::optional<JsonTree> parse_json_object(std::string_view content) {
    const std::string_view text = trim(content);
    if (!looks_like_json_object(text)) return std::nullopt;
    std::string repaired;
    std::string_view input = text;
    if (!is_valid_utf8(text)) {
        append_utf8_lossy(text, repaired);
        input = repaired;
    }
    TreeBuilder builder;
    if (!Json::sax_parse(input.data(), input.data() + input.size(), &builder)) return std::nullopt;
    return std::move(builder).take();
}

std::string json_copy_text(const JsonTree& tree, size_t index) {
    const JsonNode& top = tree.nodes[index];
    if (!is_container(top.kind) || top.compact) return top.value;
    std::string out;
    CompactWriter writer(out);
    std::vector<size_t> open;  // the open containers' nodes
    const auto close_until = [&](size_t at) {
        while (!open.empty() && tree.nodes[open.back()].end <= at) {
            writer.close(tree.nodes[open.back()].kind);
            open.pop_back();
        }
    };
    for (size_t i = index; i < top.end; ++i) {
        close_until(i);
        const JsonNode& node = tree.nodes[i];
        if (i != index && !node.in_array) writer.key(node.key);
        if (is_container(node.kind) && !node.compact) {
            writer.open(node.kind);
            open.push_back(i);
        } else if (node.kind == JsonKind::String) {
            writer.string(node.value);
        } else {
            writer.raw(node.value);
        }
    }
    close_until(top.end);
    return out;
}

std::string_view json_folded_brackets(JsonKind kind) {
    return kind == JsonKind::Array ? "[\u2026]" : "{\u2026}";
}

}  // namespace trelvik
