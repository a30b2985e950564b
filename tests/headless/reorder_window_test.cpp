// The reorder window of followed output: order across late arrivals, the hold bound, lines
// without a timestamp, and the memory bound.
#include "headless/reorder_window.hpp"

#include <gtest/gtest.h>

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using Clock = ReorderWindow::Clock;

LogDataRef line(std::string_view text, std::optional<int> second) {
    std::optional<DateTime> time;
    if (second) time = DateTime::from_nanos(int64_t(*second) * 1'000'000'000);
    return LogData::create(text, time, std::nullopt, LogSource::create("web-1", "app"));
}

struct Collect {
    std::vector<std::string> out;
    std::function<void(const LogData&)> emit = [this](const LogData& l) {
        const LogText text = l.text();
        out.emplace_back(text.view());
    };
};

TEST(ReorderWindow, LateLinesGoOutInTimestampOrder) {
    ReorderWindow window(1000ms);
    Collect got;
    const Clock::time_point t0{};
    window.push(line("a1", 10), t0, got.emit);
    window.push(line("a2", 30), t0, got.emit);
    window.push(line("b1", 20), t0 + 400ms, got.emit);  // older than a2, later
    window.push(line("\tat Main.run(Main.java:3)", std::nullopt), t0 + 400ms, got.emit);
    window.release(t0 + 999ms, got.emit);
    EXPECT_TRUE(got.out.empty());  // nothing is up yet
    EXPECT_EQ(window.next_deadline(), t0 + 1000ms);
    // a2's time is up: b1 and the line after it, older, go first.
    window.release(t0 + 1000ms, got.emit);
    EXPECT_EQ(got.out, (std::vector<std::string>{"a1", "b1", "\tat Main.run(Main.java:3)", "a2"}));
    EXPECT_EQ(window.size(), 0u);

    // A line older than what went out still goes out, once.
    window.push(line("b0", 5), t0 + 2000ms, got.emit);
    window.flush(got.emit);
    EXPECT_EQ(got.out.back(), "b0");
    EXPECT_EQ(got.out.size(), 5u);
}

TEST(ReorderWindow, HoldsAtMostTheBound) {
    ReorderWindow window(1000ms, 2);
    Collect got;
    const Clock::time_point t0{};
    window.push(line("c", 3), t0, got.emit);
    window.push(line("a", 1), t0, got.emit);
    window.push(line("b", 2), t0, got.emit);
    EXPECT_EQ(got.out, (std::vector<std::string>{"a"}));
    EXPECT_EQ(window.size(), 2u);
}

}  // namespace
}  // namespace trelvik
