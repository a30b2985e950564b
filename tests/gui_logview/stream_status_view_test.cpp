// The "Streams" window of a pod log: pods that joined while the log was open are marked, and the
// time of a stream's last line is shown in UTC whatever the local time zone.
#include "workspace/stream_status_view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "gui_harness.hpp"

namespace trelvik::testing {
namespace {

// A local time zone far from UTC for the test's duration, so local and UTC times differ.
class FarTimeZone {
public:
    FarTimeZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "Asia/Kolkata", 1);
        ::tzset();
    }
    ~FarTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(StreamStatusView, LastLineTimeIsUtcWithItsAge) {
    FarTimeZone zone;
    const DateTime at{days_from_civil(2024, 5, 1) * 86400 + 86398, 500'000'000};  // 23:59:58.5
    struct Case {
        std::optional<DateTime> at;
        int64_t now_secs;
        const char* text;
    };
    const Case cases[] = {
        {std::nullopt, at.secs, "-"},
        {at, at.secs + 5, "23:59:58 UTC (5 s ago)"},
        {at, at.secs + 600, "23:59:58 UTC (10 min ago)"},
        {at, at.secs + 3 * 3600, "23:59:58 UTC (3 h ago)"},
        {at, at.secs - 30, "23:59:58 UTC (0 s ago)"},  // this host's clock stepped back
    };
    for (const Case& c : cases) EXPECT_EQ(stream_last_line_text(c.at, c.now_secs), c.text);
}

TEST(StreamStatusView, WindowMarksThePodsThatJoinedAndShowsUtc) {
    FarTimeZone zone;
    auto table = StreamStatus::create({{"checkout-7d9c5b6f8-x2k4q", "app"},
                                       {"checkout-7d9c5b6f8-x2k4q", "istio-proxy"}});
    StreamStatusSlot first = table->slot(0);
    first.streaming();
    first.lines_delivered(42);
    StreamStatusSlot joined = table->add_joined({"checkout-7d9c5b6f8-p9m2z", "app"});
    joined.waiting("ContainerCreating");

    StreamStatusView view;
    view.open = true;
    GuiHarness gui;
    const GuiHarness::Draw draw = [&] {
        view.refresh(table->snapshot(), true);
        view.show_window(gui.ui(), 7);
    };
    gui.frames(2, draw);  // a new window shows its items from its second frame
    const std::string text = gui.joined_texts();
    EXPECT_NE(text.find("3 streams: 1 streaming, 1 attaching, 1 waiting; 1 joined"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("checkout-7d9c5b6f8-x2k4q\napp\nstreaming\n42\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("checkout-7d9c5b6f8-x2k4q\nistio-proxy\nattaching\n0\n-\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("checkout-7d9c5b6f8-p9m2z\njoined\napp\nwaiting\n"), std::string::npos)
        << text;
    // Only the pod that joined is marked.
    size_t marks = 0;
    for (size_t at = text.find("\njoined\n"); at != std::string::npos;
         at = text.find("\njoined\n", at + 1))
        ++marks;
    EXPECT_EQ(marks, 1u) << text;
    EXPECT_NE(text.find(" UTC ("), std::string::npos) << text;
}

// A Details or Last error text wider than its column is cut with an ellipsis at the column's
// edge, and the whole text shows, wrapped, on hover; a text that fits is drawn whole.
TEST(StreamStatusView, TextsWiderThanTheirColumnAreCutWithTheWholeTextOnHover) {
    auto table = StreamStatus::create({{"payments-api-6b8f7c9d4-k2x9z", "app"},
                                       {"payments-api-6b8f7c9d4-k2x9z", "envoy"}});
    const std::string reason =
        "back-off 5m0s restarting failed container=app pod=payments-api-6b8f7c9d4-k2x9z_shop "
        "(c0ffee): CrashLoopBackOff, last exit code 137 (OOMKilled) at 2024-05-01T10:00:00Z";
    table->slot(0).waiting(reason);
    const std::string error = "Failed to read log data: connection reset by peer while reading "
                              "the chunked body from https://10.0.0.1:6443/api/v1/namespaces/shop/"
                              "pods/payments-api-6b8f7c9d4-k2x9z/log?container=envoy&follow=true";
    table->slot(1).failed(error);

    StreamStatusView view;
    view.open = true;
    GuiHarness gui;
    const GuiHarness::Draw draw = [&] {
        view.refresh(table->snapshot(), true);
        view.show_window(gui.ui(), 7);
    };
    gui.frames(2, draw);
    for (const std::string& whole : {reason, error}) {
        SCOPED_TRACE(whole);
        std::optional<DrawnText> cut;
        for (const DrawnText& text : gui.texts())
            if (text.text.ends_with("\u2026") && whole.starts_with(text.text.substr(0, 20)))
                cut = text;
        ASSERT_TRUE(cut) << gui.joined_texts();
        EXPECT_LT(cut->text.size(), whole.size());
    }
    // Hovering the cut error (its column, below the header, the second row) shows it whole.
    const std::optional<ItemInfo> header = gui.find_item("Last error");
    ASSERT_TRUE(header);
    bool shown = false;
    for (float y = header->max.y + 2; y < header->max.y + 80 && !shown; y += 3) {
        gui.move_mouse(ImVec2(header->center().x, y));
        gui.frames(2, draw);
        shown = gui.joined_texts().find(error) != std::string::npos;
    }
    EXPECT_TRUE(shown) << "the whole error on hover";
}

}  // namespace
}  // namespace trelvik::testing
