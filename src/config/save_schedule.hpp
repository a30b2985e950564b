#pragma once
// When to store the configuration: once it has stayed unchanged for a moment after a change, so
// a burst of changes (a name typed, a colour dragged) is written once and a crash loses at most
// that moment. Changes are found by comparing the record with the one last seen, once per frame:
// the record is small, the comparison allocates nothing, and no view has to report what it
// changed. The caller supplies the time, so tests drive it. GUI thread only.
#include <chrono>
#include <optional>

#include "config/config.hpp"

namespace trelvik {

class SaveSchedule {
public:
    using Seconds = std::chrono::duration<double>;
    // How long the record must stay unchanged before it is stored.
    static constexpr Seconds SETTLE_TIME{1.0};

    // What the frame should do.
    struct Step {
        bool save = false;              // store the record now
        std::optional<Seconds> wake_in; // draw a frame after this long to look again
    };

    // The first call counts as a change: start-up may have changed the record (a new device
    // id, a migration), and storing an unchanged record writes nothing.
    Step observe(const AppConfig& config, Seconds now);

private:
    std::optional<AppConfig> seen_;
    std::optional<Seconds> changed_at_;  // the last change not yet stored
};

}  // namespace trelvik
