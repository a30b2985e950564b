// When the configuration is stored: a second after the last change to any stored field, once
// per burst of changes, never for a field that is not stored.
#include "config/save_schedule.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace trelvik {
namespace {

using Change = std::function<void(AppConfig&)>;

// Adds a stored column set to the defaults, because some cases change a column inside it and the
// defaults have no sets.
AppConfig with_column_set() {
    AppConfig config = AppConfig::defaults();
    CustomColumnData level;
    level.id = Uuid::new_v4();
    level.ty = LogColumn::custom("level");
    level.name = "level";
    config.custom_column_config = std::map<std::string, CustomColumnConfig>{
        {"set-1", CustomColumnConfig{"levels", "(?<level>[A-Z]+) .*", 1, {level}}}};
    return config;
}

// Returns a reference into the configuration, so a write through it is what the schedule sees
// next. It needs the set that with_column_set adds; `at` throws if the key is missing.
CustomColumnData& level_column(AppConfig& config) {
    return config.custom_column_config->at("set-1").column_data[0];
}

TEST(SaveSchedule, StoresOnceASecondAfterTheLastChangeToAStoredField) {
    struct Case {
        const char* name;
        std::map<int, Change> changes;  // by frame; frames are a quarter of a second apart
        std::vector<int> saves;         // the frames that store the record
    };
    const Change dark = [](AppConfig& c) { c.theme = TrelvikTheme::Dark; };
    // Frame numbers are times in quarter seconds. A theme change in frame 8 comes at 2.0 s and is
    // stored in frame 12 at 3.0 s; the burst ends in frame 11, so it is stored in frame 15.
    // Changing back in frame 9 counts as a new change, which moves the save to frame 13 instead of
    // cancelling it.
    const std::vector<Case> cases = {
        {"start-up counts as a change", {}, {4}},
        {"theme", {{8, dark}}, {4, 12}},
        {"a burst is stored once, after its last change",
         {{8, dark},
          {10, [](AppConfig& c) { c.context = "kind-staging"; }},
          {11, [](AppConfig& c) { c.saved_searches[0].name = "Fehler – kritisch"; }}},
         {4, 15}},
        {"a change while the first save is pending postpones it",
         {{2, [](AppConfig& c) { c.follow_new_pods = false; }}}, {6}},
        {"a column's visibility in a stored set",
         {{8, [](AppConfig& c) { level_column(c).visible = false; }}}, {4, 12}},
        {"a search's pattern",
         {{8, [](AppConfig& c) { c.saved_searches[1].query = *Regex::compile("(?i)warn|警告"); }}},
         {4, 12}},
        {"changed and changed back before it settled", {{8, dark}, {9, [](AppConfig& c) {
                                                            c.theme = TrelvikTheme::Light;
                                                        }}},
         {4, 13}},
        {"fields that are not stored",
         {{8, [](AppConfig& c) { c.saved_searches[0].editing = true; }},
          {9, [](AppConfig& c) { level_column(c).sample = "ERROR"; }}},
         {4}},
    };
    for (const Case& c : cases) {
        AppConfig config = with_column_set();
        SaveSchedule schedule;
        std::vector<int> saves;
        for (int frame = 0; frame < 24; ++frame) {
            // The change is applied before observing, so the one-second wait starts in the same
            // frame.
            if (const auto it = c.changes.find(frame); it != c.changes.end()) it->second(config);
            // A quarter is exact in binary, so the fourth frame after a change lands on exactly
            // one second with no rounding error.
            const auto step = schedule.observe(config, SaveSchedule::Seconds(frame * 0.25));
            if (step.save) saves.push_back(frame);
            // While a change waits, the caller is told when to look again.
            if (!step.save && step.wake_in) {
                EXPECT_GT(step.wake_in->count(), 0) << c.name;
                EXPECT_LE(step.wake_in->count(), 1.0) << c.name;
            }
        }
        EXPECT_EQ(saves, c.saves) << c.name;
    }
}

TEST(SaveSchedule, AsksForAFrameWhenTheChangeHasSettled) {
    AppConfig config = AppConfig::defaults();
    SaveSchedule schedule;
    // The first call counts as a change, whatever the clock reads, so the save falls due at 11.0.
    EXPECT_EQ(schedule.observe(config, SaveSchedule::Seconds(10.0)).wake_in,
              SaveSchedule::Seconds(1.0));
    // Nothing has changed since 10.0, so the wait is not restarted and 0.25 s of it remains.
    EXPECT_EQ(schedule.observe(config, SaveSchedule::Seconds(10.75)).wake_in,
              SaveSchedule::Seconds(0.25));
    // The save comes at exactly one second, not after it. From then on no wake-up is requested, so
    // an idle program is not woken for nothing.
    const auto settled = schedule.observe(config, SaveSchedule::Seconds(11.0));
    EXPECT_TRUE(settled.save);
    EXPECT_FALSE(settled.wake_in);
    EXPECT_FALSE(schedule.observe(config, SaveSchedule::Seconds(60.0)).wake_in);
}

}  // namespace
}  // namespace trelvik
