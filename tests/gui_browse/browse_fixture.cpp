/*
 * Draws the namespace list above the pod list in headless frames, wired to a test API server, and
 * offers helpers that drive and read them. The constructor leads from a kubeconfig to a KubeSvc,
 * to the AppCtx that takes it over, and to three subscriptions: the probe's and one for each view.
 * The input helpers look items up in the last drawn frame, so a frame must have run before them.
 * The shared cluster lives as long as the test binary, so a change to its pods is still there for
 * later tests.
 */
#include "browse_fixture.hpp"

#include <imgui.h>

#include <chrono>

#include "base/time.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Times are set back from now, so the ages the pod list shows do not depend on the date of the
// run.
std::string created(int64_t seconds_ago) {
    return to_rfc3339(DateTime{now_seconds() - seconds_ago, 0}, 0);
}

json scenario() {
    // The pod list tests rely on these values. An age of 50 * 3600 + 60 seconds shows as 2d 2h 1m,
    // and 25 * 3600 + 5 * 60 as 1d 1h 5m. Sort ties keep the server's order, expected as web-1,
    // web-2, cart-0 within shop, so reordering the entries can break them.
    json pods = json::array({
        {{"name", "web-1"}, {"namespace", "shop"}, {"phase", "Running"},
         {"creationTimestamp", created(50 * 3600 + 60)},
         {"containers",
          json::array({{{"name", "app"},
                        {"logs", {"GET /cart 200 12ms", "{\"level\":\"info\",\"msg\":\"ready\"}"}}},
                       {{"name", "sidecar"},
                        {"logs", {"proxy: upstream ok"}},
                        {"restartCount", 2},
                        {"lastState",
                         {{"terminated",
                           {{"exitCode", 137},
                            {"reason", "OOMKilled"},
                            {"finishedAt", "2024-05-01T10:07:00Z"}}}}}}})}},
        {{"name", "web-2"}, {"namespace", "shop"}, {"phase", "Failed"},
         {"creationTimestamp", created(25 * 3600 + 5 * 60)},
         {"containers", json::array({{{"name", "app"}}})}},
        {{"name", "cart-0"}, {"namespace", "shop"}, {"phase", "Pending"},
         {"creationTimestamp", created(30)},
         {"containers", json::array({{{"name", "app"}, {"waiting", "ContainerCreating"}}})}},
        {{"name", "job-x"}, {"namespace", "default"}, {"phase", "Succeeded"},
         {"creationTimestamp", created(3 * 3600)},
         {"containers", json::array({{{"name", "c"}}})}},
        {{"name", "äpfel-übersicht"}, {"namespace", "default"}, {"status", false},
         {"containers", json::array({{{"name", "main"}}})}},
        // A Deployment's pods, in a namespace of their own that the watch test changes.
        {{"name", "api-7c4-old1"}, {"namespace", "rollout"}, {"phase", "Running"},
         {"containers", json::array({{{"name", "app"}}})}},
        {{"name", "api-7c4-old2"}, {"namespace", "rollout"}, {"phase", "Running"},
         {"containers", json::array({{{"name", "app"}}})}},
        {{"name", "hidden"}, {"namespace", "secret"}, {"phase", "Running"},
         {"creationTimestamp", created(600)}, {"containers", json::array({{{"name", "x"}}})}},
    });
    // A forbid entry names a verb and a resource, with a namespace after a colon to narrow it:
    // limited is refused the pods of secret but may list those of shop. The namespace rollout is
    // not listed here; its test picks it through select_namespaces.
    return {{"users",
             {{"admin", {{"token", "admin-token"}}},
              {"viewer", {{"token", "viewer-token"}, {"forbid", {"list namespaces"}}}},
              {"limited", {{"token", "limited-token"}, {"forbid", {"list pods:secret"}}}}}},
            {"namespaces", {"default", "shop", "secret", "kube-system"}},
            {"pods", pods}};
}

}  // namespace

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

KubeTestServer& browse_cluster() {
    // The lambda runs on the first call only, and the language makes that initialisation safe
    // across threads.
    static const std::unique_ptr<KubeTestServer> server = [] {
        auto started = KubeTestServer::start(scenario());
        if (!started) {
            ADD_FAILURE() << started.error().to_string();
            // The function returns a reference, so without a server there is nothing to return,
            // and the whole binary ends here.
            std::abort();
        }
        return std::move(*started);
    }();
    return *server;
}

BrowseFixture::BrowseFixture(const std::string& yaml, std::optional<std::string> remembered,
                             const KubeTestServer* server)
    : kubeconfig_(server ? *server : browse_cluster(), yaml) {
    KubeSvcOptions options;
    // This is how the kubeconfig text given to the constructor reaches the service.
    options.kube_env = kubeconfig_.environment(nullptr).env;
    auto svc = KubeSvc::create(std::move(options));
    EXPECT_TRUE(svc) << svc.error().to_string();
    auto config = std::make_shared<AppConfig>();
    config->context = std::move(remembered);
    ctx_ = std::make_unique<AppCtx>(config, std::move(*svc));
    // A subscription receives only what is published after it was made, so the probe and both
    // views subscribe before the first frame can publish anything.
    probe_.emplace(ctx_->subscribe_updates());
    namespaces_ = std::make_unique<NamespaceListView>(ctx_->subscribe_updates());
    pods_ = std::make_unique<PodListView>(ctx_->subscribe_updates());
    // The closure holds this, so the fixture must stay where it was built. It reads pods_width in
    // each frame, so a test can change the width between frames.
    draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin(CONTEXT_WINDOW, nullptr, ImGuiWindowFlags_NoDecoration);
        namespaces_->show(gui.ui(), *ctx_);
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(0, 300));
        ImGui::SetNextWindowSize(ImVec2(pods_width, 480));
        ImGui::Begin(PODS_WINDOW, nullptr, ImGuiWindowFlags_NoDecoration);
        pods_->show(gui.ui(), *ctx_);
        ImGui::End();
    };
}

bool BrowseFixture::frames_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
    // On a timeout the extra frame below is not run.
    if (!gui.frames_until(done, draw, timeout)) return false;
    gui.frame(draw);  // the answer drawn
    return true;
}

bool BrowseFixture::wait_for_namespaces() {
    // Only null rows count as still loading, so an answer with no rows would end the wait too.
    return frames_until([&] { return namespaces_->rows() != nullptr; });
}

bool BrowseFixture::wait_for_pods() {
    return frames_until([&] { return pods_->rows() != nullptr; });
}

void BrowseFixture::click(const std::string& label) {
    if (!gui.click_item(label, draw)) ADD_FAILURE() << "no item " << label;
}

void BrowseFixture::click_in(const std::string& window, const std::string& label) {
    for (const auto& item : gui.items()) {
        // Dear ImGui starts a child window's name with its parent's, so the prefix also finds
        // items drawn inside child windows.
        if (item.label == label && item.window.starts_with(window)) {
            gui.click(item.center(), draw);
            // Leave at once, because the click draws frames and those can replace the items this
            // loop walks through.
            return;
        }
    }
    ADD_FAILURE() << "no item " << label << " in " << window;
}

void BrowseFixture::set_text(const std::string& field, const std::string& text) {
    click(field);
    // With the modifier held, A selects the old text, and Backspace then deletes it. Each key
    // stays down for one drawn frame so that the field sees the press.
    gui.set_modifiers(true);
    gui.key_down(SDL_SCANCODE_A);
    gui.frame(draw);
    gui.key_up(SDL_SCANCODE_A);
    gui.set_modifiers(false);
    gui.key_down(SDL_SCANCODE_BACKSPACE);
    gui.frame(draw);
    gui.key_up(SDL_SCANCODE_BACKSPACE);
    if (!text.empty()) gui.type_text(text);
    gui.frames(2, draw);
}

std::vector<AppMsg> BrowseFixture::published() {
    // Messages are taken out of the probe, so a call whose result is ignored discards what came
    // before, as the SetUp of PodListTest does.
    std::vector<AppMsg> messages;
    while (auto message = probe_->poll()) messages.push_back(std::move(*message));
    return messages;
}

std::vector<std::string> BrowseFixture::texts_in(const std::string& window) const {
    std::vector<std::string> texts;
    for (const auto& drawn : gui.texts())
        if (drawn.window.starts_with(window)) texts.push_back(drawn.text);
    return texts;
}

void BrowseFixture::select_namespaces(const std::string& context,
                                      const std::vector<std::string>& names) {
    ctx_->set_kube_ctx(context);
    std::vector<NamespaceData> rows;
    for (const auto& name : names) rows.push_back({name, name, true, false});
    ctx_->selected_namespaces = std::move(rows);
    // The message has no payload, so the context must hold the new rows before it goes out. The
    // probe receives it as well.
    ctx_->publish(AppMsg::NamespacesSelected{});
}

std::vector<std::string> ticked_namespaces(const NamespaceListView& view) {
    std::vector<std::string> names;
    if (const auto* rows = view.rows())
        for (const auto& row : *rows)
            if (row.selected) names.push_back(row.display_name);
    return names;
}

// Names come in the order of rows(), which can differ from the order on screen. Null rows give the
// same empty result as no ticks.
std::vector<std::string> ticked_pods(const PodListView& view) {
    std::vector<std::string> names;
    if (const auto* rows = view.rows())
        for (const auto& pod : *rows)
            if (pod.selected) names.push_back(pod.name);
    return names;
}

std::vector<std::string> shown_pods(const PodListView& view) {
    std::vector<std::string> names;
    if (const auto* rows = view.rows())
        for (size_t i : view.visible()) names.push_back((*rows)[i].name);
    return names;
}

}  // namespace trelvik::testing
