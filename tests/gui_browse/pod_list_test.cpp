// The pod list against the test API server: states and ages, sorting, select-all in follow and
// manual mode with a filter, a failed query kept until Refresh, and the load buttons.
#include <gtest/gtest.h>

#include "app/style.hpp"
#include "browse_fixture.hpp"
#include "sources/kube_svc.hpp"
#include "support/log_capture.hpp"

namespace trelvik::testing {
namespace {

using Names = std::vector<std::string>;

// A fixture whose pod list shows the pods of shop and default.
class PodListTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.frame();
        f.select_namespaces("admin", {"shop", "default"});
        ASSERT_TRUE(f.wait_for_pods());
        f.published();
    }

    std::vector<LoadPodsData> loads() {
        std::vector<LoadPodsData> found;
        for (const auto& message : f.published())
            if (const auto* load = message.get<AppMsg::LoadSelectedPods>())
                found.push_back(load->data);
        return found;
    }
    // Ticks or unticks a pod's box.
    void toggle(const std::string& pod) {
        const auto& rows = *f.pods().rows();
        const auto& visible = f.pods().visible();
        for (size_t n = 0; n < visible.size(); ++n) {
            if (rows[visible[n]].name != pod) continue;
            // Row n's box: its id is made under the row's PushID(n).
            for (const auto& item : f.gui.items()) {
                if (item.label != "##pod") continue;
                if (n-- == 0) {
                    f.gui.click(item.center(), f.draw);
                    return;
                }
            }
        }
        ADD_FAILURE() << "no row for " << pod;
    }

    BrowseFixture f;
};

TEST_F(PodListTest, RowsShowTheStateGlyphTheNameTheStatusRestartsAgeAndNamespace) {
    // The default order: by name, byte-wise.
    EXPECT_EQ(shown_pods(f.pods()), (Names{"cart-0", "job-x", "web-1", "web-2", "äpfel-übersicht"}));
    const Names texts = f.texts_in(PODS_WINDOW);
    const Names expected = {
        "\uE03E",  // the direction glyph beside "Pod", the sorted column
        "\u23FA", "cart-0", "ContainerCreating", "0", "", "shop",  // 30 s old: no age yet
        "\u2714", "job-x", "Succeeded", "0", "3h", "default",
        "\u23FA", "web-1", "Running", "2", "2d 2h 1m", "shop",
        "\u23FA", "web-2", "Failed", "0", "1d 1h 5m", "shop",
        "?", "äpfel-übersicht", "Unknown", "0", "default",  // no creation time: no age text
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(PodListTest, StatusAndRestartsAreColouredByHealthAndTheHoverTellsTheLastEnd) {
    struct Look {
        const char* text;
        Color32 color;
    };
    const std::vector<Look> looks = {
        {"Running", Color32::rgb(86, 159, 95)},
        {"ContainerCreating", Color32::rgb(223, 216, 86)},
        {"Failed", Color32::rgb(233, 64, 64)},
        {"Succeeded", Color32::rgb(160, 160, 160)},
        {"2", Color32::rgb(223, 160, 64)},  // a restarted pod's count
    };
    for (const auto& look : looks) {
        const auto painted = f.gui.find_painted(look.text);
        ASSERT_TRUE(painted) << look.text;
        EXPECT_EQ(painted->color, style::to_u32(look.color)) << look.text;
    }
    // Hover the Restarts cell of web-1, the third row: the tooltip names the last end.
    std::vector<ItemInfo> boxes;
    for (const auto& item : f.gui.items())
        if (item.label == "##pod") boxes.push_back(item);
    const auto header = f.gui.find_item("Restarts##sort");
    ASSERT_TRUE(boxes.size() == 5 && header);
    f.gui.move_mouse(ImVec2(header->min.x + 4, boxes[2].center().y));
    f.gui.frames(2, f.draw);
    EXPECT_TRUE(f.gui.find_painted("Running, 2 restarts\nLast end of sidecar: exit code 137 "
                                   "(OOMKilled) at 2024-05-01 10:07:00 UTC"));
}

TEST_F(PodListTest, EachHeaderSortsItsColumnAndFlipsOnTheSecondClick) {
    struct Step {
        std::string header;
        bool ascending;
        Names order;
    };
    const Names by_name = {"cart-0", "job-x", "web-1", "web-2", "äpfel-übersicht"};
    const std::vector<Step> steps = {
        {"Pod", false, Names(by_name.rbegin(), by_name.rend())},
        {"Pod", true, by_name},
        // Another column starts ascending. Equal namespaces keep the server's order (the query
        // asked for shop, then default).
        {"Namespace", true, {"job-x", "äpfel-übersicht", "web-1", "web-2", "cart-0"}},
        {"Namespace", false, {"web-1", "web-2", "cart-0", "job-x", "äpfel-übersicht"}},
        // Newest first; a pod without a creation time counts as the oldest.
        {"Age", true, {"cart-0", "job-x", "web-2", "web-1", "äpfel-übersicht"}},
        {"Age", false, {"äpfel-übersicht", "web-1", "web-2", "job-x", "cart-0"}},
        {"Status", true, {"cart-0", "web-2", "web-1", "job-x", "äpfel-übersicht"}},
        // Most restarts first; equal counts keep the server's order.
        {"Restarts", true, {"web-1", "web-2", "cart-0", "job-x", "äpfel-übersicht"}},
    };
    for (const auto& step : steps) {
        f.click(step.header + "##sort");
        f.frame();  // the click lands after this frame's rows were sorted
        EXPECT_EQ(f.pods().ascending(), step.ascending) << step.header;
        EXPECT_EQ(shown_pods(f.pods()), step.order) << step.header;
        // The direction glyph follows the sorted column's title.
        const Names texts = f.texts_in(PODS_WINDOW);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), step.ascending ? "\uE03E" : "\uE08E");
    }
}

TEST_F(PodListTest, SelectAllFollowsTheFilterUntilARowIsToggled) {
    enum class Act { Filter, SelectAll, Toggle };
    struct Step {
        Act act;
        std::string arg;
        Names ticked;
        bool manual;
    };
    const std::vector<Step> steps = {
        {Act::Filter, "WEB", {}, false},
        {Act::SelectAll, "", {"web-1", "web-2"}, false},
        // Follow mode: pods that become visible are ticked too.
        {Act::Filter, "", {"web-1", "web-2", "cart-0", "job-x", "äpfel-übersicht"}, false},
        // A row of its own: manual mode, select-all off, the other ticks stay.
        {Act::Toggle, "cart-0", {"web-1", "web-2", "job-x", "äpfel-übersicht"}, true},
        // Hidden pods are unticked and stay so when they show again.
        {Act::Filter, "web-1", {"web-1"}, true},
        {Act::Filter, "", {"web-1"}, true},
        // Select-all returns to follow mode.
        {Act::SelectAll, "", {"web-1", "web-2", "cart-0", "job-x", "äpfel-übersicht"}, false},
        {Act::SelectAll, "", {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.ticked));
        switch (step.act) {
            case Act::Filter: f.set_text("##pod_filter", step.arg); break;
            case Act::SelectAll: f.click("##select_all"); break;
            case Act::Toggle: toggle(step.arg); break;
        }
        f.frame();
        Names expected = step.ticked;
        std::sort(expected.begin(), expected.end());
        Names ticked = ticked_pods(f.pods());
        std::sort(ticked.begin(), ticked.end());
        EXPECT_EQ(ticked, expected);
        EXPECT_EQ(f.pods().manual_selection(), step.manual);
        Names chosen;
        for (const auto& pod : f.pods().chosen().value_or(std::vector<PodData>{}))
            chosen.push_back(pod.name);
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, expected);
    }
}

TEST_F(PodListTest, LoadButtonsOpenTheTickedPodsOnceAndUntickThem) {
    // Inactive while nothing is ticked.
    f.click("Load logs");
    EXPECT_TRUE(loads().empty());

    toggle("web-2");
    toggle("web-1");
    f.click("Load logs");
    auto opened = loads();
    ASSERT_EQ(opened.size(), 1u);
    Names pods;
    for (const auto& pod : opened[0].pods) pods.push_back(pod.name);
    EXPECT_EQ(pods, (Names{"web-1", "web-2"}));  // list order
    EXPECT_EQ(opened[0].pods[0].containers, (Names{"app", "sidecar"}));
    EXPECT_EQ(opened[0].since_seconds, 1800);
    EXPECT_EQ(opened[0].kube_context, "admin");
    EXPECT_FALSE(opened[0].load_previous_logs);
    EXPECT_TRUE(ticked_pods(f.pods()).empty());
    EXPECT_FALSE(f.pods().chosen());
    f.click("Load logs");
    EXPECT_TRUE(loads().empty());

    toggle("job-x");
    f.click(LOAD_PREVIOUS);
    opened = loads();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].load_previous_logs);
    EXPECT_EQ(opened[0].pods.size(), 1u);
}

TEST_F(PodListTest, AddToCurrentTabPublishesTheTickedPodsForTheActiveTab) {
    toggle("web-1");
    f.click(PodListView::ADD_TO_CURRENT_TAB);
    std::vector<LoadPodsData> added;
    size_t opened = 0;
    for (const auto& message : f.published()) {
        if (const auto* add = message.get<AppMsg::AddPodsToTab>()) added.push_back(add->data);
        opened += message.is<AppMsg::LoadSelectedPods>();
    }
    EXPECT_EQ(opened, 0u);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(added[0].pods.size(), 1u);
    EXPECT_EQ(added[0].pods[0].name, "web-1");
    EXPECT_EQ(added[0].kube_context, "admin");
    EXPECT_TRUE(ticked_pods(f.pods()).empty());
}

// "Follow new pods" is on until the user unticks it; the choice goes into the configuration
// and into the next opened log, with every pod of the list, filtered out or not, so that only
// pods created since join.
TEST_F(PodListTest, FollowNewPodsIsStoredAndSentWithTheLoad) {
    EXPECT_FALSE(f.ctx().config->follow_new_pods);
    toggle("web-1");
    f.pods().set_filter("web");
    f.click("Load logs");
    auto opened = loads();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].follow_new_pods);
    EXPECT_EQ(opened[0].listed_pods,
              (std::map<std::string, std::set<std::string>>{
                  {"shop", {"web-1", "web-2", "cart-0"}},
                  {"default", {"job-x", "äpfel-übersicht"}}}));
    f.pods().set_filter("");

    f.click("Follow new pods");
    f.frame();
    EXPECT_EQ(f.ctx().config->follow_new_pods, false);
    toggle("web-1");
    f.click("Load logs");
    opened = loads();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(opened[0].follow_new_pods);
}

// At the side panel's default width and at its narrowest, every control above the list shows
// whole inside the panel: the controls wrap rather than run past its edge.
TEST_F(PodListTest, TheControlsFitThePanelAtItsDefaultAndNarrowestWidths) {
    for (const float width : {400.0f, 300.0f}) {
        SCOPED_TRACE(width);
        f.pods_width = width;
        f.frame();
        f.frame();
        for (const char* label : {"Follow new pods", "Load logs", PodListView::ADD_TO_CURRENT_TAB,
                                  "##pod_filter", "##select_all"}) {
            const auto item = f.gui.find_item(label);
            ASSERT_TRUE(item) << label;
            EXPECT_FALSE(item->clipped) << label;
            EXPECT_LE(item->max.x, width) << label;
            EXPECT_GE(item->max.x - item->min.x, label[0] == '#' ? 10 : 40) << label;
        }
        EXPECT_GE(f.gui.find_item("##pod_filter")->max.x - f.gui.find_item("##pod_filter")->min.x,
                  PodListView::MIN_FILTER_WIDTH);
    }
}

TEST_F(PodListTest, ANewAnswerReplacesTheChoice) {
    toggle("web-1");
    ASSERT_TRUE(f.pods().chosen());
    f.click_in(PODS_WINDOW, REFRESH);
    ASSERT_TRUE(f.wait_for_pods());
    f.frame();
    EXPECT_TRUE(ticked_pods(f.pods()).empty());
    EXPECT_FALSE(f.pods().chosen());  // nothing on screen is ticked, so nothing can be opened
}

TEST(PodList, WithoutANamespaceSelectionItSaysSo) {
    BrowseFixture f;
    f.gui.frames(3, f.draw);
    ASSERT_TRUE(f.ctx().kube_ctx);
    EXPECT_EQ(f.texts_in(PODS_WINDOW), Names{"No namespace selected"});
}

TEST(PodList, AFailedQueryIsShownUntilRefresh) {
    LogCapture log;
    BrowseFixture f;
    f.frame();
    f.select_namespaces("limited", {"shop", "secret"});
    ASSERT_TRUE(f.frames_until([&] { return f.pods().error_message().has_value(); }));
    EXPECT_EQ(f.texts_in(PODS_WINDOW), Names{"Failed to load pods"});
    EXPECT_EQ(log.count("[trelvik::pod_list_view]"), 1u);
    EXPECT_EQ(log.count("Failed to load pods: pods is forbidden"), 1u);

    // Other namespaces load, but the message stays until Refresh.
    f.select_namespaces("limited", {"shop"});
    ASSERT_TRUE(f.wait_for_pods());
    f.gui.frames(3, f.draw);
    EXPECT_EQ(f.texts_in(PODS_WINDOW), Names{"Failed to load pods"});
    f.click_in(PODS_WINDOW, REFRESH);
    ASSERT_TRUE(f.wait_for_pods());
    EXPECT_EQ(shown_pods(f.pods()), (Names{"cart-0", "web-1", "web-2"}));
    EXPECT_EQ(log.count("[trelvik::pod_list_view]"), 1u);
}

// While the list is shown, a rollout changes its namespace: a pod is deleted, two are added and
// one fails. The rows follow without a Refresh, the tick and the sort order stay.
TEST(PodList, RowsFollowTheClusterKeepingTicksAndOrder) {
    BrowseFixture f;
    f.frame();
    f.select_namespaces("admin", {"rollout"});
    ASSERT_TRUE(f.wait_for_pods());
    f.click("Pod##sort");  // descending by name
    f.frame();
    ASSERT_EQ(shown_pods(f.pods()), (Names{"api-7c4-old2", "api-7c4-old1"}));
    std::vector<ItemInfo> boxes;
    for (const auto& item : f.gui.items())
        if (item.label == "##pod") boxes.push_back(item);
    ASSERT_EQ(boxes.size(), 2u);
    f.gui.click(boxes[1].center(), f.draw);  // api-7c4-old1
    ASSERT_EQ(ticked_pods(f.pods()), Names{"api-7c4-old1"});

    const nlohmann::json change = {
        {"delete", {{{"name", "api-7c4-old2"}, {"namespace", "rollout"}}}},
        {"modify", {{{"name", "api-7c4-old1"}, {"namespace", "rollout"}, {"phase", "Failed"}}}},
        {"add",
         {{{"name", "api-9f1-new1"}, {"namespace", "rollout"}, {"phase", "Pending"},
           {"containers", {{{"name", "app"}, {"waiting", "ContainerCreating"}}}}},
          {{"name", "api-9f1-new2"}, {"namespace", "rollout"}, {"phase", "Running"},
           {"containers", {{{"name", "app"}}}}}}}};
    net::HttpRequest request;
    request.method = "POST";
    request.url = browse_cluster().url() + "/test/pods";
    request.tls.ca_pem = browse_cluster().read_pki("ca.crt");
    request.body = change.dump();
    const auto answer = f.ctx().kube_svc->kube_environment().http->perform(request);
    ASSERT_TRUE(answer && answer->status == 200);

    const Names expected = {"api-9f1-new2", "api-9f1-new1", "api-7c4-old1"};
    ASSERT_TRUE(f.frames_until([&] {
        const auto* rows = f.pods().rows();
        return shown_pods(f.pods()) == expected && rows &&
               std::any_of(rows->begin(), rows->end(),
                           [](const PodData& pod) { return pod.status.text == "Failed"; });
    })) << ::testing::PrintToString(shown_pods(f.pods()));
    EXPECT_EQ(ticked_pods(f.pods()), Names{"api-7c4-old1"});
    ASSERT_TRUE(f.pods().chosen());
    EXPECT_EQ(f.pods().chosen()->front().status.text, "Failed");
    const Names texts = f.texts_in(PODS_WINDOW);
    for (const char* text : {"ContainerCreating", "Running", "Failed"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
}

}  // namespace
}  // namespace trelvik::testing
