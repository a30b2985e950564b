// One file log tab in headless frames: the empty state, following and keyboard
// scrolling, the toolbar, the search box, the column chooser, clearing, and the
// facet pane.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui.h>

#include <algorithm>

#include "logview_fixture.hpp"
#include "processing/extract_custom_columns.hpp"
#include "support/log_capture.hpp"
#include "ui/icons.hpp"

namespace trelvik::testing {
namespace {

namespace icons = ui::icons;

std::string scroll_control() {
    return LogViewFixture::control(icons::ARROW_FAT_DOWN, LogView::SCROLL_TO_BOTTOM);
}

size_t search_count(LogViewFixture& f) { return f.snapshot().searches().size(); }

std::vector<std::string> titles(const std::vector<ColumnDef>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns) out.push_back(c.title);
    return out;
}

TEST(LogViewWrapper, NewTabWaitsForALogWithTheFacetPaneHidden) {
    LogViewFixture f;
    const uint64_t before = f.ctx->next_id();
    f.wrapper = std::make_unique<LogViewWrapper>(*f.ctx, LogType::File);
    // The view number and then the subscription id come from the same counter.
    EXPECT_EQ(f.view().view_number(), before + 1);
    EXPECT_EQ(f.view().subscription_id(), before + 2);
    EXPECT_EQ(f.view().search_box_id(), "search_box_" + std::to_string(before + 1));
    EXPECT_FALSE(f.wrapper->open_log());

    f.frame();
    EXPECT_NE(f.frame_text().find("Please select a pod"), std::string::npos);
    TileTree<ContentPane>& tree = f.wrapper->tree();
    EXPECT_FALSE(tree.is_visible(f.wrapper->facet_tile()));
    const Container* root = tree.container(*tree.root());
    ASSERT_TRUE(root);
    EXPECT_FLOAT_EQ(root->share(f.wrapper->log_tile()), LOG_VIEW_SHARE);
    EXPECT_FLOAT_EQ(root->share(f.wrapper->facet_tile()), 1.0f);
    // Nothing but the label: no toolbar without a log.
    EXPECT_FALSE(f.item(LogViewFixture::control(icons::GEAR, LogView::SELECT_COLUMNS)));
}

// An empty file: a spinner while it is read, then a quiet text that asks for no frames at all,
// until its first line arrives.
TEST(LogView, EmptyFileSaysSoAndIdles) {
    LogViewFixture f;
    const auto path = f.dir.write("empty.log", "");
    f.open_file(path);
    ASSERT_TRUE(f.wait_until([&] {
        return f.frame_text().find(LogView::NO_LINES_YET) != std::string::npos;
    }));
    const ui::FrameRequests idle = f.gui.frame(f.draw);
    EXPECT_FALSE(idle.repaint);
    EXPECT_FALSE(idle.repaint_after);

    append_file(path, numbered_lines(1));
    ASSERT_TRUE(f.wait_rows(1));
    f.frame();
    EXPECT_EQ(f.frame_text().find(LogView::NO_LINES_YET), std::string::npos);
}

TEST(LogView, FileLogToolbarHasNoPodLogControls) {
    LogViewFixture f;
    f.open_file(f.dir.write("app.log", numbered_lines(10)));
    ASSERT_TRUE(f.wait_rows(10));
    EXPECT_EQ(f.view().title(), "app.log");
    EXPECT_EQ(f.wrapper->title(), "app.log");
    EXPECT_EQ(f.wrapper->details(), "app.log");
    for (const auto& [icon, hover] : {std::pair{icons::GEAR, LogView::SELECT_COLUMNS},
                                      {icons::BROOM, LogView::CLEAR_LOG_DATA},
                                      {icons::ARROW_FAT_DOWN, LogView::SCROLL_TO_BOTTOM},
                                      {icons::BOOKMARKS, LogView::BOOKMARKS},
                                      {icons::MAGNIFYING_GLASS, LogView::SAVED_SEARCHES},
                                      {icons::TEXT_AA, LogView::SEARCH_CASE_INSENSITIVE},
                                      {icons::ASTERISK, LogView::REGEX_SEARCH}})
        EXPECT_TRUE(f.item(LogViewFixture::control(icon, hover))) << hover;
    EXPECT_TRUE(f.item("##" + f.view().search_box_id()));
    // (Its lines carry timestamps, so it has the timeline button; that rule has its own test.)
    for (const ItemInfo& item : f.gui.items())
        EXPECT_EQ(item.label.find("Save log to disk"), std::string::npos);
    // The default search is listed among the active searches, with its two findings.
    EXPECT_TRUE(f.wait_until([&] {
        return f.item(std::string(SEARCH_ICON) + " Errors: 2").has_value();
    }));
}

// The keys of editors and pagers over the table: Home and End (with Ctrl or without), "g" and
// "G" to the ends, End and "G" following again, "n" and "N" through the lines the search found,
// "/" to the search box; typed into the search box, the same letters are text.
TEST(LogView, HomeEndAndThePagerKeysMoveThroughTheLog) {
    LogViewFixture f;
    f.open_file(f.dir.write("long.log", numbered_lines(1000)));
    ASSERT_TRUE(f.wait_rows(1000));
    ASSERT_TRUE(f.wait_until([&] {
        const LogSnapshot log = f.snapshot();
        return !log.searches().empty() && log.findings_of(log.searches().back()->id());
    }));
    f.frame();
    LogView& view = f.view();
    ASSERT_TRUE(view.follow());
    enum class Key { Home, End, CtrlHome, CtrlEnd, Typed };
    struct Step {
        Key key;
        const char* typed;
        bool follow;
        std::optional<size_t> first;  // the first row in view
        std::optional<size_t> flash;  // the row flashing
    };
    const std::vector<Step> steps = {
        {Key::Home, "", false, 0, std::nullopt},
        {Key::End, "", true, std::nullopt, std::nullopt},
        {Key::CtrlHome, "", false, 0, std::nullopt},
        {Key::CtrlEnd, "", true, std::nullopt, std::nullopt},
        {Key::Typed, "g", false, 0, std::nullopt},
        // Line 0 is an error in view: it flashes; the next ones are five lines apart.
        {Key::Typed, "n", false, 0, 0},
        {Key::Typed, "n", false, 0, 5},
        {Key::Typed, "n", false, 0, 10},
        {Key::Typed, "N", false, 0, 5},
        {Key::Typed, "G", true, std::nullopt, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.key));
        SCOPED_TRACE(step.typed);
        switch (step.key) {
            case Key::Home: f.press(SDL_SCANCODE_HOME); break;
            case Key::End: f.press(SDL_SCANCODE_END); break;
            case Key::CtrlHome: f.press(SDL_SCANCODE_HOME, ui::Modifier::Ctrl); break;
            case Key::CtrlEnd: f.press(SDL_SCANCODE_END, ui::Modifier::Ctrl); break;
            case Key::Typed: f.gui.type_text(step.typed); break;
        }
        f.gui.frames(3, f.draw);
        EXPECT_EQ(view.follow(), step.follow);
        if (step.first) {
            EXPECT_EQ(view.first_row_in_view(), *step.first);
        }
        if (step.follow) {
            EXPECT_EQ(view.last_row_in_view(), 999u);
        }
        if (step.flash) {
            EXPECT_EQ(view.flashing_row(), step.flash);
        }
    }

    // "/" focuses the search box, where "n" and "g" are typed as text.
    f.gui.type_text("/");
    f.gui.frames(3, f.draw);
    f.gui.type_text("ng");
    f.gui.frames(2, f.draw);

    EXPECT_EQ(view.search_text(), "ng");
    EXPECT_TRUE(view.follow());
}

TEST(LogView, KeyboardScrollingStopsAtBothEnds) {
    LogViewFixture f;
    f.open_file(f.dir.write("long.log", numbered_lines(1000)));
    ASSERT_TRUE(f.wait_rows(1000));
    f.frame();
    const LogView& view = f.view();
    ASSERT_EQ(view.last_row_in_view(), 999u);  // following the newest line
    const size_t first_at_bottom = view.first_row_in_view();

    f.press(SDL_SCANCODE_PAGEDOWN);  // on the last page: nothing
    f.frame();
    EXPECT_TRUE(view.follow());
    EXPECT_EQ(view.first_row_in_view(), first_at_bottom);
    EXPECT_EQ(view.last_row_in_view(), 999u);

    f.press(SDL_SCANCODE_UP);
    f.frame();
    EXPECT_FALSE(view.follow());
    EXPECT_EQ(view.first_row_in_view(), first_at_bottom - 1);

    for (int i = 0; i < 40 && view.first_row_in_view() > 0; ++i) {
        f.press(SDL_SCANCODE_PAGEUP);
        f.frame();
    }
    ASSERT_EQ(view.first_row_in_view(), 0u);
    const size_t last_at_top = view.last_row_in_view();
    f.press(SDL_SCANCODE_UP);  // on the first row: nothing
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), 0u);
    EXPECT_EQ(view.last_row_in_view(), last_at_top);

    f.press(SDL_SCANCODE_PAGEDOWN);  // the last row in sight goes to the top
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), last_at_top);
    f.press(SDL_SCANCODE_DOWN);
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), last_at_top + 1);

    // Keys do nothing while the pointer is elsewhere.
    f.gui.move_mouse(ImVec2(-10, -10));
    f.press(SDL_SCANCODE_DOWN);
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), last_at_top + 1);
}

TEST(LogView, ScrollToBottomJumpsAndKeepsFollowing) {
    LogViewFixture f;
    const auto path = f.dir.write("follow.log", numbered_lines(500));
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(500));
    const LogView& view = f.view();
    // The jump to the end of lines that came in one batch shows a frame later.
    ASSERT_TRUE(f.wait_until([&] { return view.last_row_in_view() == 499; }));

    // A wheel movement over the log scrolls it and switches following off.
    ImGui::GetIO().MouseWheel = 5.0f;
    f.frame();
    f.frame();
    EXPECT_FALSE(view.follow());
    EXPECT_LT(view.last_row_in_view(), 499u);

    f.click(scroll_control());
    f.frame();
    EXPECT_TRUE(view.follow());
    EXPECT_EQ(view.last_row_in_view(), 499u);

    append_file(path, numbered_lines(300, 500));
    ASSERT_TRUE(f.wait_rows(800));
    f.frame();
    EXPECT_EQ(view.last_row_in_view(), 799u);

    // Switching it off leaves the view where it is while lines arrive.
    f.click(scroll_control());
    EXPECT_FALSE(view.follow());
    ImGui::GetIO().MouseWheel = 5.0f;
    f.frame();
    const size_t last = view.last_row_in_view();
    append_file(path, numbered_lines(100, 800));
    ASSERT_TRUE(f.wait_rows(900));
    f.frame();
    EXPECT_EQ(view.last_row_in_view(), last);
}

// Long JSON lines with non-ASCII text among short ones; "Wrap lines" (off by default) wraps
// them, keeps the row at the top of the view in place, and the keys still land on rows.
TEST(LogView, WrapLinesWrapsLongLinesAndKeysLandOnRows) {
    std::string text;
    for (size_t i = 0; i < 400; ++i) {
        text += "2024-05-01T10:00:00." + std::to_string(100 + i) + "Z INFO line ";
        text += std::to_string(i);
        if (i % 4 == 1) {
            text += R"( {"msg":"Zürich → 東京 upload failed","trace":")";
            for (int word = 0; word < 60; ++word) text += "at io.Upload.send(Upload.java:42) ";
            text += "\"}";
        }
        text += "\n";
    }
    LogViewFixture f;
    f.open_file(f.dir.write("wrap.log", text));
    ASSERT_TRUE(f.wait_rows(400));
    LogView& view = f.view();
    ASSERT_TRUE(f.wait_until([&] { return view.last_row_in_view() == 399; }));
    const auto tallest_cell = [&] {
        float tallest = 0;
        for (const ItemInfo& item : f.gui.items())
            if (item.label == "##cell" && !item.clipped)
                tallest = std::max(tallest, item.max.y - item.min.y);
        return tallest;
    };
    EXPECT_FALSE(view.wrap_lines());
    EXPECT_FLOAT_EQ(tallest_cell(), TABLE_ROW_HEIGHT);

    f.click(LogViewFixture::control(icons::ARROW_U_DOWN_LEFT, LogView::WRAP_LINES));
    f.frame();
    EXPECT_TRUE(view.wrap_lines());
    EXPECT_GT(tallest_cell(), 3 * TABLE_ROW_HEIGHT);
    EXPECT_EQ(view.last_row_in_view(), 399u);  // still following

    for (int i = 0; i < 3; ++i) {
        f.press(SDL_SCANCODE_PAGEUP);
        f.frame();
    }
    EXPECT_FALSE(view.follow());
    const size_t last = view.last_row_in_view();
    f.press(SDL_SCANCODE_PAGEDOWN);  // the last row in sight goes to the top
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), last);
    f.press(SDL_SCANCODE_DOWN);
    f.frame();
    EXPECT_EQ(view.first_row_in_view(), last + 1);

    f.click(LogViewFixture::control(icons::ARROW_U_DOWN_LEFT, LogView::WRAP_LINES));
    f.frame();
    EXPECT_FALSE(view.wrap_lines());
    EXPECT_EQ(view.first_row_in_view(), last + 1);
    EXPECT_FLOAT_EQ(tallest_cell(), TABLE_ROW_HEIGHT);
}

TEST(LogView, SearchBox) {
    LogViewFixture f;
    f.open_file(f.dir.write("search.log", numbered_lines(50)));
    ASSERT_TRUE(f.wait_rows(50));
    LogView& view = f.view();
    const std::string box = "##" + view.search_box_id();
    ASSERT_EQ(search_count(f), 1u);  // the default "Errors"
    LogCapture log;

    // Enter in an empty box does nothing.
    f.click(box);
    f.press(SDL_SCANCODE_RETURN);
    f.frame();
    EXPECT_EQ(search_count(f), 1u);
    EXPECT_EQ(log.count("Failed to search"), 0u);

    // A text search: escaped, case-insensitive, named by the text; the box is
    // emptied.
    f.click(box);
    f.gui.type_text("LINE 7 (x");
    f.frame();
    EXPECT_EQ(view.search_text(), "LINE 7 (x");
    f.press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(view.search_text(), "");
    ASSERT_TRUE(f.wait_until([&] { return search_count(f) == 2; }));
    {
        auto svc = f.snapshot();
        const SearchRef& added = svc.searches().back();
        EXPECT_EQ(added->name(), "LINE 7 (x");
        EXPECT_EQ(added->regex().pattern(), "(?i)LINE 7 \\(x");
    }

    // A bad regular expression is logged and the text stays.
    f.click(LogViewFixture::control(icons::ASTERISK, LogView::REGEX_SEARCH));
    EXPECT_EQ(view.search_mode(), 1);
    f.click(box);
    f.gui.type_text("(");
    f.frame();
    f.press(SDL_SCANCODE_RETURN);
    f.frame();
    EXPECT_EQ(log.count("Failed to search: "), 1u);
    EXPECT_EQ(view.search_text(), "(");
    EXPECT_EQ(search_count(f), 2u);

    // Gaining focus empties the box, also through Ctrl+F.
    f.click(box);
    f.frame();
    EXPECT_EQ(view.search_text(), "");
    f.gui.type_text("abc");
    f.frame();
    f.press(SDL_SCANCODE_ESCAPE);  // leaves the box
    f.frame();
    f.press(SDL_SCANCODE_F, ui::Modifier::Ctrl);
    f.frame();
    f.gui.type_text("z");
    f.frame();
    EXPECT_EQ(view.search_text(), "z");
}

TEST(LogView, ColumnChooserReordersTheTableNextFrame) {
    LogViewFixture f;
    f.open_file(f.dir.write("cols.log", numbered_lines(20)));
    ASSERT_TRUE(f.wait_rows(20));
    LogView& view = f.view();
    f.click(LogViewFixture::control(icons::GEAR, LogView::SELECT_COLUMNS));
    f.frame();

    // A file log offers Line, Matches, Timestamp, Level (its lines have levels) and Content:
    // not Actions, nor the pod log's columns.
    std::vector<ItemInfo> handles;
    std::vector<std::string> offered;
    for (const ItemInfo& item : f.gui.items()) {
        if (item.label == "##handle") handles.push_back(item);
        if (item.window.starts_with("##Popup") &&
            (item.label == "Line" || item.label == "Matches" || item.label == "Content" ||
             item.label == "Timestamp" || item.label == "Level" || item.label == "Pod" ||
             item.label == "Actions"))
            offered.push_back(item.label);
    }
    EXPECT_EQ(offered,
              (std::vector<std::string>{"Line", "Matches", "Timestamp", "Level", "Content"}));
    ASSERT_EQ(handles.size(), 5u);

    // Drag Line below Content.
    f.gui.move_mouse(handles[0].center());
    f.frame();
    f.gui.mouse_down();
    f.frame();
    f.gui.move_mouse(ImVec2(handles[4].center().x, handles[4].center().y + 2));
    f.frame();
    f.gui.mouse_up();
    f.frame();
    EXPECT_EQ(titles(view.columns()),
              (std::vector<std::string>{"Actions", "Matches", "Timestamp", "Level", "Pod",
                                        "Container", "Content", "Line"}));
    f.gui.click(ImVec2(1500, 790), f.draw);  // a click outside closes the chooser
    f.frame();
    const auto line_header = f.item("Line");
    const auto content_header = f.item("Content");
    ASSERT_TRUE(line_header && content_header);
    EXPECT_GT(line_header->min.x, content_header->min.x);
}

TEST(LogView, ColumnChooserUntickHidesTheColumn) {
    LogViewFixture f;
    f.open_file(f.dir.write("untick.log", numbered_lines(20)));
    ASSERT_TRUE(f.wait_rows(20));
    LogView& view = f.view();
    f.click(LogViewFixture::control(icons::GEAR, LogView::SELECT_COLUMNS));
    f.frame();
    f.click("Matches");  // the chooser is drawn before the table: its checkbox
                         // comes first
    f.frame();
    EXPECT_EQ(view.columns()[2].title, "Matches");
    EXPECT_FALSE(view.columns()[2].visible);
    f.gui.click(ImVec2(1500, 790), f.draw);
    f.frame();
    EXPECT_FALSE(f.item("Matches"));  // neither in the chooser nor as a table header
    EXPECT_TRUE(f.item("Content"));
}

const ColumnDef& timestamp_column(LogView& view) {
    const auto& columns = view.columns();
    return *std::ranges::find(columns, LogColumn::timestamp(), &ColumnDef::column);
}

// The Timestamp header in the table (the chooser, when open, lists it too).
bool timestamp_header_shown(LogViewFixture& f) {
    return std::ranges::any_of(f.gui.items(), [](const ItemInfo& item) {
        return item.label == "Timestamp" && !item.window.starts_with("##Popup");
    });
}

// A file's timestamps are part of its text: the Timestamp column shows them once a line
// carries one. Files without them keep the column in the chooser, unticked.
TEST(LogView, FileShowsTheTimestampColumnWhenItsLinesCarryTimestamps) {
    const std::string stack_trace =
        "Exception in thread \"main\" java.lang.IllegalStateException: Bestellung ungültig\n"
        "\tat com.shop.orders.OrderService.place(OrderService.java:118)\n"
        "\tat com.shop.api.OrderController.create(OrderController.java:57)\n";
    const std::string json_line =
        R"({"level":"warn","msg":"slow upstream","upstream":"inventory","latency_ms":812})"
        "\n";
    struct Case {
        const char* name;
        std::string text;
        size_t rows;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"cluster timestamps", numbered_lines(12), 12, true},
        {"a timestamped line after plain ones", stack_trace + numbered_lines(2), 5, true},
        {"no timestamps", stack_trace + json_line + "注文 4711 を発送しました\n", 5, false},
        {"millisecond stamps of another format",
         "2024-05-01 10:00:00,123 INFO GET /api/orders 200 14ms\n"
         "2024-05-01 10:00:01,456 ERROR payment declined: card expired\n",
         2, true},
        {"impossible dates stay undated",
         "2024-13-01 10:00:00,123 INFO GET /api/orders 200 14ms\n"
         "2024-02-30 10:00:01,456 ERROR payment declined: card expired\n",
         2, false},
    };
    for (const Case& c : cases) {
        LogViewFixture f;
        f.open_file(f.dir.write("app.log", c.text));
        ASSERT_TRUE(f.wait_rows(c.rows)) << c.name;
        // The processor accounts a line's minute just after storing it.
        if (c.shown) {
            EXPECT_TRUE(f.wait_until([&] { return timestamp_header_shown(f); })) << c.name;
        }
        f.frame();
        EXPECT_EQ(timestamp_column(f.view()).visible, c.shown) << c.name;
        EXPECT_EQ(timestamp_header_shown(f), c.shown) << c.name;
    }
}

TEST(LogView, FileTimestampColumnTheUserHidStaysHiddenAsLinesArrive) {
    LogViewFixture f;
    const auto path = f.dir.write("app.log", numbered_lines(10));
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(10));
    ASSERT_TRUE(f.wait_until([&] { return timestamp_header_shown(f); }));
    f.click(LogViewFixture::control(icons::GEAR, LogView::SELECT_COLUMNS));
    f.frame();
    f.click("Timestamp");  // the chooser is drawn before the table: its checkbox comes first
    f.frame();
    f.gui.click(ImVec2(1500, 790), f.draw);  // a click outside closes the chooser
    append_file(path, numbered_lines(5, 10));
    ASSERT_TRUE(f.wait_rows(15));
    f.frame();
    EXPECT_FALSE(timestamp_column(f.view()).visible);
    EXPECT_FALSE(timestamp_header_shown(f));
}

TEST(LogView, ClearLogDataEmptiesTheLogAndLinesComeBack) {
    LogViewFixture f;
    const auto path = f.dir.write("clear.log", numbered_lines(100));
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(100));
    ASSERT_TRUE(f.wait_until([&] {
        auto svc = f.snapshot();
        const auto* found = svc.findings_of(svc.searches().at(0)->id());
        return found && found->size() == 20;
    }));
    f.click(LogViewFixture::control(icons::BROOM, LogView::CLEAR_LOG_DATA));
    EXPECT_EQ(f.rows(), 0u);
    {
        auto svc = f.snapshot();
        EXPECT_EQ(svc.searches().size(), 1u);  // searches stay, their findings go
        EXPECT_TRUE(svc.findings_of(svc.searches()[0]->id()) == nullptr ||
                    svc.findings_of(svc.searches()[0]->id())->empty());
    }
    // The toolbar stays while the spinner waits for lines.
    f.frame();
    EXPECT_TRUE(f.item(LogViewFixture::control(icons::BROOM, LogView::CLEAR_LOG_DATA)));
    append_file(path, numbered_lines(5, 100));
    ASSERT_TRUE(f.wait_rows(5));
}

TEST(LogView, FacetPaneFollowsTheToolbarToggle) {
    LogViewFixture f;
    f.open_file(f.dir.write("facets.log", numbered_lines(30)));
    ASSERT_TRUE(f.wait_rows(30));
    LogView& view = f.view();
    const std::string facet_control = LogViewFixture::control(icons::FUNNEL, LogView::FACET_VIEW);
    // The lines' levels are a facet from the start.
    ASSERT_TRUE(f.wait_until([&] { return f.item(facet_control).has_value(); }));
    EXPECT_FALSE(f.wrapper->tree().is_visible(f.wrapper->facet_tile()));

    f.wrapper->apply_column_config(level_facet_set());
    EXPECT_EQ(titles(view.columns()).back(), "Level");
    // Pod log columns are left out of a file log.
    for (const auto& title : titles(view.columns())) EXPECT_NE(title, "Pod");

    // The set's facet is counted (the counts start again with it).
    ASSERT_TRUE(f.wait_until([&] { return f.snapshot().facets().counts.contains("level"); }));
    ASSERT_TRUE(f.wait_until([&] { return f.item(facet_control).has_value(); }));
    EXPECT_FALSE(f.wrapper->tree().is_visible(f.wrapper->facet_tile()));
    f.click(facet_control);
    f.frame();
    EXPECT_TRUE(f.wrapper->tree().is_visible(f.wrapper->facet_tile()));
    EXPECT_TRUE(f.wrapper->tree().last_frame().layout.rect(f.wrapper->facet_tile()));
    {
        // Shown, the facet view has taken the applied set's facet column names.
        EXPECT_EQ(f.wrapper->facet_view().display_names(),
                  (std::map<std::string, std::string>{
                      {"Container", "Container"}, {"Pod", "Pod"}, {"level", "Level"}}));
    }
    f.click(facet_control);
    f.frame();
    EXPECT_FALSE(f.wrapper->tree().is_visible(f.wrapper->facet_tile()));
}

TEST(LogView, ColumnSetThatDoesNotCompileChangesNothing) {
    LogViewFixture f;
    f.open_file(f.dir.write("bad.log", numbered_lines(3)));
    LogView& view = f.view();
    const auto before = titles(view.columns());
    CustomColumnConfig set;
    set.regex = "(?<x>";
    set.column_data = init_column_data(false);
    LogCapture log;
    f.wrapper->apply_column_config(set);
    EXPECT_EQ(titles(view.columns()), before);
    EXPECT_EQ(log.count("Failed to apply column set"), 1u);
}

}  // namespace
}  // namespace trelvik::testing
