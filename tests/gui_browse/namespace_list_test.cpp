// The context selector and the namespace list against the test API server: the initial context,
// picking another one, the All/namespace rule, the filter, the 403 fallback, a failed query shown
// once, and two quick Refresh clicks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "browse_fixture.hpp"
#include "support/log_capture.hpp"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// A TCP port that takes connections (the kernel completes them) and never answers: a cluster
// that does not respond. Closing it resets the waiting connections.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The address was zero-initialised, so bind gets port 0 and the kernel picks a free one;
        // getsockname then writes the real port back into `address`. Without that last call url()
        // would point at port 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(); }
    // Resetting the descriptor to -1 makes a second call harmless. A test may close early and the
    // destructor still runs; closing the old number again could hit a descriptor that has since
    // been reused.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // With https the client opens a TLS handshake and waits for a reply that does not come, so a
    // query hangs instead of being refused.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// `server` is either a URL or the placeholder "$SERVER", which Kubeconfig fills in along with
// $PKI. The single context "c" is the one selected at start-up.
std::string one_context_at(const std::string& server) {
    return R"yaml(
clusters: [{name: c, cluster: {server: ")yaml" + server + R"yaml(", certificate-authority: "$PKI/ca.crt"}}]
users: [{name: admin, user: {token: admin-token}}]
contexts: [{name: c, context: {cluster: c, user: admin}}]
)yaml";
}

// Drains the probe, dropping messages of other kinds, so a second call reports only contexts
// announced since the first.
Names contexts_announced(BrowseFixture& f) {
    Names names;
    for (const auto& message : f.published())
        if (const auto* selected = message.get<AppMsg::KubeContextSelected>())
            names.push_back(selected->context);
    return names;
}

size_t toasts_with(const AppCtx& ctx, const std::string& text) {
    size_t count = 0;
    for (const auto& toast : ctx.toasts.items()) count += toast.text == text ? 1 : 0;
    return count;
}

// An empty `announced` also stands for "no context chosen": it makes the checks below expect an
// unset kube_ctx and no query after Refresh.
TEST(ContextSelector, ChoosesTheRememberedOrFirstContextAndAnnouncesItOnce) {
    struct Case {
        std::string name;
        std::string kubeconfig;
        std::optional<std::string> remembered;
        std::string selected;
        Names announced;
    };
    const std::vector<Case> cases = {
        {"first of three", server_kubeconfig(), std::nullopt, "admin", {"admin"}},
        {"remembered", server_kubeconfig(), "limited", "limited", {"limited"}},
        // Not checked against the kubeconfig: its namespace query fails later.
        {"remembered but gone", server_kubeconfig(), "removed", "removed", {"removed"}},
        {"no contexts", "clusters: []\nusers: []\ncontexts: []\n", std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseFixture f(c.kubeconfig, c.remembered);
        f.gui.frames(3, f.draw);
        EXPECT_EQ(f.namespaces().selector().selected(), c.selected);
        EXPECT_EQ(contexts_announced(f), c.announced);
        EXPECT_EQ(f.ctx().kube_ctx, c.announced.empty() ? std::nullopt
                                                         : std::optional(c.selected));
        // Without a current context, Refresh is inactive and starts no query. (The query of a
        // context that is gone may have failed already: whether one started is what counts.)
        f.click(REFRESH);
        EXPECT_EQ(f.namespaces().has_query(), !c.announced.empty());
    }
}

TEST(ContextSelector, AnUnreadableKubeconfigIsReportedOnce) {
    BrowseFixture f("clusters: [unterminated\n");
    // Several frames are run because the selector is drawn in each one; an error reported per
    // frame would leave five toasts instead of one.
    f.gui.frames(5, f.draw);
    ASSERT_EQ(f.ctx().toasts.items().size(), 1u);
    const auto& toast = f.ctx().toasts.items().front();
    EXPECT_TRUE(toast.text.starts_with("Error: ")) << toast.text;
    EXPECT_EQ(toast.kind, ui::ToastKind::Error);
    EXPECT_EQ(toast.duration, 10);
    EXPECT_EQ(f.namespaces().selector().selected(), "");
    // The context list is present though empty, so after a failed read it can be dereferenced.
    EXPECT_TRUE(f.namespaces().selector().contexts()->empty());
    EXPECT_TRUE(contexts_announced(f).empty());
}

TEST(ContextSelector, PickingAnotherContextClearsTheSelectionAndIsRemembered) {
    BrowseFixture f;
    ASSERT_TRUE(f.wait_for_namespaces());
    // Gives the context switch a selection to clear. The messages up to here are then discarded,
    // so that the check below sees only the switch.
    f.click("shop");
    EXPECT_TRUE(f.ctx().selected_namespaces);
    f.published();

    f.click("##context");
    // Items are looked up in the last frame drawn, so the opened list needs frames of its own
    // before one of its entries can be clicked.
    f.gui.frames(2, f.draw);
    f.click("limited");
    f.frame();
    EXPECT_EQ(f.namespaces().selector().selected(), "limited");
    EXPECT_EQ(f.ctx().kube_ctx, "limited");
    EXPECT_FALSE(f.ctx().selected_namespaces);
    EXPECT_EQ(f.ctx().config->context, "limited");
    EXPECT_EQ(contexts_announced(f), Names{"limited"});

    // Picking the selected one again changes nothing.
    f.click("##context");
    f.gui.frames(2, f.draw);
    f.click("limited");
    f.frame();
    EXPECT_TRUE(contexts_announced(f).empty());

    // The next run starts with it.
    BrowseFixture restarted(server_kubeconfig(), f.ctx().config->context);
    restarted.gui.frames(2, restarted.draw);
    EXPECT_EQ(restarted.namespaces().selector().selected(), "limited");
}

TEST(NamespaceList, AllAndSingleNamespacesExcludeEachOther) {
    struct Case {
        Names clicks;
        Names ticked;
    };
    // Ticks come back in list order, not click order: shop then default gives {default, shop}. In
    // the second case All clears both of them; in the third shop clears All. A second click on All
    // unticks it and leaves nothing, without bringing back the earlier shop.
    const std::vector<Case> cases = {
        {{"shop", "default"}, {"default", "shop"}},
        {{"shop", "default", "All"}, {"All"}},
        {{"All", "shop"}, {"shop"}},
        {{"All", "All"}, {}},
        {{"shop", "All", "All"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clicks));
        BrowseFixture f;
        ASSERT_TRUE(f.wait_for_namespaces());
        EXPECT_EQ(f.namespaces().rows()->size(), 5u);  // All and four namespaces
        f.published();
        for (const auto& label : c.clicks) f.click(label);
        EXPECT_EQ(ticked_namespaces(f.namespaces()), c.ticked);

        // An unset selection is read as an empty one here, so the cases that end with nothing
        // ticked need no branch. The comparison after it is stricter: the view and the context
        // must agree on unset versus empty too.
        Names selected;
        for (const auto& ns : f.ctx().selected_namespaces.value_or(std::vector<NamespaceData>{}))
            selected.push_back(ns.display_name);
        EXPECT_EQ(selected, c.ticked);
        EXPECT_EQ(f.namespaces().selection(), f.ctx().selected_namespaces);
        size_t announced = 0;
        for (const auto& message : f.published())
            announced += message.is<AppMsg::NamespacesSelected>() ? 1 : 0;
        // Each click publishes exactly one message, including a click that clears other ticks or
        // empties the selection.
        EXPECT_EQ(announced, c.clicks.size());
    }
}

TEST(NamespaceList, TheFilterHidesAllAndOtherNamespacesIgnoringCase) {
    BrowseFixture f;
    ASSERT_TRUE(f.wait_for_namespaces());
    f.click("default");
    // "SH" matches shop whatever the case. All is hidden as well, although it is not a namespace,
    // and returns once the filter is empty.
    f.set_text("##namespace_filter", "SH");
    EXPECT_FALSE(f.gui.find_item("All##ns"));
    EXPECT_FALSE(f.gui.find_item("default##ns"));
    EXPECT_TRUE(f.gui.find_item("shop##ns"));
    EXPECT_EQ(ticked_namespaces(f.namespaces()), Names{"default"});  // hidden, still ticked

    f.set_text("##namespace_filter", "nothing-like-it");
    EXPECT_EQ(f.texts_in(CONTEXT_WINDOW), Names{"No namespace matches the filter"});
    f.set_text("##namespace_filter", "");
    EXPECT_TRUE(f.gui.find_item("All##ns"));
}

TEST(NamespaceList, AUserWhoMayNotListNamespacesSeesItsContextsNamespace) {
    BrowseFixture f(server_kubeconfig(), "viewer-in-shop");
    ASSERT_TRUE(f.wait_for_namespaces());
    ASSERT_EQ(f.namespaces().rows()->size(), 1u);
    // The row starts unticked, so falling back to the context's namespace does not select it; that
    // takes the click below.
    EXPECT_EQ(f.namespaces().rows()->front(), (NamespaceData{"shop", "shop", false, false}));
    EXPECT_FALSE(f.gui.find_item("All##ns"));
    f.click("shop");
    EXPECT_EQ(f.ctx().selected_namespaces->size(), 1u);
}

TEST(NamespaceList, ASilentClusterSpinsThenFailsOnceWithinTheQueryTimeout) {
    // The server and the log capture are declared before the fixture and so outlive it:
    // connections stay open and logging stays captured while the fixture is torn down.
    SilentServer silent;
    LogCapture log;
    BrowseFixture f(one_context_at(silent.url()));
    f.frame();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.namespaces().loading());
    EXPECT_TRUE(f.gui.frame(f.draw).repaint_after);  // the spinner keeps the frames coming

    // The 14 s limit lies above the 13 s bound checked below, so a slightly late failure is still
    // measured and reported with its time. The clock starts after the first frame, which can make
    // the measured wait a little short; the 9 s lower bound leaves room for that.
    ASSERT_TRUE(f.frames_until([&] { return !f.namespaces().loading(); }, 14s));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 9s);
    EXPECT_LE(waited, 13s);
    // Further frames would reveal a failure that is reported again on each draw; the toast and the
    // log line must both stay at one.
    f.gui.frames(5, f.draw);
    EXPECT_EQ(toasts_with(f.ctx(), "Failed to load namespaces"), 1u);
    EXPECT_EQ(log.count("[trelvik::namespace_list_view]"), 1u);
    EXPECT_EQ(log.count("Failed to load namespaces: "), 1u);
    EXPECT_EQ(f.texts_in(CONTEXT_WINDOW), Names{"No namespaces"});
    // Once the query has failed the spinner is gone, so a frame must request neither an immediate
    // nor a delayed repaint.
    EXPECT_FALSE(f.gui.frame(f.draw).repaint || f.gui.frame(f.draw).repaint_after);
}

TEST(NamespaceList, OfTwoQuickRefreshesOnlyTheSecondAnswerCounts) {
    // The first queries go to a cluster that does not answer; then the kubeconfig is pointed at
    // the real one and Refresh is clicked again. The first queries fail afterwards, unseen.
    SilentServer silent;
    // Starts before the fixture so that failures of the very first query would be counted too.
    LogCapture log;
    BrowseFixture f(one_context_at(silent.url()));
    f.gui.frames(2, f.draw);
    // This starts the second query to the silent server; the first came from the context chosen at
    // start-up.
    f.click(REFRESH);
    ASSERT_TRUE(f.namespaces().loading());
    // The pause must come before the file is replaced. A query that had not read it yet would go
    // to the real cluster, and no stale answer would be left to ignore.
    std::this_thread::sleep_for(500ms);  // both queries have read the kubeconfig
    kube::testing::Kubeconfig moved(browse_cluster(), one_context_at("$SERVER"));
    // The service keeps using the fixture's own path, so the new content has to be copied over
    // that file.
    std::filesystem::copy_file(moved.path(), f.kubeconfig().path(),
                               std::filesystem::copy_options::overwrite_existing);
    f.click(REFRESH);
    ASSERT_TRUE(f.wait_for_namespaces());
    EXPECT_EQ(f.namespaces().rows()->size(), 5u);

    // Closing resets the two waiting connections, so their queries fail now rather than at the
    // timeout. The pause lets those failures arrive and the ten frames give the view the chance to
    // pick them up; the five rows must survive, with no toast and no log line.
    silent.close();
    std::this_thread::sleep_for(300ms);
    f.gui.frames(10, f.draw);
    EXPECT_EQ(f.namespaces().rows()->size(), 5u);
    EXPECT_EQ(toasts_with(f.ctx(), "Failed to load namespaces"), 0u);
    EXPECT_EQ(log.count("Failed to load namespaces"), 0u);
}

}  // namespace
}  // namespace trelvik::testing
