#pragma once
// The "Log store" pane of the side panel: a stored connection, the namespaces and pods (or a
// label) and a time range ("the last N hours" or from-to), and a button that asks the
// workspace for a tab over those lines (AppMsg::OpenStore). GUI thread only.
#include <chrono>
#include <string>

#include "app/app_view.hpp"
#include "base/result.hpp"
#include "sources/store/store_query.hpp"

namespace trelvik {

// What the pane's fields hold, as typed.
struct StoreForm {
    std::string namespaces;  // comma-separated; empty: all
    std::string pods;        // comma-separated; empty: all
    std::string label;       // "key=value"; empty: none
    bool last_hours = true;  // the last `hours` hours, else from-to
    float hours = 6;
    std::string from;  // RFC 3339; empty: open
    std::string to;    // RFC 3339; empty: open
};

// The selection the form asks for, ending `now` for "the last hours", or one line naming the
// field that cannot be read.
Result<store::StoreSelection> store_selection_of(const StoreForm& form,
                                                 std::chrono::system_clock::time_point now);

class StoreView : public AppView {
public:
    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return "Log store"; }

    StoreForm& form() { return form_; }
    const std::string& connection() const { return connection_; }
    const std::string& error() const { return error_; }
    // What the Open button does: publishes the request, or keeps why it cannot.
    void open(AppCtx& ctx);

private:
    void connection_combo(AppCtx& ctx);
    void range_fields();

    std::string connection_;
    StoreForm form_;
    std::string error_;  // why the last Open did nothing
};

}  // namespace trelvik
