// The "Log Details" window over real records: the text with its prefixes, opening at a row,
// the "Loading" label that adds lines, Escape and reopening; JSON lines as trees between plain
// texts, folding them, copying values, their colours.
#include "workspace/detail_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/style.hpp"
#include "lineviews_fixture.hpp"
#include "ui/desktop.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

// Lines of one file: with a timestamp of their own, or continuing the record before them.
LogDataRef file_line(std::string_view content, const DateTime& ts, bool joined = false) {
    static const Rc<LogSource> source = LogSource::for_file("app.log");
    return LogData::create(content, joined ? std::nullopt : std::optional(ts),
                           ts.timestamp_nanos(), source);
}
LogDataRef joined_line(std::string_view content, const DateTime& ts) {
    return file_line(content, ts, true);
}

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
        DetailLogView view(LogType::Pods);
        view.show_pod = c.pod;
        view.show_container = c.container;
        view.show_timestamp = c.timestamp;
        view.open_at(0, rows);
        EXPECT_EQ(view.text(), c.expected) << c.pod << c.container << c.timestamp;
    }
}

// A file's line is stored as the file holds it, timestamp and all, and its detail text is that
// line; a stack trace's line opens its whole record, from the line that started it.
TEST(DetailText, FileLinesAreGivenBackAsWrittenAndRecordsWhole) {
    const DateTime ts{1'700'000'000, 123'456'789};
    const std::vector<LogDataRef> rows = {
        file_line("2023-11-14 23:13:20,123 INFO booked ✓", ts),
        file_line("2023-11-14 23:13:20,123 ERROR payment failed", ts),
        joined_line("java.lang.IllegalStateException: pool closed", ts),
        joined_line("    at Service.call(Service.java:40)", ts)};
    DetailLogView view(LogType::File);
    view.open_at(0, rows);
    EXPECT_EQ(view.text(),
              "2023-11-14 23:13:20,123 INFO booked ✓\n"
              "2023-11-14 23:13:20,123 ERROR payment failed\n"
              "java.lang.IllegalStateException: pool closed\n"
              "    at Service.call(Service.java:40)\n");
    view.open_at(3, rows);
    EXPECT_EQ(view.text(),
              "2023-11-14 23:13:20,123 ERROR payment failed\n"
              "java.lang.IllegalStateException: pool closed\n"
              "    at Service.call(Service.java:40)\n");
}

TEST(DetailText, SkipsRowsBeyondTheEndAndWaitsForAStart) {
    DetailLogView view(LogType::Pods);
    const std::vector<LogDataRef> rows = testing::numbered(250);
    view.set_detail_log_data(rows);
    EXPECT_FALSE(view.text());  // no start yet

    view.open_at(180, rows);
    EXPECT_EQ(line_count(*view.text()), 70u);
    EXPECT_TRUE(view.text()->starts_with("line 180\n"));

    // The list shrank (cleared log): the same start gives an empty text.
    const std::vector<LogDataRef> shorter = testing::numbered(3);
    view.set_detail_log_data(shorter);
    EXPECT_EQ(view.text(), "");
}

// A service's lines: plain text, a JSON object line, a line that only starts like one, a stack
// trace.
const std::string JSON_LINE =
    R"({"level": "error", "msg": "payment failed:\n\tcard declined", "http": {"status": 402,)"
    R"("path":"/api/pay"},"tags":["billing","eu"],"trace":null})";
const std::string TRUNCATED = R"({"level":"info","msg":"cut off)";

std::vector<LogDataRef> service_lines(std::optional<DateTime> ts = std::nullopt) {
    return {testing::pod_line("Starting order-service v2.4.1", ts),
            testing::pod_line(JSON_LINE, ts),
            testing::pod_line("  " + JSON_LINE + " ", ts),
            testing::pod_line(TRUNCATED, ts),
            testing::pod_line("java.lang.IllegalStateException: pool closed", ts),
            testing::pod_line("    at com.shop.Pay.run(Pay.java:42)", ts)};
}

// The blocks as "text:<text>" or "json:<prefix>|<JSON text>|<root's display>".
std::vector<std::string> block_outline(const DetailLogView& view) {
    std::vector<std::string> out;
    for (const DetailBlock& block : *view.blocks) {
        if (!block.json) {
            out.push_back("text:" + block.text);
            continue;
        }
        const std::string_view text = block.text;
        out.push_back("json:" + std::string(text.substr(0, block.prefix_size)) + "|" +
                      std::string(text.substr(block.prefix_size)) + "|" +
                      block.json->nodes[0].display);
    }
    return out;
}

// JSON object lines are blocks of their own, parsed when the content is built; other lines,
// the one that only starts like JSON included, run together as text. The plain text stays the
// lines as written.
TEST(DetailText, JsonLinesAreTreesBetweenRunsOfText) {
    const DateTime ts{1'700'000'000, 123'456'789};
    const std::string stamp = "2023-11-14T22:13:20.123456789Z ";
    const std::string rest = TRUNCATED + "\njava.lang.IllegalStateException: pool closed\n" +
                             "    at com.shop.Pay.run(Pay.java:42)\n";
    struct Case {
        const char* name;
        LogType type;
        bool pod;
        std::vector<std::string> blocks;
        std::string text;
    };
    const Case cases[] = {
        {"pod log, no prefix",
         LogType::Pods,
         false,
         {"text:Starting order-service v2.4.1\n", "json:|" + JSON_LINE + "|5 keys",
          "json:|  " + JSON_LINE + " |5 keys", "text:" + rest},
         "Starting order-service v2.4.1\n" + JSON_LINE + "\n  " + JSON_LINE + " \n" + rest},
        {"pod log, pod prefix",
         LogType::Pods,
         true,
         {"text:pod-a  Starting order-service v2.4.1\n", "json:pod-a  |" + JSON_LINE + "|5 keys",
          "json:pod-a  |  " + JSON_LINE + " |5 keys",
          "text:pod-a  " + TRUNCATED + "\npod-a  java.lang.IllegalStateException: pool closed\n" +
              "pod-a      at com.shop.Pay.run(Pay.java:42)\n"},
         ""},
        {"file log with timestamps: the lines as stored, nothing added",
         LogType::File,
         false,
         {"text:Starting order-service v2.4.1\n", "json:|" + JSON_LINE + "|5 keys",
          "json:|  " + JSON_LINE + " |5 keys", "text:" + rest},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LogDataRef> rows =
            service_lines(c.type == LogType::File ? std::optional(ts) : std::nullopt);
        DetailLogView view(c.type);
        view.show_pod = c.pod;
        view.open_at(0, rows);
        EXPECT_EQ(block_outline(view), c.blocks);
        if (!c.text.empty()) {
            EXPECT_EQ(view.text(), c.text) << "the plain text is the lines as written";
        }
    }
}

class DetailWindowTest : public ::testing::Test {
protected:
    std::string frame() { return gui.frame_text(draw); }

    GuiHarness gui;
    DetailLogView view{LogType::Pods};
    std::vector<LogDataRef> rows = testing::numbered(300);
    bool rebuilt = false;
    GuiHarness::Draw draw = [this] { rebuilt |= view.show(gui.ui(), rows); };
};

TEST_F(DetailWindowTest, LastLineShowsOneLineWithoutLoading) {
    view.open_at(299, rows);
    frame();
    const std::string texts = frame();
    EXPECT_EQ(view.text(), "line 299\n");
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
    EXPECT_EQ(line_count(*view.text()), 105u);
}

TEST_F(DetailWindowTest, PrefixCheckboxesRebuildAndFileLogsHaveNone) {
    view.open_at(10, rows);
    gui.frames(2, draw);
    ASSERT_TRUE(gui.click_item("Show pod", draw));
    EXPECT_TRUE(view.show_pod);
    EXPECT_TRUE(rebuilt);
    EXPECT_TRUE(view.text()->starts_with("pod-a  line 10\n"));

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
    EXPECT_TRUE(view.text()->starts_with("line 42\n"));
    gui.frames(2, draw);
    EXPECT_FALSE(view.scroll_to_top);
    EXPECT_TRUE(gui.find_item("##detail_text"));
}

class JsonDetailTest : public ::testing::Test {
protected:
    JsonDetailTest() {
        view.open_at(0, rows);
        gui.frames(2, draw);
    }

    bool drawn(std::string_view text) const {
        return std::ranges::any_of(gui.texts(),
                                   [&](const testing::DrawnText& t) { return t.text == text; });
    }
    // Items of the last frame with `label`, whole or before "##" (as find_item matches).
    size_t items_named(std::string_view label) const {
        return size_t(std::ranges::count_if(gui.items(), [&](const testing::ItemInfo& item) {
            return item.label == label || item.label.substr(0, item.label.find("##")) == label;
        }));
    }
    // Right-clicks the row named `label` and waits for its menu to show.
    void open_menu(std::string_view label) {
        const std::optional<testing::ItemInfo> row = gui.find_item(label);
        ASSERT_TRUE(row) << label;
        gui.click(row->center(), draw, ImGuiMouseButton_Right);
        gui.frames(2, draw);
    }

    GuiHarness gui;
    DetailLogView view{LogType::Pods};
    std::vector<LogDataRef> rows = service_lines();
    GuiHarness::Draw draw = [this] { view.show(gui.ui(), rows); };
};

TEST_F(JsonDetailTest, JsonLineIsATreeAndOtherLinesStayText) {
    // Keys are rows of their own, nested ones too; values are drawn decoded.
    for (const char* key : {"level", "msg", "http", "status", "path", "tags", "trace"})
        EXPECT_EQ(items_named(key), 2u) << key;  // one per JSON line
    EXPECT_TRUE(drawn("\"payment failed:\n\tcard declined\""));
    EXPECT_TRUE(drawn("402"));
    EXPECT_TRUE(drawn("\"billing\""));
    EXPECT_TRUE(drawn("null"));
    // The lines around them are text fields, the one that only starts like JSON among them.
    EXPECT_EQ(items_named("##detail_text"), 2u);
    EXPECT_FALSE(drawn("\"cut off"));
    EXPECT_FALSE(drawn("\"info\""));
}

TEST_F(JsonDetailTest, ClickFoldsAndUnfoldsAndARebuildKeepsTheFolds) {
    const std::optional<testing::ItemInfo> http = gui.find_item("http");
    ASSERT_TRUE(http);
    gui.click(http->center(), draw);
    gui.frame(draw);
    EXPECT_EQ(items_named("status"), 1u) << "the second line's object is still open";
    EXPECT_TRUE(drawn("{\u2026}"));
    EXPECT_TRUE(drawn("2 keys"));

    // The prefix option rebuilds the trees; the folds stay, and the root rows show the prefix.
    ASSERT_TRUE(gui.click_item("Show pod", draw));
    gui.frame(draw);
    EXPECT_TRUE(view.show_pod);
    EXPECT_EQ(items_named("status"), 1u);
    EXPECT_TRUE(gui.find_painted("pod-a"));

    gui.click(gui.find_item("http")->center(), draw);
    gui.frame(draw);
    EXPECT_EQ(items_named("status"), 2u);

    // A folded root row shows its line's JSON text.
    gui.click(gui.find_item("##line")->center(), draw);
    gui.frame(draw);
    EXPECT_EQ(items_named("level"), 1u);
    EXPECT_TRUE(drawn(JSON_LINE));
}

TEST_F(JsonDetailTest, CopyValueFromTheHoveredRowsButtonAndFromTheMenus) {
    EXPECT_FALSE(gui.find_item("##copy_value")) << "no row is hovered";
    gui.move_mouse(gui.find_item("msg")->center());
    gui.frames(2, draw);
    EXPECT_EQ(items_named("##copy_value"), 1u);
    ASSERT_TRUE(gui.click_item("##copy_value", draw));

    EXPECT_EQ(ui::clipboard_text(), "payment failed:\n\tcard declined");

    struct Case {
        const char* row;
        const char* action;
        std::string copied;
    };
    const Case cases[] = {
        {"http", JSON_COPY_VALUE, R"({"status":402,"path":"/api/pay"})"},
        {"tags", JSON_COPY_VALUE, R"(["billing","eu"])"},
        {"status", JSON_COPY_VALUE, "402"},
        {"0", JSON_COPY_VALUE, "billing"},
        {"##line", JSON_COPY_VALUE,
         R"({"level":"error","msg":"payment failed:\n\tcard declined","http":{"status":402,)"
         R"("path":"/api/pay"},"tags":["billing","eu"],"trace":null})"},
        {"##line", JSON_COPY_LINE, JSON_LINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + c.action);
        open_menu(c.row);
        ASSERT_TRUE(gui.click_item(c.action, draw));
        EXPECT_EQ(ui::clipboard_text(), c.copied);
        gui.frames(2, draw);
        EXPECT_FALSE(gui.find_item(c.action)) << "the menu closed";
    }
    open_menu("http");
    EXPECT_FALSE(gui.find_item(JSON_COPY_LINE)) << "only the root row copies the line";
}

TEST_F(JsonDetailTest, KeysAndValuesInTheThemesColours) {
    for (const ui::Theme theme : {ui::Theme::Light, ui::Theme::Dark}) {
        style::install_styles(gui.ui(), theme);
        gui.frames(2, draw);
        const style::Palette& palette = style::palette(gui.ui());
        const struct {
            const char* text;
            Color32 color;
        } cases[] = {
            {"http", palette.json_key},
            {"status", palette.json_key},
            {"\"billing\"", palette.json_string},
            {"402", palette.json_number},
            {"null", palette.json_literal},
        };
        for (const auto& c : cases) {
            const std::optional<testing::PaintedText> painted = gui.find_painted(c.text);
            ASSERT_TRUE(painted) << c.text;
            EXPECT_EQ(painted->color, style::to_u32(c.color)) << c.text;
        }
    }
}

// Trees out of sight are not drawn again: a hundred JSON lines cost the rows in view.
TEST(JsonDetailWindow, TreesOutOfSightAreSkippedAndLoadingStillGrows) {
    GuiHarness gui;
    DetailLogView view(LogType::Pods);
    std::vector<LogDataRef> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(testing::pod_line(R"({"n":)" + std::to_string(i) + R"(,"msg":"ok"})"));
    bool rebuilt = false;
    const GuiHarness::Draw draw = [&] { rebuilt |= view.show(gui.ui(), rows); };
    view.open_at(0, rows);
    gui.frames(3, draw);
    const auto rows_drawn = std::ranges::count_if(
        gui.items(), [](const testing::ItemInfo& item) { return item.label.starts_with("n##"); });
    EXPECT_GT(rows_drawn, 0);
    EXPECT_LT(rows_drawn, 30);
    EXPECT_FALSE(rebuilt);

    view.line_count = 5;
    view.set_detail_log_data(rows);
    gui.frame(draw);
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(view.blocks->size(), 105u);
}

}  // namespace
}  // namespace trelvik
