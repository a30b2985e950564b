#pragma once
// What the views share: the application messages (AppMsg), the bus that carries them
// (AppCtx::publish, Subscription), the application context and the view interface (AppView).
// GUI thread only; a Subscription's queue also accepts messages sent from other threads.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "sources/file_status.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/store/store_query.hpp"
#include "ui/toasts.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

class KubeSvc;  // the source service (sources/kube_svc.hpp)

// An application-wide message. The variants, in tag order:
struct AppMsg {
    struct KubeContextSelected {  // the user chose a cluster context
        std::string context;
    };
    struct NamespacesSelected {};  // the namespace selection in AppCtx changed
    struct LoadSelectedPods {      // open a log tab for these pods
        LoadPodsData data;
    };
    struct AddPodsToTab {  // these pods join the active pod tab (or a new one)
        LoadPodsData data;
    };
    struct Quit {};  // close the window and end the program
    struct Open {};  // ask the user for a log file to open
    struct OpenFile {  // open this local file as a log
        std::string path;
        std::vector<std::string> more;  // further files, merged into the same tab
        WriterEnds writer_ends;  // of these files, those whose writer tells its end (stdin)
    };
    struct OpenStore {  // open a log tab over the lines of a stored log store connection
        std::string connection;  // its name in the settings
        store::StoreSelection selection;
    };
    using Variant = std::variant<KubeContextSelected, NamespacesSelected, LoadSelectedPods, Quit,
                                 Open, OpenFile, AddPodsToTab, OpenStore>;

    Variant value;

    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    AppMsg(T&& message) : value(std::forward<T>(message)) {}  // NOLINT: implicit on purpose

    template <class T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <class T>
    const T* get() const { return std::get_if<T>(&value); }
    size_t tag() const { return value.index(); }

    // The variant name, with the payload in parentheses and strings quoted, e.g.
    // OpenFile("/var/log/app.log"), OpenFile("a.log", "b.log"). Used in log lines only.
    std::string debug_form() const;
};

// One tab for these files (at least one), merged by their lines' timestamps.
AppMsg::OpenFile open_files_message(std::vector<std::string> paths);

namespace detail {
// One subscriber's queue, shared by its receiving end and the bus's sending end.
struct MsgQueue {
    std::mutex mutex;
    std::deque<AppMsg> messages;
    bool receiver_alive = true;
};
}  // namespace detail

// One subscriber's receiving end: an unbounded first-in-first-out queue. Dropping it closes the
// queue; the bus notices at its next publish. Owned by one view; GUI thread.
class Subscription {
public:
    Subscription(uint64_t id, std::shared_ptr<detail::MsgQueue> queue);
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    uint64_t id() const { return id_; }
    // The oldest queued message, removed from the queue; nothing when it is empty. Never blocks.
    std::optional<AppMsg> poll();

private:
    void close();

    uint64_t id_ = 0;
    std::shared_ptr<detail::MsgQueue> queue_;
};

// The single configuration record, shared by every holder. GUI thread only.
using ConfigHandle = std::shared_ptr<AppConfig>;

// The application context: configuration, source service, toasts, the user's cluster selection
// and the bus. The application object owns the one instance and lends it to every view.
// GUI thread only.
class AppCtx {
public:
    AppCtx(ConfigHandle config, std::shared_ptr<KubeSvc> kube_svc);
    AppCtx(const AppCtx&) = delete;
    AppCtx& operator=(const AppCtx&) = delete;

    // Takes the next id (see next_id()) and registers a new queue under it.
    Subscription subscribe_updates();
    // Removes the subscriber; an unknown id is ignored.
    void unsubscribe(uint64_t id);
    // Delivers a copy of the message to every subscriber. Subscribers whose receiving end is
    // gone are removed, with one debug line each and one info line with their number.
    void publish(const AppMsg& message);
    // Increments the id counter and returns the new value (the first is 1). Subscription ids
    // and the log views' numbers come from it, so they are unique within a run.
    uint64_t next_id() { return ++next_subscriber_id_; }
    size_t subscriber_count() const { return subscribers_.size(); }

    void set_kube_ctx(std::optional<std::string> context) { kube_ctx = std::move(context); }
    // The proxy settings of the configuration, read-only.
    const std::optional<ProxyConfig>& proxy_config_ref() const { return config->proxy_config; }

    std::shared_ptr<KubeSvc> kube_svc;  // the source service with its background runtime
    ui::Toasts toasts;                   // notifications in a corner of the window
    std::optional<std::string> kube_ctx; // the chosen kubeconfig context; absent until chosen
    // The selected namespaces; absent when nothing has been chosen for the current context.
    std::optional<std::vector<NamespaceData>> selected_namespaces;
    ConfigHandle config;                 // read and changed by views, persisted by the app

private:
    std::map<uint64_t, std::shared_ptr<detail::MsgQueue>> subscribers_;
    uint64_t next_subscriber_id_ = 0;
};

// A view shown in a pane. show() draws into the current ImGui window (or child) for this
// frame. GUI thread only.
class AppView {
public:
    virtual ~AppView() = default;
    virtual void show(ui::UiContext& ui, AppCtx& ctx) = 0;
    // The tab caption.
    virtual std::string title() const = 0;
    // Hover text of the tab, when there is one.
    virtual std::optional<std::string> details() const { return std::nullopt; }
    // Called once when the pane holding the view is closed.
    virtual void on_close(AppCtx&) {}
    // Delivers one message; views read their subscriptions in show() instead.
    virtual void update(AppMsg) {}
};

}  // namespace trelvik
