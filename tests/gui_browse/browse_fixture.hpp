#pragma once
// The namespace and pod lists drawn side by side in headless frames, over a source service whose
// kubeconfig points at the test API server, with a probe subscription that sees what they
// publish.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_view.hpp"
#include "browse/namespace_list_view.hpp"
#include "browse/pod_list_view.hpp"
#include "gui_harness.hpp"
#include "kube_server/server_kubeconfig.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "ui/icons.hpp"

namespace trelvik::testing {

using kube::testing::Kubeconfig;

// Windows the two views are drawn in.
inline constexpr const char* CONTEXT_WINDOW = "Context";
inline constexpr const char* PODS_WINDOW = "Pods";
// Labels of the icon buttons.
inline const std::string REFRESH = std::string(ui::icons::ARROWS_CLOCKWISE) + "##Refresh";
inline const std::string LOAD_PREVIOUS = std::string(ui::icons::TRAY) + "##Load previous logs";

// The cluster of the browsing tests, started once per test binary: users admin, viewer (may not
// list namespaces), limited (may not list the pods of "secret"); namespaces default, shop,
// secret, kube-system; pods with creation times relative to the start of the run.
KubeTestServer& browse_cluster();

// Seconds since the epoch now, for creation times.
int64_t now_seconds();

class BrowseFixture {
public:
    // `yaml` is the kubeconfig (see Kubeconfig for its placeholders); `remembered` the context
    // stored in the configuration; `server` the cluster instead of browse_cluster().
    explicit BrowseFixture(const std::string& yaml = server_kubeconfig(),
                           std::optional<std::string> remembered = std::nullopt,
                           const KubeTestServer* server = nullptr);

    AppCtx& ctx() { return *ctx_; }
    NamespaceListView& namespaces() { return *namespaces_; }
    PodListView& pods() { return *pods_; }
    Kubeconfig& kubeconfig() { return kubeconfig_; }

    void frame() { gui.frame(draw); }
    // Runs frames until `done` holds; false after `timeout`.
    bool frames_until(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool wait_for_namespaces();
    bool wait_for_pods();
    // Clicks an item of the last frame (the first with that label, or the one in `window`);
    // fails the test when there is none.
    void click(const std::string& label);
    void click_in(const std::string& window, const std::string& label);
    // Replaces the text of a text field of the last frame.
    void set_text(const std::string& field, const std::string& text);
    // Messages published since the last call, in order.
    std::vector<AppMsg> published();
    // The texts the last frame drew in one window.
    std::vector<std::string> texts_in(const std::string& window) const;
    // Makes `namespaces` the selection, as the namespace list would, and announces it.
    void select_namespaces(const std::string& context, const std::vector<std::string>& names);

    GuiHarness gui;
    GuiHarness::Draw draw;
    float pods_width = 500;  // of the pod list's window

private:
    Kubeconfig kubeconfig_;
    std::unique_ptr<AppCtx> ctx_;
    std::optional<Subscription> probe_;
    std::unique_ptr<NamespaceListView> namespaces_;
    std::unique_ptr<PodListView> pods_;
};

// The names of rows whose box is ticked.
std::vector<std::string> ticked_namespaces(const NamespaceListView& view);
std::vector<std::string> ticked_pods(const PodListView& view);
// The pod names in the order the table shows them.
std::vector<std::string> shown_pods(const PodListView& view);

}  // namespace trelvik::testing
