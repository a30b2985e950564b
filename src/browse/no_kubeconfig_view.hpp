#pragma once
// The side panel's one pane when no kubeconfig file exists: a quiet line that says so and names
// the places looked at, in place of a context selector and lists that could only stay empty.
// GUI thread only.
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_view.hpp"

namespace trelvik {

class NoKubeconfigView : public AppView {
public:
    // `looked_at`: the kubeconfig files that were looked for, none of which exists.
    explicit NoKubeconfigView(const std::vector<std::filesystem::path>& looked_at);

    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return "Context"; }

    // "No kubeconfig found (looked for /home/ana/.kube/config)".
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace trelvik
