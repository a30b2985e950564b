/*
 * Takes the context list from not loaded to names, or to an error that is reported and replaced by
 * an empty list, and then makes a first selection. Only after these steps does the drop-down draw.
 * A pick updates the shared context first and then publishes it.
 */
#include "browse/cluster_selector.hpp"

#include <imgui.h>

#include "sources/kube/kube_config.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {
namespace {

constexpr double ERROR_TOAST_SECONDS = 10;
// The drop-down leaves this much of the region's width free on its right.
constexpr float RIGHT_MARGIN = 2;

}  // namespace

void ClusterSelector::show(AppCtx& ctx) {
    if (std::holds_alternative<NotLoaded>(contexts_)) load(ctx);
    if (std::holds_alternative<Error>(contexts_)) report_failure(ctx);
    if (!selected_) choose_initial(ctx);

    // The steps above leave a name list and a selection, even if both are empty, so both can be
    // read here.
    const auto& names = std::get<std::vector<std::string>>(contexts_);
    // Kept positive, since ImGui reads a negative width as a distance from the right edge.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - RIGHT_MARGIN, 1.0f));
    if (!ImGui::BeginCombo("##context", selected_->c_str())) return;
    std::optional<std::string> picked;
    for (const auto& name : names) {
        const bool current = name == *selected_;
        if (ImGui::Selectable(name.c_str(), current)) picked = name;
        if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    if (picked) pick(ctx, *picked);
}

void ClusterSelector::pick(AppCtx& ctx, const std::string& name) {
    if (selected_ && *selected_ == name) return;
    selected_ = name;
    ctx.set_kube_ctx(name);
    // Namespaces ticked in the old context do not carry over, and are cleared before the message
    // goes out.
    ctx.selected_namespaces.reset();
    ctx.publish(AppMsg::KubeContextSelected{name});
    ctx.config->context = name;
}

void ClusterSelector::load(const AppCtx& ctx) {
    const kube::EnvVars env =
        ctx.kube_svc ? ctx.kube_svc->kube_environment().env : kube::process_environment();
    auto config = kube::load_kubeconfig(env);
    if (!config) {
        contexts_ = std::move(config.error());
        return;
    }
    contexts_ = config->context_names();
}

void ClusterSelector::report_failure(AppCtx& ctx) {
    // Shown once: the list then stays empty for the rest of the run.
    ctx.toasts.error("Error: " + std::get<Error>(contexts_).to_string(), ERROR_TOAST_SECONDS);
    contexts_ = std::vector<std::string>{};
}

void ClusterSelector::choose_initial(AppCtx& ctx) {
    const auto& names = std::get<std::vector<std::string>>(contexts_);
    std::optional<std::string> initial = ctx.config->context;
    // With contexts dev and prod and none remembered, dev is taken; unlike a pick, this is not
    // written to the configuration.
    if (!initial && !names.empty()) initial = names.front();
    if (!initial) {
        // An empty string, unlike an absent one, keeps show from choosing again every frame.
        selected_ = std::string();
        return;
    }
    selected_ = *initial;
    ctx.set_kube_ctx(*initial);
    ctx.publish(AppMsg::KubeContextSelected{*initial});
}

}  // namespace trelvik
