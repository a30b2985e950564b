// Exclude filters in a log tab: hiding what the search box matches, the chips that count and
// switch them, keeping one among the saved searches, and a saved one hiding lines in every new
// log.
#include <gtest/gtest.h>

#include <sstream>

#include "logview_fixture.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "ui/icons.hpp"
#include "workspace/save_log_data_view.hpp"

namespace trelvik::testing {
namespace {

// Health checks between the requests of a service, every third line a probe; every fifth line
// is an error, probes too.
std::string service_log() {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        const bool error = i % 5 == 0;
        char line[200];
        if (i % 3 == 0)
            std::snprintf(line, sizeof line,
                          "2024-05-01T10:00:%02d.000Z %s GET /healthz %d kube-probe/1.29\n", i,
                          error ? "ERROR" : "INFO", error ? 503 : 200);
        else
            std::snprintf(line, sizeof line,
                          "2024-05-01T10:00:%02d.000Z %s POST /api/orders/%d "
                          "{\"sku\":\"Größe-%d\"}\n",
                          i, error ? "ERROR" : "INFO", i, i);
        text += line;
    }
    return text;
}

size_t shown_rows(LogViewFixture& f) { return f.snapshot().shown().size(); }

void type_into_search_box(LogViewFixture& f, const char* text) {
    f.click("##" + f.view().search_box_id());
    f.gui.type_text(text);
    f.frame();
}

std::string hide_control() {
    return LogViewFixture::control(ui::icons::EYE_SLASH, LogView::HIDE_MATCHING_LINES);
}

TEST(ExcludeFilters, HideWhatTheBoxMatchesThenSwitchKeepAndRemoveTheFilter) {
    LogViewFixture f;
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));

    type_into_search_box(f, "/HEALTHZ");
    f.click(hide_control());
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 20; }));
    EXPECT_EQ(f.view().search_text(), "") << "the box is emptied as for a search";
    ASSERT_TRUE(f.wait_until([&] { return f.item("/HEALTHZ: 10 hidden").has_value(); }));
    {
        const LogSnapshot log = f.snapshot();
        ASSERT_EQ(log.searches().size(), 1u) << "a filter is no search";
        // Six lines are errors, two of them probes: the findings keep the hidden ones.
        EXPECT_EQ(log.findings_of(log.searches()[0]->id())->size(), 6u);
    }

    // A click switches it off and on.
    f.click("/HEALTHZ: 10 hidden");
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 30; }));
    ASSERT_TRUE(f.wait_until([&] { return f.item("/HEALTHZ: off").has_value(); }));
    f.click("/HEALTHZ: off");
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 20; }));

    // Its menu keeps it among the saved searches, marked to hide.
    const auto chip = f.item("/HEALTHZ: 10 hidden");
    ASSERT_TRUE(chip);
    f.gui.click(chip->center(), f.draw, ImGuiMouseButton_Right);
    f.frame();
    f.click(ExcludeFiltersView::SAVE);
    const SavedSearch& saved = f.config->saved_searches.back();
    EXPECT_EQ(saved.name, "/HEALTHZ");
    EXPECT_TRUE(saved.hide);
    EXPECT_FALSE(saved.is_default);
    EXPECT_EQ(saved.query.pattern(), "(?i)/HEALTHZ");

    // A middle click removes it.
    f.gui.click(f.item("/HEALTHZ: 10 hidden")->center(), f.draw, ImGuiMouseButton_Middle);
    ASSERT_TRUE(f.wait_until([&] { return f.snapshot().exclude_filters().empty(); }));
    EXPECT_EQ(shown_rows(f), 30u);
    EXPECT_FALSE(f.snapshot().shows_filtered());
}

TEST(ExcludeFilters, APatternThatDoesNotCompileIsToldAndAddsNothing) {
    LogViewFixture f;
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));
    f.click(LogViewFixture::control(ui::icons::ASTERISK, LogView::REGEX_SEARCH));
    type_into_search_box(f, "GET (");
    LogCapture log;
    f.click(hide_control());
    f.frame();
    EXPECT_EQ(log.count("Failed to hide lines: "), 1u);
    EXPECT_EQ(f.view().search_text(), "GET (") << "the text stays to be mended";
    EXPECT_TRUE(f.snapshot().exclude_filters().empty());
}

// Search and exclude chips wrap onto further rows of the toolbar instead of being cut at its
// end, and a chip too long for a whole row shows its text cut with an ellipsis, whole on hover.
TEST(ExcludeFilters, ChipsWrapAndOneTooLongForARowIsCutWithItsTextOnHover) {
    LogViewFixture f;
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));
    for (const char* name : {"POST /api/orders payment", "Größe of the parcel", "kube-probe/1.29"})
        ASSERT_TRUE(f.commands().add_search(make_search(std::nullopt, name, name, {}).value()));
    const std::string long_filter =
        "DB saved on disk: " + std::string(40, 'x') + " (checkpoint of the write-ahead log) " +
        std::string(200, 'y');
    for (const std::string& name : {std::string("DB saved on disk"), long_filter})
        ASSERT_TRUE(f.commands().change_exclude_filter(
            make_search(std::nullopt, name, name, {}).value(), ChangeExcludeFilter::Change::Add));
    const auto chips = [&] {
        std::vector<ItemInfo> found;
        for (const ItemInfo& item : f.gui.items())
            if (item.label.find("###chip_") != std::string::npos ||
                item.label.find("###exclude_") != std::string::npos)
                found.push_back(item);
        return found;
    };
    ASSERT_TRUE(f.wait_until([&] { return chips().size() == 6; })) << "Errors, three, two";
    float top = chips().front().min.y, bottom = top;
    for (const ItemInfo& chip : chips()) {
        SCOPED_TRACE(chip.label);
        EXPECT_FALSE(chip.clipped);
        EXPECT_GE(chip.min.x, 0);
        EXPECT_LE(chip.max.x, 1600);
        bottom = std::max(bottom, chip.min.y);
    }
    EXPECT_GT(bottom, top) << "the chips take a further row";
    const ItemInfo long_chip = chips().back();
    f.gui.move_mouse(long_chip.center());
    f.frame();
    f.frame();
    const auto whole = [&] {
        for (const PaintedText& text : f.gui.painted())
            if (text.text.find(long_filter + ": 0 hidden") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(whole()) << "the whole text on hover";
}

// A saved search "Probes" that hides the health checks, by default or not.
void save_probes(LogViewFixture& f, bool is_default) {
    SavedSearch probes = f.config->saved_searches.front();
    probes.id = Uuid::new_v4();
    probes.name = "Probes";
    probes.query = Regex::compile("kube-probe").value();
    probes.is_default = is_default;
    probes.hide = true;
    f.config->saved_searches.push_back(probes);
}

TEST(ExcludeFilters, ASavedSearchMarkedToHideByDefaultHidesFromTheFirstLine) {
    LogViewFixture f;
    save_probes(f, true);
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 20; }));
    ASSERT_TRUE(f.wait_until([&] { return f.item("Probes: 10 hidden").has_value(); }));
    EXPECT_EQ(f.snapshot().searches().size(), 1u) << "only Errors searches";
}

TEST(ExcludeFilters, ASavedSearchMarkedToHideIsPickedFromTheMenu) {
    LogViewFixture f;
    save_probes(f, false);
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));
    EXPECT_EQ(shown_rows(f), 30u);
    f.click(LogViewFixture::control(ui::icons::MAGNIFYING_GLASS, LogView::SAVED_SEARCHES));
    f.frame();
    f.click(LogViewFixture::control(ui::icons::EYE_SLASH, SavedSearchesView::HIDE));
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 20; }));
    EXPECT_EQ(f.snapshot().searches().size(), 1u);
}

// The save dialog's choice: every line, or the lines shown (without those a filter hides).
TEST(ExcludeFilters, SavingWritesAllLinesOrTheShownOnes) {
    LogViewFixture f;
    f.open_file(f.dir.write("orders.log", service_log()));
    ASSERT_TRUE(f.wait_rows(30));
    type_into_search_box(f, "kube-probe");
    f.click(hide_control());
    ASSERT_TRUE(f.wait_until([&] { return shown_rows(f) == 20; }));
    for (const auto& [lines, count] : {std::pair{SaveLines::All, 30}, {SaveLines::Shown, 20}}) {
        const auto path = f.dir.path() / ("saved-" + std::to_string(count) + ".log");
        LogCapture capture;
        SaveLogDataView([&]() -> Result<std::optional<SaveTarget>> {
            return SaveTarget(path, lines);
        }).save(f.commands().line_taker(), f.commands().shown_line_taker());
        ASSERT_TRUE(wait_until([&] { return capture.count("Done saving to file") == 1; }));
        std::istringstream saved(read_file(path));
        int probes = 0;
        int total = 0;
        for (std::string line; std::getline(saved, line); ++total)
            probes += line.find("kube-probe") != std::string::npos;
        EXPECT_EQ(total, count);
        EXPECT_EQ(probes, lines == SaveLines::All ? 10 : 0);
    }
}

}  // namespace
}  // namespace trelvik::testing
