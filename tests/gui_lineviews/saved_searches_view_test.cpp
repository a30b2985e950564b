// The saved searches menu content over the built-in saved searches: filtering, choosing a search
// for the log, edit mode, the default flag, deletion by id and the hover text.
#include "workspace/saved_searches_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "lineviews_fixture.hpp"
#include "processing/search_svc.hpp"
#include "ui/icons.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

// ImGui displays only the part before "##", while the whole label identifies the item. That tells
// "Edit" and "Save" apart although both show the pencil icon.
std::string button(const char* icon, const char* hover) { return std::string(icon) + "##" + hover; }

std::vector<std::string> names(const std::vector<SavedSearch>& saved) {
    std::vector<std::string> out;
    for (const SavedSearch& s : saved) out.push_back(s.name);
    return out;
}

// Draws the view over a list of the built-in searches, with Errors at index 0 and Warnings at
// index 1. The view changes `saved` in place, so the tests check edits and deletions there after
// drawing frames.
class SavedSearchesTest : public ::testing::Test {
protected:
    // Needs a line break on both sides, so only a whole line counts: "Errors" is not found in
    // "Errors!" or in a hover text that begins "Errors: ".
    bool shown(const std::string& texts, const std::string& name) {
        return texts.find("\n" + name + "\n") != std::string::npos;
    }

    GuiHarness gui;
    SavedSearchesView view;
    std::optional<SavedSearch> chosen;  // what a frame returned
    std::vector<SavedSearch> saved = default_saved_searches();
    GuiHarness::Draw draw = [this] {
        // The fixed origin lets the hover test aim at a name with a plain x of 20.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("menu", nullptr, ImGuiWindowFlags_NoDecoration);
        // Frames that return nothing leave `chosen` alone, so a choice survives further drawing
        // until a test takes it.
        if (std::optional<SavedSearch> c = view.show(gui.ui(), saved)) chosen = std::move(c);
        ImGui::End();
    };
};

TEST_F(SavedSearchesTest, FilterListsNamesContainingItInAnyCase) {
    struct Case {
        std::string filter;
        bool errors, warnings;
    };
    // "s" keeps both rows because both names end in it, while "errors!" is longer than "Errors"
    // and so matches neither.
    const Case cases[] = {
        {"", true, true},    {"err", true, false}, {"ERR", true, false},
        {"eRrOr", true, false}, {"warn", false, true}, {"s", true, true},
        {"xyz", false, false}, {"errors!", false, false},
    };
    for (const Case& c : cases) {
        view.saved_search_filter = c.filter;
        const std::string texts = gui.frame_text(draw);
        EXPECT_EQ(shown(texts, "Errors"), c.errors) << c.filter;
        EXPECT_EQ(shown(texts, "Warnings"), c.warnings) << c.filter;
    }
}

// Names beyond ASCII fold case as the search box folds it; the filter is text, not a pattern.
TEST_F(SavedSearchesTest, FilterFoldsCaseBeyondAscii) {
    saved[0].name = "Ошибки сети";
    saved[1].name = "Überlauf der Warteschlange";
    struct Case {
        std::string filter;
        bool first, second;
    };
    // Read as a pattern, "ü.e" would match the "Übe" of the second name; as plain text it matches
    // nothing. "SCHLANGE" is found inside a word, so a match need not start one.
    const Case cases[] = {
        {"ошибки", true, false}, {"ОШИБ", true, false},     {"über", false, true},
        {"ÜBERLAUF", false, true}, {"SCHLANGE", false, true}, {"ü.e", false, false},
    };
    for (const Case& c : cases) {
        view.saved_search_filter = c.filter;
        const std::string texts = gui.frame_text(draw);
        EXPECT_EQ(shown(texts, saved[0].name), c.first) << c.filter;
        EXPECT_EQ(shown(texts, saved[1].name), c.second) << c.filter;
    }
}

TEST_F(SavedSearchesTest, SearchTwiceAddsTwoSearchesWithTheirOwnIds) {
    testing::LogFixture log;
    gui.frame(draw);
    for (int i = 0; i < 2; ++i) {
        // Both rows have a button with this label; the click lands on the first, which is Errors.
        ASSERT_TRUE(gui.click_item(button(ui::icons::MAGNIFYING_GLASS, "Search"), draw));
        // The exchange empties `chosen`, which a plain move would leave engaged. Only then can the
        // check after the next frame tell whether the view returned the search again.
        const std::optional<SavedSearch> found = std::exchange(chosen, std::nullopt);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, "Errors");
        gui.frame(draw);
        EXPECT_FALSE(chosen);  // returned by the click's frame only
        ASSERT_TRUE(log.commands().add_search(Search::from_saved(*found)));
    }
    log.pump();
    const std::vector<SearchRef> searches = log.searches();
    // The same saved search may be added twice, since each from_saved() result gets an id of its
    // own, different from the saved one as well.
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_NE(searches[0]->id(), searches[1]->id());
    EXPECT_NE(searches[0]->id(), saved[0].id);
    EXPECT_EQ(searches[1]->name(), "Errors");
}

TEST_F(SavedSearchesTest, EditModeEndsWithEnterOrSave) {
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item(button(ui::icons::PENCIL, "Edit"), draw));
    EXPECT_TRUE(saved[0].editing);
    // One more frame draws the row in edit mode, where its pencil button is labelled "Save"
    // instead of "Edit".
    gui.frame(draw);
    EXPECT_TRUE(gui.find_item(button(ui::icons::PENCIL, "Save")));

    // The click gives the name field the focus. The expected "Errors!" also needs the caret behind
    // the last letter.
    ASSERT_TRUE(gui.click_item("##name", draw));
    gui.type_text("!");
    // Lets the field take the typed text before Return ends the editing.
    gui.frame(draw);
    gui.press_shortcut(ui::Modifier::None, SDL_SCANCODE_RETURN, draw);
    EXPECT_FALSE(saved[0].editing);
    EXPECT_EQ(saved[0].name, "Errors!");
    EXPECT_TRUE(shown(gui.frame_text(draw), "Errors!"));

    ASSERT_TRUE(gui.click_item(button(ui::icons::PENCIL, "Edit"), draw));
    gui.frames(30, draw);  // not a double click
    ASSERT_TRUE(gui.click_item(button(ui::icons::PENCIL, "Save"), draw));
    EXPECT_FALSE(saved[0].editing);
    // Saving without typing keeps the name from the first edit and leaves the other row untouched.
    EXPECT_EQ(names(saved), (std::vector<std::string>{"Errors!", "Warnings"}));
}

TEST_F(SavedSearchesTest, DefaultToggleAndDeletionById) {
    gui.frame(draw);
    const std::string default_button = button(ui::icons::STAR, SavedSearchesView::DEFAULT);
    ASSERT_TRUE(gui.click_item(default_button, draw));  // the first row: Errors
    // Errors starts out as a default search, so the first click clears the flag and the second
    // sets it again.
    EXPECT_FALSE(saved[0].is_default);
    ASSERT_TRUE(gui.click_item(default_button, draw));
    EXPECT_TRUE(saved[0].is_default);

    // With the filter, the only row shown is Warnings: its deletion must not hit Errors.
    view.saved_search_filter = "warn";
    // Draws the filtered list before the click, leaving the Warnings button as the only one with
    // this label. That row is first on screen but index 1 in `saved`, so deleting by screen
    // position would remove Errors.
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item(button(ui::icons::TRASH_SIMPLE, SavedSearchesView::DELETE), draw));
    EXPECT_EQ(names(saved), (std::vector<std::string>{"Errors"}));
}

TEST_F(SavedSearchesTest, HoveringTheNameShowsNameAndPattern) {
    gui.frames(2, draw);
    const auto search = gui.find_item(button(ui::icons::MAGNIFYING_GLASS, "Search"));
    ASSERT_TRUE(search);
    // The Search button supplies the height of the first row, and x = 20 falls on the name beside
    // it.
    gui.move_mouse(ImVec2(20, search->center().y));
    // The first frame takes in the new mouse position; the text is collected from the next one.
    gui.frame(draw);
    const std::string texts = gui.frame_text(draw);
    EXPECT_NE(texts.find("Errors: " + saved[0].query.pattern()), std::string::npos);
}

}  // namespace
}  // namespace trelvik
