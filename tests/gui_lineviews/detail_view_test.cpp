// The "Log Details" window over real records: the text with its prefixes, opening at a row,
// the "Loading" label that adds lines, Escape and reopening.
#include "workspace/detail_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "lineviews_fixture.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

size_t line_count(const std::string& text) { return size_t(std::ranges::count(text, '\n')); }

TEST(DetailText, PrefixesPerOption) {
    const DateTime ts{1'700'000'000, 0};  // "2023-11-14 22:13:20 UTC"
    const std::vector<LogDataRef> rows = {testing::pod_line("with ts", ts),
                                          testing::pod_line("without ts")};
    struct Case {
        bool pod, container, timestamp;
        std::string expected;
    };
    const Case cases[] = {
        {false, false, false, "with ts\nwithout ts\n"},
        {true, false, false, "pod-a  with ts\npod-a  without ts\n"},
        {false, true, false, "main  with ts\nmain  without ts\n"},
        {false, false, true, "2023-11-14 22:13:20 UTC  with ts\n without ts\n"},
        {true, true, true, "pod-a main 2023-11-14 22:13:20 UTC  with ts\npod-a main  without ts\n"},
    };
    for (const Case& c : cases) {
        DetailLogView view(LogType::K8s);
        view.show_pod = c.pod;
        view.show_container = c.container;
        view.show_timestamp = c.timestamp;
        view.open_at(0, rows);
        EXPECT_EQ(view.text, c.expected) << c.pod << c.container << c.timestamp;
    }
}

// A file's leading timestamp was split off when it was read; its detail text is the line as the
// file holds it.
TEST(DetailText, FileLinesKeepTheirTimestamp) {
    const DateTime ts{1'700'000'000, 123'456'789};
    const std::vector<LogDataRef> rows = {testing::pod_line("INFO booked ✓", ts),
                                          testing::pod_line("    at Service.call(Service.java:40)")};
    DetailLogView view(LogType::File);
    view.open_at(0, rows);
    EXPECT_EQ(view.text, "2023-11-14T22:13:20.123456789Z INFO booked ✓\n"
                         "    at Service.call(Service.java:40)\n");
}

TEST(DetailText, SkipsRowsBeyondTheEndAndWaitsForAStart) {
    DetailLogView view(LogType::K8s);
    const std::vector<LogDataRef> rows = testing::numbered(250);
    view.set_detail_log_data(rows);
    EXPECT_FALSE(view.text);  // no start yet

    view.open_at(180, rows);
    EXPECT_EQ(line_count(*view.text), 70u);
    EXPECT_TRUE(view.text->starts_with("line 180\n"));

    // The list shrank (cleared log): the same start gives an empty text.
    const std::vector<LogDataRef> shorter = testing::numbered(3);
    view.set_detail_log_data(shorter);
    EXPECT_EQ(view.text, "");
}

class DetailWindowTest : public ::testing::Test {
protected:
    std::string frame() { return gui.frame_text(draw); }

    GuiHarness gui;
    DetailLogView view{LogType::K8s};
    std::vector<LogDataRef> rows = testing::numbered(300);
    bool rebuilt = false;
    GuiHarness::Draw draw = [this] { rebuilt |= view.show(gui.ui(), rows); };
};

TEST_F(DetailWindowTest, LastLineShowsOneLineWithoutLoading) {
    view.open_at(299, rows);
    frame();
    const std::string texts = frame();
    EXPECT_EQ(view.text, "line 299\n");
    EXPECT_EQ(texts.find("Loading"), std::string::npos);
}

TEST_F(DetailWindowTest, LoadingGrowsTheTextWhenItComesIntoSight) {
    view.open_at(0, rows);
    frame();
    EXPECT_NE(frame().find("Loading"), std::string::npos);
    // A hundred lines are taller than the window: the label is out of sight.
    EXPECT_EQ(view.line_count, 100u);
    EXPECT_FALSE(rebuilt);

    // A short text puts the label in sight: 100 more rows at once.
    view.line_count = 5;
    view.set_detail_log_data(rows);
    frame();
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(view.line_count, 105u);
    EXPECT_EQ(line_count(*view.text), 105u);
}

TEST_F(DetailWindowTest, PrefixCheckboxesRebuildAndFileLogsHaveNone) {
    view.open_at(10, rows);
    gui.frames(2, draw);
    ASSERT_TRUE(gui.click_item("Show pod", draw));
    EXPECT_TRUE(view.show_pod);
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(view.text->starts_with("pod-a  line 10\n"));

    DetailLogView file_view(LogType::File);
    file_view.open_at(10, rows);
    const GuiHarness::Draw file_draw = [&] { file_view.show(gui.ui(), rows); };
    view.open = false;
    gui.frames(2, file_draw);
    EXPECT_FALSE(gui.find_item("Show pod"));
    EXPECT_FALSE(gui.find_item("Show timestamp"));
    EXPECT_TRUE(gui.find_item("##detail_text"));
}

TEST_F(DetailWindowTest, EscapeClosesAndAnotherLineReopensAtTheTop) {
    view.open_at(0, rows);
    gui.frames(2, draw);
    view.line_count = 300;
    gui.press_shortcut(ui::Modifier::None, SDL_SCANCODE_ESCAPE, draw);
    EXPECT_FALSE(view.open);
    gui.frames(2, draw);
    EXPECT_FALSE(gui.find_item("##detail_text"));

    view.open_at(42, rows);
    EXPECT_TRUE(view.open);
    EXPECT_TRUE(view.scroll_to_top);
    EXPECT_EQ(view.line_count, 100u);
    EXPECT_TRUE(view.text->starts_with("line 42\n"));
    gui.frames(2, draw);
    EXPECT_FALSE(view.scroll_to_top);
    EXPECT_TRUE(gui.find_item("##detail_text"));
}

}  // namespace
}  // namespace trelvik
