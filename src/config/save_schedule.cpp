/*
 * Restarts a wait whenever the stored form changes, then asks for one save.
 */
#include "config/save_schedule.hpp"

namespace trelvik {

SaveSchedule::Step SaveSchedule::observe(const AppConfig& config, Seconds now) {
    if (!seen_ || !same_stored_form(*seen_, config)) {
        seen_ = config;
        changed_at_ = now;
    }
    if (!changed_at_) return {};
    const Seconds settled = now - *changed_at_;
    // Seen 0.4 s after a change, this returns 0.6 s.
    if (settled < SETTLE_TIME) return {.wake_in = SETTLE_TIME - settled};
    changed_at_.reset();
    return {.save = true, .wake_in = std::nullopt};
}

}  // namespace trelvik
