// The facet view in headless frames over a search service filled by hand: titles, sorting
// headers, the filter box, checkboxes that send the selection to the processor, clearing one
// column's selection, and laying out only the rows in sight.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gui_harness.hpp"
#include "runtime/bounded_channel.hpp"
#include "ui/icons.hpp"
#include "workspace/facet_view.hpp"

namespace trelvik::testing {
namespace {

class FacetFixture {
public:
    FacetFixture() : channel_(make_channel<WorkerMsg>(64)) {
        view = std::make_unique<FacetView>();
        search = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 800));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            if (log) view->show(gui.ui(), log->snapshot(), log->commands());
            ImGui::End();
        };
    }

    // The view shows the log of `counts` from now on, as a tab's facet view does when the
    // tab's log is replaced.
    void show_log(SharedSearchSvc counts) {
        log = OpenLog::over({channel_.first, std::move(counts), make_log_list(), make_log_list()});
        view->reset_log();
    }

    void count(const char* column, const std::string& value, int32_t n) {
        auto svc = search->read();
        svc->facet_data.write()->counter(column, value) += n;
    }
    // The selections sent to the processor since the last call.
    std::vector<FacetFilters> sent() {
        std::vector<WorkerMsg> messages;
        while (channel_.second.try_receive_batch(messages, 64) != 0) {}
        std::vector<FacetFilters> filters;
        for (WorkerMsg& message : messages)
            if (auto* apply = std::get_if<ApplyFacetFilters>(&message))
                filters.push_back(std::move(apply->filters));
        return filters;
    }
    void click(const std::string& label) {
        EXPECT_TRUE(gui.click_item(label, draw)) << "no item " << label;
    }
    bool shows(const std::string& label) { return gui.find_item(label).has_value(); }
    static std::string clear_button() {
        return std::string(ui::icons::X_CIRCLE) + "##" + FacetView::CLEAR_ACTIVE_FILTERS;
    }

    GuiHarness gui;
    std::pair<WorkerSender, WorkerReceiver> channel_;
    std::unique_ptr<FacetView> view;
    SharedSearchSvc search;
    std::unique_ptr<OpenLog> log;
    GuiHarness::Draw draw;
};

TEST(FacetView, ALogWithoutFacetsOnlyTheHeading) {
    FacetFixture f;
    f.show_log(f.search);
    EXPECT_EQ(f.gui.frame_text(f.draw), "Facets\n");
}

TEST(FacetView, ColumnsWithValuesCountsAndTitles) {
    FacetFixture f;
    f.show_log(f.search);
    f.count("Pod", "api-1", 3);
    f.count("Pod", "web-2", 5);
    f.count("Container", "main", 8);
    f.gui.frames(2, f.draw);
    EXPECT_TRUE(f.shows("Pod##sort"));  // no display name yet: the column name
    EXPECT_TRUE(f.shows("Container##sort"));
    EXPECT_TRUE(f.shows("api-1"));
    EXPECT_TRUE(f.shows("main"));
    EXPECT_FALSE(f.shows(FacetFixture::clear_button()));
    // First opening: by value, ascending, the arrow beside each value header.
    EXPECT_EQ(f.view->sort_state("Pod"), FacetSortState{});
    const std::string text = f.gui.joined_texts();
    EXPECT_NE(text.find(std::string(ui::icons::ARROW_UP) + "\n3\n5\n"), std::string::npos) << text;

    CustomColumnConfig set;
    CustomColumnData pod;
    pod.ty = LogColumn::custom("Pod");
    pod.name = "Pod name";
    pod.facet = true;
    set.column_data.push_back(pod);
    f.view->set_column_names(set);
    f.gui.frames(2, f.draw);
    EXPECT_TRUE(f.shows("Pod name##sort"));
    EXPECT_TRUE(f.shows("Container##sort"));
}

TEST(FacetView, HeadersSortAndTheFilterBoxNarrowsTheValues) {
    FacetFixture f;
    f.show_log(f.search);
    f.count("Level", "ERROR", 2);
    f.count("Level", "INFO", 9);
    f.count("Level", "stderr", 4);
    f.gui.frames(2, f.draw);

    f.click("Count##sort");
    EXPECT_EQ(f.view->sort_state("Level"), (FacetSortState{true, FacetSortColumn::Count}));
    f.gui.frame(f.draw);
    std::string text = f.gui.joined_texts();
    EXPECT_NE(text.find(std::string(ui::icons::ARROW_DOWN) + "\n9\n4\n2\n"), std::string::npos)
        << text;

    f.click("##filter");
    f.gui.type_text("err");
    f.gui.frames(2, f.draw);
    EXPECT_TRUE(f.shows("ERROR"));
    EXPECT_TRUE(f.shows("stderr"));
    EXPECT_FALSE(f.shows("INFO"));
    text = f.gui.joined_texts();
    EXPECT_NE(text.find("\n4\n2\n"), std::string::npos) << text;  // counts unchanged
}

TEST(FacetView, CheckingSendsTheSelectionAndClearingTouchesOneColumn) {
    FacetFixture f;
    f.show_log(f.search);
    f.count("Pod", "a", 3);
    f.count("Pod", "b", 5);
    f.count("Container", "x", 8);
    f.gui.frames(2, f.draw);

    f.click("a");
    f.click("b");
    f.click("x");
    std::vector<FacetFilters> sent = f.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.back().active_count, 3);
    EXPECT_EQ(sent.back(), f.view->filters());
    f.gui.frame(f.draw);
    // One clear button per column with checked values; the first belongs to "Container".
    size_t buttons = 0;
    for (const ItemInfo& item : f.gui.items()) buttons += item.label == FacetFixture::clear_button();
    EXPECT_EQ(buttons, 2u);

    f.click("b");  // unchecked again
    f.click(FacetFixture::clear_button());  // the first column in name order: Container
    sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    const FacetFilters& cleared = sent.back();
    EXPECT_EQ(cleared.active_count, 1);
    EXPECT_FALSE(cleared.filters.contains("Container"));
    EXPECT_TRUE(cleared.is_checked("Pod", "a"));
    EXPECT_FALSE(cleared.is_checked("Pod", "b"));
    f.gui.frame(f.draw);
    buttons = 0;
    for (const ItemInfo& item : f.gui.items()) buttons += item.label == FacetFixture::clear_button();
    EXPECT_EQ(buttons, 1u);

    f.click("a");  // the last checked value: filtering ends
    sent = f.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].active_count, 0);
}

TEST(FacetView, OnlyRowsInSightAreLaidOut) {
    FacetFixture f;
    f.show_log(f.search);
    for (int i = 0; i < 50'000; ++i) f.count("Request", fmt::format("req-{:05}", i), 1 + i % 7);
    f.gui.frames(2, f.draw);
    size_t checkboxes = 0;
    for (const ItemInfo& item : f.gui.items()) checkboxes += item.label.starts_with("req-");
    EXPECT_GT(checkboxes, 10u);
    EXPECT_LT(checkboxes, 100u);
    EXPECT_TRUE(f.shows("req-00000"));
}

TEST(FacetView, RowsFollowNewCountsAndANewLog) {
    FacetFixture f;
    f.show_log(f.search);
    f.count("Pod", "a", 1);
    f.gui.frames(2, f.draw);
    EXPECT_NE(f.gui.joined_texts().find("\n1\n"), std::string::npos);
    f.count("Pod", "a", 1);
    f.count("Pod", "b", 1);
    f.gui.frame(f.draw);
    EXPECT_TRUE(f.shows("b"));
    EXPECT_NE(f.gui.joined_texts().find("\n2\n1\n"), std::string::npos) << f.gui.joined_texts();

    auto other = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    other->read()->facet_data.write()->counter("Pod", "c") = 2;
    other->read()->facet_data.write()->counter("Pod", "d") = 1;
    f.show_log(other);  // same size and total as before: rows still rebuilt
    f.search.reset();
    f.gui.frame(f.draw);
    EXPECT_TRUE(f.shows("c"));
    EXPECT_FALSE(f.shows("a"));
}

}  // namespace
}  // namespace trelvik::testing
