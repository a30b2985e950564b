// The API server's JSON read as objects: an item of the wrong shape is left out of its list (and
// is an error as a single answer or a watch event) while the others load, and a document nested
// too deep is a clear error before it is parsed.
#include <gtest/gtest.h>

#include "base/json_depth.hpp"
#include "sources/kube/kube_objects.hpp"
#include "support/log_capture.hpp"

namespace trelvik::kube {
namespace {

// Wraps a body as a successful answer with status 200, so the decoders run without a server and an
// error can only come from the body.
Result<net::HttpResponse> ok(std::string body) {
    net::HttpResponse response;
    response.status = 200;
    response.body = std::move(body);
    return response;
}

// Reserves the full size first, since the nesting test builds strings of a million characters and
// more.
std::string repeated(std::string_view unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// A well-formed pod with an owner and two containers, of which only app has a status.
const char* const WEB_1 = R"({"metadata":{"name":"web-1","namespace":"shop","ownerReferences":[
    {"apiVersion":"apps/v1","kind":"ReplicaSet","name":"web-5d9","uid":"u-1","controller":true}]},
    "spec":{"containers":[{"name":"app"},{"name":"istio-proxy"}]},
    "status":{"phase":"Running","containerStatuses":[
      {"name":"app","restartCount":2,"state":{"running":{"startedAt":"2026-12-01T10:00:00Z"}}}]}})";
// A well-formed pod without an owner or container statuses. It follows the malformed item in the
// list, so its presence shows that decoding went on past the fault.
const char* const WEB_2 = R"({"metadata":{"name":"web-2","namespace":"shop"},
    "spec":{"containers":[{"name":"app"}]},"status":{"phase":"Pending"}})";

// Items of the wrong shape, each with the reason given for it.
const struct {
    // Spliced as text into a list and into a watch event, so each must be valid JSON that is wrong
    // only in shape. In the row with 4294967296 (2 to the power 32), a plain cut to 32 bits would
    // give 0 and hide the fault.
    const char* item;
    // Starts with a dot when a field is wrong and with a space when the item itself is, so the
    // same text can also follow "object" in the watch event test.
    const char* reason;  // after "items[1]"
} WRONG_SHAPES[] = {
    {"5", " is not an object"},
    {"[]", " is not an object"},
    {"null", " is not an object"},
    {R"({"metadata":{"ownerReferences":[5]}})", ".metadata.ownerReferences[0] is not an object"},
    {R"({"metadata":{"name":"web-3","ownerReferences":[{"kind":"ReplicaSet","controller":true},
       "x"]}})",
     ".metadata.ownerReferences[1] is not an object"},
    {R"({"metadata":{"ownerReferences":{"kind":"ReplicaSet"}}})",
     ".metadata.ownerReferences is not an array"},
    {R"({"metadata":{"ownerReferences":[{"kind":"ReplicaSet","controller":"true"}]}})",
     ".metadata.ownerReferences[0].controller is not a boolean"},
    {R"({"metadata":"web-3"})", ".metadata is not an object"},
    {R"({"metadata":{"name":["web-3"]}})", ".metadata.name is not a string"},
    {R"({"metadata":{"name":"web-3","creationTimestamp":1733047200}})",
     ".metadata.creationTimestamp is not a string"},
    {R"({"spec":{"containers":"app"}})", ".spec.containers is not an array"},
    {R"({"spec":{"initContainers":[{"name":"init"},null]}})",
     ".spec.initContainers[1] is not an object"},
    {R"({"spec":{"containers":[{"name":{"first":"app"}}]}})",
     ".spec.containers[0].name is not a string"},
    {R"({"status":{"phase":true}})", ".status.phase is not a string"},
    {R"({"status":{"containerStatuses":[{"name":"app","restartCount":"3"}]}})",
     ".status.containerStatuses[0].restartCount is not an integer of 32 bits"},
    {R"({"status":{"containerStatuses":[{"name":"app","restartCount":4294967296}]}})",
     ".status.containerStatuses[0].restartCount is not an integer of 32 bits"},
    {R"({"status":{"containerStatuses":[
       {"name":"app","state":{"waiting":["CrashLoopBackOff"]}}]}})",
     ".status.containerStatuses[0].state.waiting is not an object"},
    {R"({"status":{"initContainerStatuses":[{"state":{"terminated":{"exitCode":1.5}}}]}})",
     ".status.initContainerStatuses[0].state.terminated.exitCode is not an integer of 32 bits"},
};

// Puts each malformed item between two good pods and expects the page to succeed with both of
// them, in order. The skip is reported twice: in the page's own fields and in the log.
TEST(KubeObjects, AMalformedPodIsLeftOutOfItsListWithOneWarning) {
    for (const auto& c : WRONG_SHAPES) {
        SCOPED_TRACE(c.item);
        // Made anew for each row, because some reasons repeat: the first three rows give the same
        // warning, and a capture shared by them would hold it more than once.
        testing::LogCapture log;
        const std::string body =
            std::string(R"({"metadata":{"resourceVersion":"41"},"items":[)") + WEB_1 + "," +
            c.item + "," + WEB_2 + "]}";
        const auto page = decode_pods_page(ok(body));
        ASSERT_TRUE(page) << page.error().error.to_string();
        // Fatal, because the lines below index into items. It ends the whole test, so the rows
        // after a failing one are not tried.
        ASSERT_EQ(page->items.size(), 2u);
        EXPECT_EQ(page->items[0].name, "web-1");
        EXPECT_EQ(page->items[1].name, "web-2");
        EXPECT_EQ(page->resource_version, "41");
        EXPECT_EQ(page->skipped, 1u);
        // The index is the position in the server's list, counted from 0 with the malformed item
        // included, not the position among the pods that were kept.
        EXPECT_EQ(page->first_skipped, std::string("items[1]") + c.reason);
        EXPECT_EQ(log.count("Left out 1 of the 3 pods in the API server's list as malformed: "
                            "items[1]" + std::string(c.reason)),
                  1u);
    }
}

// Uses the same rows where there is no list to leave the item out of, so the decoders must return
// an error instead of skipping.
TEST(KubeObjects, AMalformedPodIsAnErrorAsAnAnswerAndAsAWatchEvent) {
    for (const auto& c : WRONG_SHAPES) {
        SCOPED_TRACE(c.item);
        const auto event = decode_watch_event(std::string(R"({"type":"ADDED","object":)") +
                                              c.item + "}");
        ASSERT_FALSE(event);
        // The path starts at the event's "object" field: the row with a string as metadata gives
        // "object.metadata is not an object".
        EXPECT_EQ(event.error().to_string(),
                  std::string("the watch event is malformed: object") + c.reason);
        const auto pod = decode_pod_answer(ok(c.item));
        ASSERT_FALSE(pod);
        // Only the shared part of the wording is checked. A bare pod has no "items[1]" or "object"
        // in front, so a reason that starts with a dot would not match as it stands.
        EXPECT_NE(pod.error().error.to_string().find(" is not "), std::string::npos)
            << pod.error().error.to_string();
    }
    // The counterpart to the loop: a good pod in the same kind of wrapper decodes, so the errors
    // above come from the items and not from the event around them.
    const auto web_1 = decode_watch_event(std::string(R"({"type":"MODIFIED","object":)") + WEB_1 +
                                          "}");
    ASSERT_TRUE(web_1) << web_1.error().to_string();
    EXPECT_EQ(web_1->pod.name, "web-1");
    ASSERT_TRUE(web_1->pod.owner);
    EXPECT_EQ(web_1->pod.owner->name, "web-5d9");
    // Containers are taken from the spec, in its order, so istio-proxy is listed although it has
    // no status.
    EXPECT_EQ(web_1->pod.containers, (std::vector<std::string>{"app", "istio-proxy"}));
    ASSERT_TRUE(web_1->pod.container_status("app"));
    EXPECT_EQ(web_1->pod.container_status("app")->restart_count, 2);
}

// Null is how the API writes an unset field: it reads as absent, never as a fault.
TEST(KubeObjects, NullFieldsReadAsAbsent) {
    // This holds for fields only. A null that stands as an entry of an array is malformed, as the
    // rows "null" and initContainers[1] in WRONG_SHAPES show.
    const auto pod = decode_pod_answer(ok(R"({"metadata":{"name":"web-1","creationTimestamp":null,
        "ownerReferences":null,"deletionTimestamp":null},"spec":{"containers":[{"name":"app"}],
        "initContainers":null},"status":{"phase":null,"containerStatuses":null}})"));
    ASSERT_TRUE(pod) << pod.error().error.to_string();
    EXPECT_EQ(pod->name, "web-1");
    EXPECT_FALSE(pod->created_at);
    EXPECT_FALSE(pod->owner);
    EXPECT_FALSE(pod->phase);
    EXPECT_EQ(pod->containers, std::vector<std::string>{"app"});
}

// Of the five items, the second has a number as its name, the third has no name and the fourth is
// a bare string, so two names remain and three are skipped.
TEST(KubeObjects, ListsOfOtherKindsLeaveOutTheirMalformedItems) {
    const auto namespaces = decode_namespaces_page(ok(
        R"({"items":[{"metadata":{"name":"shop"}},{"metadata":{"name":5}},{},"kube-system",
                     {"metadata":{"name":"payments"}}]})"));
    ASSERT_TRUE(namespaces) << namespaces.error().error.to_string();
    EXPECT_EQ(namespaces->items, (std::vector<std::string>{"shop", "payments"}));
    EXPECT_EQ(namespaces->skipped, 3u);
    // Only the first fault is described; the other two show up in the count alone.
    EXPECT_EQ(namespaces->first_skipped, "items[1].metadata.name is not a string");

    // A ReplicaSet is a single answer, so one bad owner reference fails it as a whole, and the
    // path starts at metadata with no index in front.
    const auto replica_set = decode_replica_set_answer(
        ok(R"({"metadata":{"name":"web-5d9","ownerReferences":[7]}})"));
    ASSERT_FALSE(replica_set);
    EXPECT_EQ(replica_set.error().error.to_string(),
              "the API server's ReplicaSet is malformed: metadata.ownerReferences[0] is not an "
              "object");
}

// A list whose own fields are wrong cannot be paged on: the whole answer is an error.
TEST(KubeObjects, AListOfTheWrongShapeIsAnError) {
    // The continue token leads to the next page, so ignoring a malformed one would pass off a
    // partial list as complete. The last body is cut off and does not parse; it gives the same
    // message as valid JSON that is not an object.
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {R"({"items":{"metadata":{}}})",
         "the API server's list is malformed: items is not an array"},
        {R"({"items":[],"metadata":{"continue":7}})",
         "the API server's list is malformed: metadata.continue is not a string"},
        {R"([{"metadata":{"name":"shop"}}])", "the API server's answer is not a JSON object"},
        {R"({"items":[)", "the API server's answer is not a JSON object"},
    };
    for (const auto& c : cases) {
        const auto page = decode_pods_page(ok(c.body));
        ASSERT_FALSE(page) << c.body;
        EXPECT_EQ(page.error().error.to_string(), c.message);
    }
}

// Nesting is bounded before the parse: deep documents are refused in time proportional to the
// bound, whatever their size; a document at the bound, and brackets inside strings, load.
TEST(KubeObjects, DeeplyNestedAnswersAreRefusedBeforeTheyAreParsed) {
    // Built from the constant, so the expected text follows a change of the bound.
    const std::string too_deep = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    // Closed documents: an unclosed one fails its parse anyway.
    const std::string million = repeated("[", 1'000'000) + repeated("]", 1'000'000);
    // In the last row the outer object, the items array and the item take three levels, and
    // MAX_JSON_DEPTH - 2 brackets bring the total to MAX_JSON_DEPTH + 1. The excess sits in "x", a
    // field that plays no part in the pod, so depth counts for the whole document.
    const struct {
        const char* what;
        std::string body;
    } deep[] = {
        {"a million brackets", million},
        {"a list of them", R"({"items":)" + million + "}"},
        {"closed objects", repeated(R"({"a":)", 100'000) + "1" + repeated("}", 100'000)},
        {"one past the bound", R"({"items":[{"metadata":{"name":"web-1"},"x":)" +
                                   repeated("[", MAX_JSON_DEPTH - 2) +
                                   repeated("]", MAX_JSON_DEPTH - 2) + "}]}"},
    };
    for (const auto& c : deep) {
        SCOPED_TRACE(c.what);
        const auto pods = decode_pods_page(ok(c.body));
        ASSERT_FALSE(pods);
        EXPECT_EQ(pods.error().error.to_string(), "the API server's answer is " + too_deep);
        // The same body goes through each way in, since a decoder that parsed without the depth
        // check would be exposed to the deep nesting on its own.
        const auto namespaces = decode_namespaces_page(ok(c.body));
        ASSERT_FALSE(namespaces);
        const auto event = decode_watch_event(c.body);
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().to_string(), "the watch event is " + too_deep);
        // An error answer that deep is told by its status, not read as a Status object.
        EXPECT_TRUE(api_error(500, c.body).error.to_string().starts_with(
            "the API server answered with HTTP status 500: "));
    }
    // One bracket fewer than in the refused row: 3 + (MAX_JSON_DEPTH - 3) is exactly the bound.
    // The second item is only four levels deep, but its name holds 200,004 brackets, which would
    // exceed the bound if those inside strings were counted.
    const auto at_bound = decode_pods_page(
        ok(R"({"items":[{"metadata":{"name":"web-1"},"x":)" + repeated("[", MAX_JSON_DEPTH - 3) +
           repeated("]", MAX_JSON_DEPTH - 3) + R"(},{"metadata":{"name":"[[[[)" +
           repeated("[{", 100'000) + R"("}}]})"));
    ASSERT_TRUE(at_bound) << at_bound.error().error.to_string();
    ASSERT_EQ(at_bound->items.size(), 2u);
    EXPECT_EQ(at_bound->items[0].name, "web-1");
    // The four leading brackets plus 100,000 pairs of two characters, so the name arrived whole.
    EXPECT_EQ(at_bound->items[1].name.size(), 4 + 200'000u);
}

}  // namespace
}  // namespace trelvik::kube
