#pragma once
// The context drop-down at the top of the namespace list: the kubeconfig's contexts in file
// order, read once; the remembered context (or the first) chosen and announced at start; a pick
// made current in AppCtx, announced with KubeContextSelected and remembered in the configuration.
// GUI thread only.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_view.hpp"
#include "base/result.hpp"

namespace trelvik {

class ClusterSelector {
public:
    // Loads the contexts on the first call, chooses the initial context while none is, and draws
    // the drop-down as wide as the region allows.
    void show(AppCtx& ctx);

    // The chosen context; empty when the kubeconfig has none; absent before the first show.
    const std::optional<std::string>& selected() const { return selected_; }
    // The contexts, once loaded (empty after a failed read).
    const std::vector<std::string>* contexts() const {
        return std::get_if<std::vector<std::string>>(&contexts_);
    }

    // What picking `name` in the drop-down does; picking the selected one does nothing.
    void pick(AppCtx& ctx, const std::string& name);

private:
    struct NotLoaded {};

    void load(const AppCtx& ctx);
    void report_failure(AppCtx& ctx);
    void choose_initial(AppCtx& ctx);

    std::variant<NotLoaded, std::vector<std::string>, Error> contexts_;
    std::optional<std::string> selected_;
};

}  // namespace trelvik
