// The message bus: delivery order, one message per poll, late subscribers, ids, dropped
// subscribers and the debug form of the messages.
#include "app/app_view.hpp"

#include <gtest/gtest.h>

#include "support/drain.hpp"
#include "support/log_capture.hpp"

namespace trelvik {
namespace {

using testing::drain;
using testing::LogCapture;

// The null second argument stands where BrowseFixture passes its KubeSvc, so these tests run the
// bus without a cluster service.
AppCtx make_ctx() { return AppCtx(std::make_shared<AppConfig>(AppConfig::defaults()), nullptr); }

// 1714557600 is 2024-05-01T10:00:00Z, the time the debug form test expects. The two pods differ in
// each field, so that test sees a filled and an empty container list, both values of selected and
// two states.
LoadPodsData two_pods() {
    PodData web{"web-1", "shop", {"init", "app"}, DateTime{1714557600, 0}, true,
                PodState::Running};
    PodData job{"job-2", "batch", {}, std::nullopt, false, PodState::Terminated};
    // 500'000'000 nanoseconds are half a second, printed as 10:00:00.500Z, while the whole second
    // of web-1 prints without a fraction.
    job.created_at = DateTime{1714557600, 500'000'000};
    return LoadPodsData{{web, job}, 3600, "kind-dev", false};
}

// Variants without a payload print as their bare name. In a string payload the quote, backslash,
// newline and tab get short escapes, and the control byte 0x01 becomes a braced hexadecimal
// escape.
TEST(AppMsg, DebugFormNamesTheVariantAndQuotesStringPayloads) {
    const struct {
        AppMsg message;
        const char* expected;
    } cases[] = {
        {AppMsg::KubeContextSelected{"kind-dev"}, R"(KubeContextSelected("kind-dev"))"},
        {AppMsg::NamespacesSelected{}, "NamespacesSelected"},
        {AppMsg::LoadSelectedPods{},
         "LoadSelectedPods(LoadPodsData { pods: [], since_seconds: 0, kube_context: \"\", "
         "load_previous_logs: false })"},
        {AppMsg::LoadSelectedPods{two_pods()},
         "LoadSelectedPods(LoadPodsData { pods: [PodData { name: \"web-1\", namespace: \"shop\", "
         "containers: [\"init\", \"app\"], created_at: Some(2024-05-01T10:00:00Z), "
         "selected: true, state: Running }, PodData { name: \"job-2\", namespace: \"batch\", "
         "containers: [], created_at: Some(2024-05-01T10:00:00.500Z), selected: false, "
         "state: Terminated }], since_seconds: 3600, kube_context: \"kind-dev\", "
         "load_previous_logs: false })"},
        {AppMsg::Quit{}, "Quit"},
        {AppMsg::Open{}, "Open"},
        {AppMsg::OpenFile{"/var/log/app.log", {}, {}}, R"(OpenFile("/var/log/app.log"))"},
        {AppMsg::OpenFile{"a \"b\"\\c\nd\te\x01", {}, {}}, R"(OpenFile("a \"b\"\\c\nd\te\u{1}"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message.debug_form(), c.expected);
    // The tags follow the order in which the table above first names the variants, counted from
    // zero: Open is the fifth, so 4, and OpenFile comes next with 5.
    EXPECT_EQ(AppMsg(AppMsg::Open{}).tag(), 4u);
    EXPECT_EQ(AppMsg(AppMsg::OpenFile{}).tag(), 5u);
}

TEST(AppMsg, EverySubscriberGetsItsOwnCopyOfThePayload) {
    AppCtx ctx = make_ctx();
    Subscription a = ctx.subscribe_updates();
    Subscription b = ctx.subscribe_updates();
    ctx.publish(AppMsg::LoadSelectedPods{two_pods()});
    auto first = a.poll();
    auto second = b.poll();
    ASSERT_TRUE(first && second);
    auto* data = std::get_if<AppMsg::LoadSelectedPods>(&first->value);
    // Emptying the first copy must leave both pods in the second. A payload shared between the
    // queues would show none there.
    data->data.pods.clear();
    EXPECT_EQ(second->get<AppMsg::LoadSelectedPods>()->data.pods.size(), 2u);
}

TEST(AppCtx, PublishWithoutSubscribersDoesNothingAndLogsNothing) {
    // The capture starts before the context exists, so a line logged while the context is built
    // would fail the test too.
    LogCapture log;
    AppCtx ctx = make_ctx();
    ctx.publish(AppMsg::Quit{});
    EXPECT_TRUE(log.lines().empty());
}

TEST(AppCtx, EachSubscriberGetsEveryLaterMessageInOrderOnePerPoll) {
    AppCtx ctx = make_ctx();
    Subscription early = ctx.subscribe_updates();
    ctx.publish(AppMsg::OpenFile{"/a", {}, {}});
    Subscription late = ctx.subscribe_updates();
    ctx.publish(AppMsg::Open{});
    ctx.publish(AppMsg::Quit{});

    // One message per poll: the second waits for the next frame's poll.
    ASSERT_EQ(early.poll()->debug_form(), "OpenFile(\"/a\")");
    EXPECT_EQ(drain(early), (std::vector<std::string>{"Open", "Quit"}));
    EXPECT_EQ(drain(late), (std::vector<std::string>{"Open", "Quit"}));  // not the earlier one
    // Polling a drained queue returns an empty result instead of waiting for a message.
    EXPECT_FALSE(early.poll());
}

TEST(AppCtx, SubscriberIdsStartAtOneAndAreNeverReused) {
    AppCtx ctx = make_ctx();
    Subscription first = ctx.subscribe_updates();
    EXPECT_EQ(first.id(), 1u);
    const uint64_t view_number = ctx.next_id();  // a log view's number shares the counter
    EXPECT_EQ(view_number, 2u);
    ctx.unsubscribe(first.id());
    ctx.unsubscribe(first.id());  // unknown ids are ignored
    ctx.unsubscribe(12345);
    // Subscriptions and next_id draw on one counter: 1 went to first and 2 to the view number, so
    // this one gets 3 although id 1 has been given up.
    Subscription second = ctx.subscribe_updates();
    EXPECT_EQ(second.id(), 3u);
    EXPECT_EQ(ctx.subscriber_count(), 1u);

    ctx.publish(AppMsg::Open{});
    EXPECT_FALSE(first.poll());  // unsubscribed: receives nothing
    EXPECT_TRUE(second.poll());
}

TEST(AppCtx, DroppedSubscriberIsRemovedAtTheNextPublishWithTwoLogLines) {
    AppCtx ctx = make_ctx();
    Subscription app = ctx.subscribe_updates();
    { Subscription closed_view = ctx.subscribe_updates(); }  // closed without unsubscribing
    // Capturing starts after the view was dropped, so the two lines counted below come from the
    // publish and not from the drop.
    LogCapture log;

    ctx.publish(AppMsg::Quit{});
    EXPECT_TRUE(app.poll()->is<AppMsg::Quit>());
    EXPECT_EQ(ctx.subscriber_count(), 1u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The prefix and the message are matched separately, which leaves open what stands between
    // them after the file name, so moving the log call does not fail the test.
    EXPECT_NE(lines[0].find("] DEBUG [trelvik::app_view] src/app/app_view.cpp:"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(": Failed to publish msg 'Quit': sending on a closed channel"),
              std::string::npos);
    EXPECT_NE(lines[1].find("] INFO [trelvik::app_view] "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(": Removed inactive subscribers: 1"), std::string::npos);

    // The dead subscriber was removed by the first publish, so this one adds no line and the total
    // stays at two.
    ctx.publish(AppMsg::Open{});
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(Subscription, MovedSubscriptionKeepsItsQueue) {
    AppCtx ctx = make_ctx();
    Subscription original = ctx.subscribe_updates();
    // The registration moves along with the queue: the message published afterwards arrives at
    // moved, and the context still counts one subscriber, not two.
    Subscription moved = std::move(original);
    ctx.publish(AppMsg::Open{});
    EXPECT_TRUE(moved.poll());
    EXPECT_FALSE(original.poll());  // NOLINT: a moved-from subscription is empty
    EXPECT_EQ(ctx.subscriber_count(), 1u);
}

}  // namespace
}  // namespace trelvik
