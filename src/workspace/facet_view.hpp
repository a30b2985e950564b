#pragma once
// The facet pane of a log tab. For now it only keeps what it is given: the
// log's search service and the custom column sets the tab's log view applies
// (the names under which facet columns are shown). The facet tables themselves
// come later. GUI thread only.
#include <map>
#include <optional>
#include <string>

#include "app/app_view.hpp"
#include "processing/search_svc.hpp"
#include "workspace/log_view_msg.hpp"

namespace trelvik {

class FacetView : public AppView {
public:
    explicit FacetView(LogViewMsgReceiver column_config_rx);

    // Takes one waiting column set (rebuilding the display names), then draws the
    // pane.
    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return "Facets"; }

    // The log whose facets are shown; replaces (and releases) the previous one.
    void set_search(SharedSearchSvc search) { search_ = std::move(search); }
    const SharedSearchSvc* search() const { return search_ ? &search_ : nullptr; }
    // Facet column name -> the title shown for it, from the last column set
    // received.
    const std::map<std::string, std::string>& display_names() const { return display_names_; }

private:
    void drain_column_config();

    LogViewMsgReceiver column_config_rx_;
    std::map<std::string, std::string> display_names_;
    SharedSearchSvc search_;
};

}  // namespace trelvik
