// The windows a file log tab hosts, driven through headless frames: the findings of a search
// ("Show in log", "Add to saved searches"), bookmarks from line numbers, the detail view, and the
// saved searches menu.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "logview_fixture.hpp"
#include "processing/extract_custom_columns.hpp"
#include "support/log_capture.hpp"
#include "ui/icons.hpp"
#include "support/line_text.hpp"

namespace trelvik::testing {
namespace {

namespace icons = ui::icons;

const std::string SHOW_IN_LOG = "\uE1D8##show_in_log";

std::string chip(const std::string& name, size_t count) {
    return std::string(SEARCH_ICON) + " " + name + ": " + std::to_string(count);
}

// The items of the last frame with this whole label, in drawing order; with `window`, only
// those in that window or its child windows.
std::vector<ItemInfo> items(const LogViewFixture& f, const std::string& label,
                            const std::string& window = {}) {
    std::vector<ItemInfo> found;
    for (const ItemInfo& item : f.gui.items())
        if (item.label == label && !item.clipped && item.window.starts_with(window))
            found.push_back(item);
    return found;
}

// The line number button of a row of the log table (1-based number as shown).
std::optional<ItemInfo> line_number(const LogViewFixture& f, size_t number, bool bookmarked) {
    const std::string text = std::to_string(number) + (bookmarked ? " \uE0EA" : "");
    const std::vector<ItemInfo> found = items(f, text + "##line");
    if (found.empty()) return std::nullopt;
    return found.front();
}

std::vector<std::string> search_names(LogViewFixture& f) {
    std::vector<std::string> names;
    auto svc = f.snapshot();
    for (const SearchRef& search : svc.searches()) names.push_back(search->look()->name);
    return names;
}

bool has_toast(const LogViewFixture& f, ui::ToastKind kind, const std::string& text) {
    const auto& toasts = f.ctx->toasts.items();
    return std::ranges::any_of(toasts, [&](const ui::Toast& t) {
        return t.kind == kind && t.text == text;
    });
}

size_t row_of(LogViewFixture& f, size_t line_number) {
    const LogSnapshot log = f.snapshot();
    const LogList& list = log.all();
    const std::string wanted = "line " + std::to_string(line_number);
    for (size_t row = 0; row < list.size(); ++row) {
        const std::string content = testing::content_of(*list[row]);
        if (content.ends_with(" " + wanted)) return row;
    }
    return SIZE_MAX;
}

// A file log of 1000 numbered lines, every fifth an ERROR found by the default "Errors" search,
// with that search's findings window open.
class FindingsWindow : public ::testing::Test {
protected:
    void SetUp() override {
        f.open_file(f.dir.write("app.log", numbered_lines(1000)));
        ASSERT_TRUE(f.wait_rows(1000));
        ASSERT_TRUE(f.wait_until([&] { return f.item(chip("Errors", 200)).has_value(); }));
        f.click(chip("Errors", 200));
        f.gui.frames(2, f.draw);  // a new window shows its items from its second frame
        ASSERT_FALSE(items(f, SHOW_IN_LOG).empty()) << "the findings window did not open";
    }

    LogViewFixture f;
};

TEST_F(FindingsWindow, ShowInLogScrollsToTheLineAndFlashesIt) {
    LogView& view = f.view();
    ASSERT_TRUE(view.follow());
    // The third finding: line 10, far above the newest lines in sight.
    const std::vector<ItemInfo> buttons = items(f, SHOW_IN_LOG);
    ASSERT_GE(buttons.size(), 3u);
    f.gui.click(buttons[2].center(), f.draw);
    f.frame();
    f.frame();
    const size_t row = row_of(f, 10);
    EXPECT_FALSE(view.follow());
    EXPECT_TRUE(view.flashing_row() == row);
    EXPECT_LE(view.first_row_in_view(), row);
    EXPECT_GE(view.last_row_in_view(), row);
    // The request was carried out once: the log can be scrolled away again.
    EXPECT_FALSE(view.pending_row_action());
    f.gui.move_mouse(ImVec2(200, 300));  // over the log, beside the findings window
    f.press(SDL_SCANCODE_PAGEDOWN);
    f.frame();
    EXPECT_GT(view.first_row_in_view(), row);
}

// The numbers of the Line column in the window's texts, in order.
std::vector<std::string> line_numbers_in(const LogViewFixture& f, const std::string& window) {
    std::vector<std::string> numbers;
    for (const auto& drawn : f.gui.texts())
        if (drawn.window.starts_with(window) && !drawn.text.empty() &&
            std::all_of(drawn.text.begin(), drawn.text.end(), ::isdigit))
            numbers.push_back(drawn.text);
    return numbers;
}

// The Line column of the findings numbers each finding by its line in the log, not by its
// place among the findings.
TEST_F(FindingsWindow, LineColumnShowsTheLogsOwnLineNumbers) {
    const std::vector<std::string> numbers = line_numbers_in(f, "Errors");
    ASSERT_GE(numbers.size(), 3u);
    EXPECT_EQ(numbers[0], std::to_string(row_of(f, 0) + 1));
    EXPECT_EQ(numbers[1], std::to_string(row_of(f, 5) + 1));
    EXPECT_EQ(numbers[2], std::to_string(row_of(f, 10) + 1));
    EXPECT_EQ(numbers[1], "6");
}

TEST_F(FindingsWindow, AddToSavedSearchesKeepsACopyInTheConfiguration) {
    const size_t before = f.config->saved_searches.size();
    f.click(LogViewFixture::control(icons::MAGNIFYING_GLASS_PLUS,
                                    FindingsView::ADD_TO_SAVED_SEARCHES));
    ASSERT_EQ(f.config->saved_searches.size(), before + 1);
    const SavedSearch& saved = f.config->saved_searches.back();
    EXPECT_EQ(saved.name, "Errors");
    EXPECT_EQ(saved.query.pattern(), f.config->saved_searches.front().query.pattern());
    EXPECT_NE(saved.id, f.config->saved_searches.front().id);
    EXPECT_FALSE(saved.is_default);
    EXPECT_TRUE(has_toast(f, ui::ToastKind::Info, LogView::ADDED_TO_SAVED_SEARCHES));
    f.gui.frames(3, f.draw);
    EXPECT_EQ(f.config->saved_searches.size(), before + 1);  // once per click
}

TEST(LogViewBookmarks, LineNumberTogglesABookmarkAndTheWindowSelectsIt) {
    LogViewFixture f;
    f.open_file(f.dir.write("marks.log", numbered_lines(30)));
    ASSERT_TRUE(f.wait_rows(30));
    LogView& view = f.view();

    const std::optional<ItemInfo> number = line_number(f, 3, false);
    ASSERT_TRUE(number);
    f.gui.click(number->center(), f.draw);
    ASSERT_EQ(view.bookmarks().lines().size(), 1u);
    EXPECT_EQ(testing::content_of(*view.bookmarks().lines()[0]),
              "2024-05-01T10:00:02.000000002Z INFO line 2");
    f.frame();
    ASSERT_TRUE(line_number(f, 3, true)) << "the row shows the bookmark icon";
    EXPECT_FALSE(view.detail_view().open);  // a line number is not a content click

    // Listed in the "Bookmarks" window; a click on its text opens the detail view at the line.
    f.click(LogViewFixture::control(icons::BOOKMARKS, LogView::BOOKMARKS));
    f.gui.frames(2, f.draw);
    const std::vector<ItemInfo> cells = items(f, "##cell", BookmarksView::TITLE);
    ASSERT_FALSE(cells.empty()) << "no bookmarks window";
    // Numbered as in the log, not as the list's first entry.
    EXPECT_EQ(line_numbers_in(f, BookmarksView::TITLE), std::vector<std::string>{"3"});
    f.gui.click(cells.back().center(), f.draw);
    f.frame();
    EXPECT_TRUE(view.detail_view().open);
    EXPECT_EQ(view.detail_view().start, 2u);

    // Clicking the number again removes the bookmark.
    f.gui.click(line_number(f, 3, true)->center(), f.draw);
    f.frame();
    EXPECT_TRUE(view.bookmarks().lines().empty());
    EXPECT_TRUE(view.bookmarks().ids().empty());
    EXPECT_TRUE(line_number(f, 3, false));
}

// A floating window over the log takes the wheel and the scrolling keys itself: the log under
// it neither scrolls nor stops following.
TEST(LogViewBookmarks, WheelAndKeysOverTheWindowLeaveTheLogFollowing) {
    LogViewFixture f;
    f.open_file(f.dir.write("wheel.log", numbered_lines(500)));
    ASSERT_TRUE(f.wait_rows(500));
    const LogView& view = f.view();
    f.click(LogViewFixture::control(icons::BOOKMARKS, LogView::BOOKMARKS));
    f.gui.frames(2, f.draw);
    const auto windows = ImGui::GetCurrentContext()->Windows;
    const auto window = std::ranges::find_if(windows, [](const ImGuiWindow* w) {
        return std::string_view(w->Name).starts_with(BookmarksView::TITLE);
    });
    ASSERT_NE(window, windows.end());
    f.gui.move_mouse((*window)->Rect().GetCenter());
    f.frame();

    ImGui::GetIO().MouseWheel = -5.0f;
    f.frame();
    f.press(SDL_SCANCODE_PAGEUP);
    f.frame();
    EXPECT_TRUE(view.follow());
    EXPECT_EQ(view.last_row_in_view(), 499u);
}

// Two log views side by side each have their own floating windows: one "Bookmarks" window
// per view, not one window shared by its title.
TEST(LogViewBookmarks, TwoViewsSideBySideHaveTheirOwnWindows) {
    LogViewFixture f;
    f.open_file(f.dir.write("left.log", numbered_lines(20)));
    LogViewWrapper right(*f.ctx, LogType::File);
    right.load_file_logs(f.gui.ui().repaint_handle(), f.dir.write("right.log", numbered_lines(30)),
                         initial_searches(*f.config), *f.ctx);
    const GuiHarness::Draw both = [&] {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const ImVec2 half(size.x / 2, size.y);
        constexpr ImGuiWindowFlags flags =
            ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(half);
        ImGui::Begin("left", nullptr, flags);
        f.wrapper->show(f.gui.ui(), *f.ctx);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(half.x, 0));
        ImGui::SetNextWindowSize(half);
        ImGui::Begin("right", nullptr, flags);
        right.show(f.gui.ui(), *f.ctx);
        ImGui::End();
    };
    f.draw = both;
    ASSERT_TRUE(f.wait_until([&] {
        return f.rows() == 20 && right.open_log() &&
               right.open_log()->snapshot().all().size() == 30;
    }));

    const std::string control = LogViewFixture::control(icons::BOOKMARKS, LogView::BOOKMARKS);
    std::vector<ImVec2> buttons;
    for (const ItemInfo& item : f.gui.items())
        if (item.label == control) buttons.push_back(item.center());
    ASSERT_EQ(buttons.size(), 2u);
    for (const ImVec2& at : buttons) f.gui.click(at, both);
    f.gui.frames(2, both);

    std::vector<std::string> names;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
            std::string_view(w->Name).starts_with(BookmarksView::TITLE))
            names.emplace_back(w->Name);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
}

TEST(LogViewBookmarks, LineHiddenByFacetFiltersGivesAWarningAndNoScroll) {
    LogViewFixture f;
    f.open_file(f.dir.write("filtered.log", numbered_lines(300)));
    ASSERT_TRUE(f.wait_rows(300));
    LogView& view = f.view();
    // Bookmark the newest ERROR line (line 295), in sight while following: the jump to the end
    // may show a frame after the lines.
    ASSERT_TRUE(f.wait_until([&] { return view.last_row_in_view() + 1 == 300; }));
    const std::optional<ItemInfo> number = line_number(f, 296, false);
    ASSERT_TRUE(number);
    f.gui.click(number->center(), f.draw);
    ASSERT_EQ(view.bookmarks().lines().size(), 1u);
    f.frame();

    // Show INFO lines only.
    f.wrapper->apply_column_config(level_facet_set());
    ASSERT_TRUE(f.wait_until([&] { return !f.snapshot().facets().empty(); }));
    FacetFilters filters;
    filters.set_checked("level", "INFO", true);
    f.commands().apply_facet_filters(filters);
    ASSERT_TRUE(f.wait_until([&] {
        const LogSnapshot log = f.snapshot();
        return log.facet_filters_active() && log.shown().size() == 240;
    }));

    f.click(LogViewFixture::control(icons::BOOKMARKS, LogView::BOOKMARKS));
    f.gui.frames(2, f.draw);
    const std::vector<ItemInfo> show = items(f, SHOW_IN_LOG, BookmarksView::TITLE);
    ASSERT_EQ(show.size(), 1u);
    f.gui.click(show[0].center(), f.draw);
    f.frame();
    EXPECT_TRUE(has_toast(f, ui::ToastKind::Warning, LogView::LINE_NOT_SHOWN));
    EXPECT_EQ(f.ctx->toasts.items().back().duration, LogView::LINE_NOT_SHOWN_SECONDS);
    EXPECT_FALSE(view.flashing_row());
    EXPECT_FALSE(view.pending_row_action());
    // "Show in log" still gives up following, as it does for a line that is shown.
    EXPECT_FALSE(view.follow());

    // "Select" on the hidden line does not open the detail view either.
    const std::vector<ItemInfo> cells = items(f, "##cell", BookmarksView::TITLE);
    ASSERT_FALSE(cells.empty());
    f.gui.click(cells.back().center(), f.draw);
    f.frame();
    EXPECT_FALSE(view.detail_view().open);
    EXPECT_EQ(std::ranges::count_if(f.ctx->toasts.items(), [](const ui::Toast& t) {
                  return t.text == LogView::LINE_NOT_SHOWN;
              }),
              2);
}

// A bookmarked line outlives "Clear log data"; showing it in the emptied log warns in that
// frame, and the request is not left behind to warn again when lines come back.
TEST(LogViewBookmarks, ShowInLogAfterClearingWarnsAtOnceAndOnce) {
    LogViewFixture f;
    const auto path = f.dir.write("cleared.log", numbered_lines(30));
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(30));
    LogView& view = f.view();
    const std::optional<ItemInfo> number = line_number(f, 30, false);
    ASSERT_TRUE(number);
    f.gui.click(number->center(), f.draw);
    ASSERT_EQ(view.bookmarks().lines().size(), 1u);
    f.click(LogViewFixture::control(icons::BROOM, LogView::CLEAR_LOG_DATA));
    ASSERT_EQ(f.rows(), 0u);
    f.frame();  // the Facet view button goes with the counts: the toolbar settles

    f.click(LogViewFixture::control(icons::BOOKMARKS, LogView::BOOKMARKS));
    f.gui.frames(2, f.draw);
    const std::vector<ItemInfo> show = items(f, SHOW_IN_LOG, BookmarksView::TITLE);
    ASSERT_EQ(show.size(), 1u);
    f.gui.click(show[0].center(), f.draw);  // its last frame carries the request out
    EXPECT_TRUE(has_toast(f, ui::ToastKind::Warning, LogView::LINE_NOT_SHOWN));
    EXPECT_FALSE(view.pending_row_action());

    std::ofstream(path, std::ios::app) << numbered_lines(5, 100);
    ASSERT_TRUE(f.wait_rows(5));
    f.frame();
    EXPECT_EQ(std::ranges::count_if(f.ctx->toasts.items(), [](const ui::Toast& t) {
                  return t.text == LogView::LINE_NOT_SHOWN;
              }),
              1);
}

TEST(LogViewDetail, ContentClickOpensTheDetailViewAndEscapeClosesIt) {
    LogViewFixture f;
    f.open_file(f.dir.write("detail.log", numbered_lines(20)));
    ASSERT_TRUE(f.wait_rows(20));
    LogView& view = f.view();
    const std::vector<ItemInfo> cells = items(f, "##cell", "host");
    ASSERT_FALSE(cells.empty());
    f.gui.click(cells.back().center(), f.draw);  // a cell of the newest line
    f.frame();
    ASSERT_TRUE(view.detail_view().open);
    EXPECT_EQ(view.detail_view().start, 19u);
    // A file line keeps its leading timestamp in the detail text.
    EXPECT_EQ(view.detail_view().text(), "2024-05-01T10:00:19.000000019Z INFO line 19\n");
    EXPECT_TRUE(std::ranges::any_of(f.gui.items(), [](const ItemInfo& item) {
        return item.window.starts_with(DetailLogView::TITLE);
    }));
    f.press(SDL_SCANCODE_ESCAPE);
    f.frame();
    EXPECT_FALSE(view.detail_view().open);
    EXPECT_FALSE(std::ranges::any_of(f.gui.items(), [](const ItemInfo& item) {
        return item.window.starts_with(DetailLogView::TITLE);
    }));
}

class SavedSearchesMenu : public ::testing::Test {
protected:
    void SetUp() override {
        f.open_file(f.dir.write("app.log", numbered_lines(10)));
        ASSERT_TRUE(f.wait_rows(10));
    }
    void open_menu() {
        f.click(LogViewFixture::control(icons::MAGNIFYING_GLASS, LogView::SAVED_SEARCHES));
        f.frame();
    }
    // Clicks the button with `hover` in the row of the `index`-th saved search.
    void click_in_row(const char* icon, const char* hover, size_t index) {
        const std::vector<ItemInfo> buttons = items(f, LogViewFixture::control(icon, hover));
        ASSERT_GT(buttons.size(), index) << hover;
        f.gui.click(buttons[index].center(), f.draw);
    }

    LogViewFixture f;
};

TEST_F(SavedSearchesMenu, SearchAddsTheSavedSearchWithANewIdEachTime) {
    ASSERT_EQ(search_names(f), std::vector<std::string>{"Errors"});
    open_menu();
    click_in_row(icons::MAGNIFYING_GLASS, SavedSearchesView::SEARCH, 1);  // "Warnings"
    // The processor adds a search to the service once it has counted its findings.
    ASSERT_TRUE(f.wait_until([&] { return search_names(f).size() == 2; }));
    EXPECT_EQ(search_names(f), (std::vector<std::string>{"Errors", "Warnings"}));
    EXPECT_FALSE(f.item(LogViewFixture::control(icons::TRASH_SIMPLE, SavedSearchesView::DELETE)))
        << "the menu closes after a search";
    open_menu();
    click_in_row(icons::MAGNIFYING_GLASS, SavedSearchesView::SEARCH, 1);
    ASSERT_TRUE(f.wait_until([&] { return search_names(f).size() == 3; }));
    EXPECT_EQ(search_names(f), (std::vector<std::string>{"Errors", "Warnings", "Warnings"}));

    std::set<Uuid> ids;
    for (const SavedSearch& saved : f.config->saved_searches) ids.insert(saved.id);
    {
        auto svc = f.snapshot();
        for (const SearchRef& search : svc.searches()) ids.insert(search->id());
        EXPECT_EQ(svc.searches()[1]->regex().pattern(),
                  f.config->saved_searches[1].query.pattern());
    }
    EXPECT_EQ(ids.size(), 5u);  // two saved, three active: all different
}

TEST_F(SavedSearchesMenu, MarkingWarningsDefaultStartsTheNextLogWithBoth) {
    open_menu();
    click_in_row(icons::STAR, SavedSearchesView::DEFAULT, 1);
    ASSERT_TRUE(f.config->saved_searches[1].is_default);
    EXPECT_EQ(search_names(f), std::vector<std::string>{"Errors"});  // this log stays

    f.open_file(f.dir.write("next.log", numbered_lines(10)));
    ASSERT_TRUE(f.wait_rows(10));
    EXPECT_EQ(search_names(f), (std::vector<std::string>{"Errors", "Warnings"}));
}

}  // namespace
}  // namespace trelvik::testing
