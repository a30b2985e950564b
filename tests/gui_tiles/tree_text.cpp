/*
 * Parses the text form of a pane tree by recursive descent into a NamedTree, and finds panes by
 * their value for assertions. build_tree drives the parser, which puts children into the tree
 * before the container that takes their ids, and then sets the root. Parse errors and failed
 * lookups are recorded as non-fatal gtest failures and end in an empty optional or a default id,
 * so the calling test runs on. text_of goes the other way and also supplies the tree in the lookup
 * messages.
 */
#include "tree_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <vector>

namespace trelvik::testing {
namespace {

class Parser {
public:
    Parser(NamedTree& tree, std::string_view text) : tree_(tree), text_(text) {}

    std::optional<TileId> parse() {
        auto root = tile();
        if (!root || pos_ != text_.size()) return fail("trailing text");
        return root;
    }

private:
    std::optional<TileId> fail(std::string_view why) {
        ADD_FAILURE() << "bad tree text at " << pos_ << " (" << why << "): " << text_;
        return std::nullopt;
    }

    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    std::string word() {
        size_t start = pos_;
        // The cast is needed because std::isalnum is undefined for negative char values. Without a
        // matching character the word is empty, which tile() treats as an error.
        while (pos_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<TileId> tile() {
        bool hidden = eat('!');
        std::string name = word();
        if (name.empty()) return fail("name expected");
        std::optional<TileId> id;
        if (eat('[')) {
            id = container(name);
        } else {
            id = tree_.insert_pane(name);
        }
        if (id && hidden) tree_.set_visible(*id, false);
        return id;
    }

    std::optional<TileId> container(const std::string& kind) {
        struct Child {
            TileId id;
            bool active = false;
            std::optional<float> share;
        };
        std::vector<Child> children;
        while (!eat(']')) {
            // A comma is required from the second child on. "h[]" gives no children, and "h[a,]"
            // fails in tile(), which finds no name after the comma.
            if (!children.empty() && !eat(',')) return fail("',' or ']' expected");
            // The '*' is taken here and the '!' in tile(), so a hidden active tab is written
            // "*!a".
            bool active = eat('*');
            auto id = tile();
            if (!id) return std::nullopt;
            std::optional<float> share;
            if (eat(':')) {
                size_t used = 0;
                // stof stops at the first character that is not part of the number: for "2.5,b]"
                // it sets used to 3, which leaves pos_ on the comma.
                share = std::stof(std::string(text_.substr(pos_)), &used);
                pos_ += used;
            }
            children.push_back({*id, active, share});
        }
        std::vector<TileId> ids;
        for (const Child& c : children) ids.push_back(c.id);
        Result<TileId> made = kind == "tabs"   ? tree_.add_tabs(ids)
                              : kind == "h"    ? tree_.add_linear(LinearDir::Horizontal, ids)
                              : kind == "v"    ? tree_.add_linear(LinearDir::Vertical, ids)
                              : kind == "grid" ? tree_.add_grid(ids)
                                               : Result<TileId>(make_error("unknown kind " + kind));
        if (!made) return fail(made.error().to_string());
        // Active tab and shares need the container's id, so they wait until it has been made.
        for (const Child& c : children) {
            if (c.active) {
                EXPECT_TRUE(tree_.set_active(*made, c.id));
            }
            if (c.share) {
                EXPECT_TRUE(tree_.set_share(*made, c.id, *c.share));
            }
        }
        return *made;
    }

    NamedTree& tree_;
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

NamedTree build_tree(std::string_view text, std::string id) {
    NamedTree tree(std::move(id));
    if (text.empty()) return tree;
    if (auto root = Parser(tree, text).parse()) {
        EXPECT_TRUE(tree.set_root(*root));
    }
    return tree;
}

std::string text_of(const NamedTree& tree) {
    return tree.describe([&](TileId id) { return *tree.pane(id); });
}

TileId pane_named(const NamedTree& tree, std::string_view name) {
    std::optional<TileId> found;
    tree.for_each_pane([&](TileId id, const std::string& value) {
        // With duplicate names the pane visited last wins.
        if (value == name) found = id;
    });
    if (!found) ADD_FAILURE() << "no pane named " << name << " in " << text_of(tree);
    return found.value_or(TileId{});
}

TileId parent_of_pane(const NamedTree& tree, std::string_view name) {
    auto parent = tree.parent_of(pane_named(tree, name));
    if (!parent) ADD_FAILURE() << "pane " << name << " has no parent in " << text_of(tree);
    return parent.value_or(TileId{});
}

}  // namespace trelvik::testing
