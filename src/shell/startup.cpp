#include "shell/startup.hpp"

#include <cstdlib>

#include "app/style.hpp"
#include "browse/namespace_list_view.hpp"
#include "browse/no_kubeconfig_view.hpp"
#include "browse/pod_list_view.hpp"
#include "browse/store_view.hpp"
#include "base/log.hpp"
#include "sources/kube/kube_config.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {

namespace {

kube::EnvVars kube_environment(const AppCtx& ctx) {
    return ctx.kube_svc ? ctx.kube_svc->kube_environment().env : kube::process_environment();
}

bool has_store_connections(const AppCtx& ctx) {
    return ctx.config->store_connections && !ctx.config->store_connections->empty();
}

// `first`, or a tab group of it and the "Log store" pane when the settings hold a connection.
TileId with_store_pane(TileTree<SidePane>& tree, const AppCtx& ctx, TileId first) {
    if (!has_store_connections(ctx)) return first;
    const TileId store = tree.insert_pane(SidePane{std::make_unique<StoreView>()});
    const Result<TileId> tabs = tree.add_tabs({first, store});
    return tabs ? *tabs : first;
}

}  // namespace

TileTree<SidePane> make_side_tree(AppCtx& ctx) {
    TileTree<SidePane> tree(SIDE_TREE_ID);
    // KUBECONFIG names no existing file: kubectl's empty configuration, with nothing to choose.
    const kube::EnvVars env = kube_environment(ctx);
    const auto looked_at = kube::absent_kubeconfig_files(env);
    if (looked_at && kube::load_kubeconfig(env)) {
        const TileId notice =
            tree.insert_pane(SidePane{std::make_unique<NoKubeconfigView>(*looked_at)});
        (void)tree.set_root(with_store_pane(tree, ctx, notice));
        return tree;
    }
    const TileId namespaces = with_store_pane(
        tree, ctx,
        tree.insert_pane(SidePane{std::make_unique<NamespaceListView>(ctx.subscribe_updates())}));
    const TileId pods =
        tree.insert_pane(SidePane{std::make_unique<PodListView>(ctx.subscribe_updates())});
    if (const auto split = tree.add_linear(LinearDir::Vertical, {namespaces, pods})) {
        (void)tree.set_share(*split, namespaces, SIDE_TREE_NAMESPACE_SHARE);
        (void)tree.set_root(*split);
    }
    return tree;
}

Result<std::unique_ptr<LogViewerApp>> create_app(ui::CreationContext& creation,
                                                 const std::vector<std::string>& files,
                                                 WriterEnds writer_ends) {
    // a. The configuration: defaults when nothing usable is stored, then migrated.
    std::optional<std::string> stored;
    std::optional<std::filesystem::path> backup_path;
    if (creation.storage) {
        stored = creation.storage->get_string(CONFIG_KEY);
        backup_path = creation.storage->path().string() + CONFIG_BACKUP_SUFFIX;
    }
    auto config = std::make_shared<AppConfig>(load_config(stored, backup_path));

    // b. Fonts.
    if (auto fonts = creation.ui.install_fonts(); !fonts) return std::unexpected(fonts.error());

    // c. Dark and light styles; the configuration picks one.
    style::install_styles(creation.ui,
                          config->theme == TrelvikTheme::Dark ? ui::Theme::Dark : ui::Theme::Light);

    // d. This installation's id, persisted with the next save.
    if (!config->device_id) config->device_id = Uuid::new_v4();

    // e. The source service with its background runtime. It fails start-up with
    //    "Could not create runtime" when the runtime cannot be created.
    KubeSvcOptions kube_options;
    if (const char* url = std::getenv("TRELVIK_WEB_SERVICE_URL")) kube_options.web_service_url = url;
    std::shared_ptr<KubeSvc> kube_svc = KubeSvc::create_or_exit(std::move(kube_options));

    // f. The update check for the new-version notice; it runs in the background.
    UpdateNotifier update_notifier(
        kube_svc->get_version(make_update_check_request(*config->device_id)));

    // g. The application context and the application object's own subscription.
    auto ctx = std::make_unique<AppCtx>(config, std::move(kube_svc));
    Subscription subscription = ctx->subscribe_updates();

    // h. The side tree: the namespace list (share 0.5) above the pod list, each with its own
    //    subscription.
    TileTree<SidePane> side_tree = make_side_tree(*ctx);

    // i. The workspace, an empty tab group, with its own subscription.
    LogMainView log_main_view(ctx->subscribe_updates(), *config);

    // j. Whether the default kubeconfig can be read decides whether the side panel exists.
    //    Only whether reading succeeded is kept; each query reads the kubeconfig again.
    //    A log store connection in the settings makes the side panel too.
    const bool has_kube_config = kube::load_kubeconfig(kube_environment(*ctx)).has_value() ||
                                 has_store_connections(*ctx);

    // k. Every subscription exists now, so the workspace sees this in its first frame.
    //    Files given together open as one tab.
    if (!files.empty()) {
        AppMsg::OpenFile message = open_files_message(files);
        message.writer_ends = std::move(writer_ends);
        ctx->publish(std::move(message));
    }

    // l.
    return std::make_unique<LogViewerApp>(std::move(ctx), std::move(subscription),
                                          std::move(side_tree), std::move(log_main_view),
                                          has_kube_config, std::move(update_notifier));
}

}  // namespace trelvik
