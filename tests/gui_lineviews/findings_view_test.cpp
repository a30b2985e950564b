// The findings view over a real search service and processor: toolbar chips with their counts,
// selection, removal, the per-search window with rename, pattern edit, removal, saving and the
// findings table.
#include "workspace/findings_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "lineviews_fixture.hpp"
#include "support/log_capture.hpp"
#include "ui/icons.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

std::string chip(const std::string& name, size_t count, std::string_view icon = SEARCH_ICON) {
    return std::string(icon) + " " + name + ": " + std::to_string(count);
}

std::string button(const char* icon, const char* hover) { return std::string(icon) + "##" + hover; }

class FindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.lines({"ERROR disk full", "INFO started", "ERROR timeout"});
    }
    // Selects a search by its chip and lets its new window appear.
    void open(const std::string& chip_label) {
        ASSERT_TRUE(gui.click_item(chip_label, draw)) << chip_label;
        gui.frames(2, draw);
    }
    void press(SDL_Scancode key) { gui.press_shortcut(ui::Modifier::None, key, draw); }
    // Clicks into a text box (the cursor lands after its text) and types. Half a second
    // passes first, so that the click is not taken as the second of a double click.
    void type_into(const std::string& box, std::string_view text) {
        gui.frames(30, draw);
        ASSERT_TRUE(gui.click_item(box, draw)) << box;
        gui.type_text(text);
        gui.frame(draw);
    }
    size_t findings_of(const SearchRef& search) {
        const LogSnapshot svc = log.snapshot();
        const auto* lines = svc.findings_of(search->id());
        return lines ? lines->size() : 0;
    }

    GuiHarness gui;
    testing::LogFixture log;
    FindingsView view;
    FindingsResponse response;  // what the windows' frames reported
    std::vector<ColumnDef> columns = default_columns(true);
    GuiHarness::Draw draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 800));
        ImGui::Begin("host", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        FindingsResponse r;
        {
            const LogSnapshot snapshot = log.snapshot();
            r = view.show_windows(gui.ui(), snapshot, log.commands(), columns);
            ui::ToolbarRow row;
            view.show_toolbar(gui.ui(), snapshot, log.commands(), row);
        }
        ImGui::End();
        // A click takes a few frames of the harness: keep what any of them reported.
        if (r.row_action) response.row_action = std::move(r.row_action);
        if (r.saved_search) response.saved_search = std::move(r.saved_search);
    };
};

TEST_F(FindingsTest, NothingWithoutASearchAndCountsPerChip) {
    gui.frames(2, draw);
    EXPECT_FALSE(gui.find_item(chip("ERROR", 2)));

    log.search("ERROR", "ERROR");
    log.search("nothing", "nothing");
    gui.frames(2, draw);
    EXPECT_TRUE(gui.find_item(chip("ERROR", 2)));
    EXPECT_TRUE(gui.find_item(chip("nothing", 0)));
    EXPECT_FALSE(gui.find_item("##name"));  // every window closed at first
}

TEST_F(FindingsTest, EmptySearchShowsNoDataAndASecondChipClosesTheFirstWindow) {
    const SearchRef errors = log.search("ERROR", "ERROR");
    const SearchRef nothing = log.search("nothing", "nothing");
    gui.frames(2, draw);

    open(chip("nothing", 0));
    EXPECT_EQ(view.selected, nothing->id());
    EXPECT_NE(gui.frame_text(draw).find("No data"), std::string::npos);

    open(chip("ERROR", 2));
    EXPECT_EQ(view.selected, errors->id());
    EXPECT_FALSE(view.wnd_states.at(nothing->id()).open);
    EXPECT_TRUE(view.wnd_states.at(errors->id()).open);
    EXPECT_EQ(gui.frame_text(draw).find("No data"), std::string::npos);
    EXPECT_TRUE(gui.find_item("##cell"));

    // A click in the findings table is handed to the log view.
    ASSERT_TRUE(gui.click_item("##cell", draw));
    ASSERT_TRUE(response.row_action);
    const auto* select = std::get_if<Select>(&*response.row_action);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->id, (*log.log_data->read())[0]->id());
}

TEST_F(FindingsTest, RenameAppliesOnEnterOnly) {
    const SearchRef errors = log.search("ERROR", "ERROR");
    gui.frames(2, draw);
    open(chip("ERROR", 2));

    type_into("##name", "S");
    gui.click(ImVec2(5, 700), draw);  // leaves the box without Enter
    EXPECT_EQ(errors->name(), "ERROR");
    EXPECT_TRUE(gui.find_item(chip("ERROR", 2)));

    type_into("##name", "!");
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(errors->name(), "ERRORS!");
    gui.frame(draw);
    EXPECT_TRUE(gui.find_item(chip("ERRORS!", 2)));
    // In place: no message to the processor, the findings untouched, the window still open.
    EXPECT_EQ(log.queued(), 0u);
    EXPECT_EQ(findings_of(errors), 2u);
    EXPECT_TRUE(view.wnd_states.at(errors->id()).open);
}

TEST_F(FindingsTest, PatternEditReplacesTheSearchUnderItsIdAndSameTextDoesNothing) {
    SavedSearch saved = default_saved_searches()[0];
    saved.name = "Errs";
    saved.query = Regex::compile("ERROR").value();
    saved.icon = "\u2605";
    const SearchRef from_saved = Search::from_saved(saved);
    ASSERT_TRUE(log.commands().add_search(from_saved));
    log.pump();
    gui.frames(2, draw);
    open(chip("Errs", 2, "\u2605"));

    // Enter on the unchanged pattern sends nothing.
    ASSERT_TRUE(gui.click_item("##query", draw));
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(log.queued(), 0u);

    type_into("##query", "|INFO");
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(log.queued(), 2u);  // RemoveSearch, AddSearch
    log.pump();
    const std::vector<SearchRef> searches = log.searches();
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]->id(), from_saved->id());
    EXPECT_EQ(searches[0]->regex().pattern(), "ERROR|INFO");
    EXPECT_EQ(searches[0]->look()->icon, SEARCH_ICON);
    EXPECT_EQ(searches[0]->name(), "Errs");
    EXPECT_EQ(searches[0]->color(), saved.color);
    EXPECT_EQ(findings_of(searches[0]), 3u);

    // The window state survived: still open, on the new search, with the new findings.
    gui.frames(2, draw);
    EXPECT_TRUE(view.wnd_states.at(from_saved->id()).open);
    EXPECT_EQ(view.wnd_states.at(from_saved->id()).applied_query, "ERROR|INFO");
    EXPECT_TRUE(gui.find_item(chip("Errs", 3)));
    EXPECT_TRUE(gui.find_item("##query"));
}

TEST_F(FindingsTest, BadPatternKeepsTheSearchAndShowsWhy) {
    const SearchRef errors = log.search("ERROR", "ERROR");
    gui.frames(2, draw);
    open(chip("ERROR", 2));
    testing::LogCapture captured;
    type_into("##query", "(");
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(log.queued(), 0u);  // nothing removed
    EXPECT_EQ(captured.count("WARN [trelvik::findings_view]"), 1u);
    EXPECT_EQ(captured.count("Failed to search: "), 1u);
    ASSERT_EQ(log.searches().size(), 1u);
    EXPECT_EQ(log.searches()[0], errors);
    EXPECT_NE(gui.frame_text(draw).find("Invalid search: "), std::string::npos);

    // Enter on the same text tries again; a fixed pattern is applied and the error goes.
    type_into("##query", "");
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(captured.count("Failed to search: "), 2u);
    type_into("##query", ")");
    press(SDL_SCANCODE_RETURN);
    log.pump();
    ASSERT_EQ(log.searches().size(), 1u);
    EXPECT_EQ(log.searches()[0]->regex().pattern(), "ERROR()");
    EXPECT_EQ(log.searches()[0]->id(), errors->id());
    EXPECT_EQ(gui.frame_text(draw).find("Invalid search: "), std::string::npos);
}

TEST_F(FindingsTest, MiddleClickAndRemoveButtonRemoveSearches) {
    log.search("ERROR", "ERROR");
    const SearchRef info = log.search("INFO", "INFO");
    gui.frames(2, draw);

    const auto errors_chip = gui.find_item(chip("ERROR", 2));
    ASSERT_TRUE(errors_chip);
    gui.click(errors_chip->center(), draw, ImGuiMouseButton_Middle);
    EXPECT_TRUE(view.selected.is_nil());  // a middle click does not select
    log.pump();
    ASSERT_EQ(log.searches().size(), 1u);
    EXPECT_EQ(log.searches()[0]->id(), info->id());
    gui.frame(draw);
    EXPECT_FALSE(gui.find_item(chip("ERROR", 2)));

    open(chip("INFO", 1));
    ASSERT_TRUE(gui.click_item(button(ui::icons::X_CIRCLE, FindingsView::REMOVE_SEARCH), draw));
    log.pump();
    EXPECT_TRUE(log.searches().empty());
    gui.frames(2, draw);
    EXPECT_FALSE(gui.find_item("##name"));
    EXPECT_TRUE(view.wnd_states.contains(info->id()));  // states are kept
}

TEST_F(FindingsTest, ClosingTheWindowClearsTheSelectionSoTheChipReopensIt) {
    const SearchRef errors = log.search("ERROR", "ERROR");
    gui.frames(2, draw);
    open(chip("ERROR", 2));
    // The title bar's close button, whose id ImGui makes from "#CLOSE" and the window's id.
    const std::string title = "ERROR###" + view.wnd_states.at(errors->id()).window_id;
    const ImGuiWindow* window = ImGui::FindWindowByName(title.c_str());
    ASSERT_TRUE(window);
    const auto close = gui.find_item(ImHashStr("#CLOSE", 0, window->ID));
    ASSERT_TRUE(close);
    gui.click(close->center(), draw);
    EXPECT_FALSE(view.wnd_states.at(errors->id()).open);
    EXPECT_TRUE(view.selected.is_nil());
    open(chip("ERROR", 2));
    EXPECT_TRUE(view.wnd_states.at(errors->id()).open);
}

TEST_F(FindingsTest, AddToSavedSearchesMakesANewSavedSearch) {
    const SearchRef errors = log.search("ERROR", "ERROR");
    gui.frames(2, draw);
    open(chip("ERROR", 2));
    const std::string save =
        button(ui::icons::MAGNIFYING_GLASS_PLUS, FindingsView::ADD_TO_SAVED_SEARCHES);
    ASSERT_TRUE(gui.click_item(save, draw));
    const std::optional<SavedSearch> saved = std::exchange(response.saved_search, std::nullopt);
    ASSERT_TRUE(saved);
    gui.frames(2, draw);
    EXPECT_FALSE(response.saved_search);  // asked once, returned once
    EXPECT_NE(saved->id, errors->id());
    EXPECT_EQ(saved->name, "ERROR");
    EXPECT_EQ(saved->query.pattern(), "ERROR");
    EXPECT_EQ(saved->icon, SEARCH_ICON);
    EXPECT_EQ(saved->color, errors->color());
    EXPECT_FALSE(saved->is_default);
    EXPECT_FALSE(saved->editing);
}

}  // namespace
}  // namespace trelvik
