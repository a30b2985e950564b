#include "workspace/facet_view.hpp"

namespace trelvik {

FacetView::FacetView(LogViewMsgReceiver column_config_rx)
    : column_config_rx_(std::move(column_config_rx)) {}

void FacetView::show(ui::UiContext&, AppCtx&) { drain_column_config(); }

void FacetView::drain_column_config() {
    std::optional<LogViewMsg> message = column_config_rx_.try_recv();
    if (!message) return;
    const auto& applied = std::get<ApplyColumnConfigMsg>(*message).config;
    display_names_.clear();
    for (const CustomColumnData& column : applied.column_data) {
        if (column.ty.is_custom() && column.facet.value_or(false))
            display_names_[column.ty.name()] = column.name;
    }
}

}  // namespace trelvik
