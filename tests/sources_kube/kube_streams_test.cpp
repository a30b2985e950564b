// Log streams and watches driven through their HTTP handlers without a server: how they open,
// fail to open and end, and what each hands over once open.
#include <gtest/gtest.h>

#include "sources/kube/kube_streams.hpp"
#include "support/log_capture.hpp"

namespace trelvik::kube {
namespace {

// Plays scripted HTTP answers into the handlers that the log stream and the pod watch build, and
// compares what the caller's callbacks heard. log_stream and pod_watch wire recording callbacks to
// a Heard, play feeds in the head, the chunks and the end, and the test then compares the recorded
// calls as one list, so their order counts as much as their content. The callbacks keep a
// reference to the Heard, which must therefore outlive the handlers. The Date header here is the
// source of the 1994 date the log stream tests expect.
const net::HttpHeaders HEADERS{{"Content-Type", "text/plain"},
                               {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};

// What the caller's handlers heard, in order.
struct Heard {
    std::vector<std::string> calls;
    std::optional<KubeError> open_error;

    // Keeps the error next to the call list, so that its status, reason and message can be checked
    // one by one while the list shows only that opening failed.
    void open(std::expected<void, KubeError> result) {
        calls.push_back(result ? "open" : "open failed");
        if (!result) open_error = result.error();
    }
    // A clean end is recorded as "end", a failed one with its text, for example "end: read
    // timeout".
    void end(const Status& outcome) {
        calls.push_back(outcome ? "end" : "end: " + outcome.error().to_string());
    }
};

// The second argument of log_stream_handlers is a callback for refused requests. It writes to the
// same list as the others, which makes its place before "open failed" testable.
net::StreamHandlers log_stream(Heard& heard) {
    LogStreamHandlers handlers;
    handlers.on_open = [&heard](auto result) { heard.open(std::move(result)); };
    handlers.on_data = [&heard](std::string_view chunk) {
        heard.calls.push_back("text: " + std::string(chunk));
        return net::StreamControl::Continue;
    };
    handlers.on_end = [&heard](Status outcome) { heard.end(outcome); };
    handlers.on_server_date = [&heard](DateTime date) {
        // The 0 leaves out fractions of a second, as in 1994-11-06T08:49:37Z.
        heard.calls.push_back("date: " + to_rfc3339(date, 0));
    };
    return log_stream_handlers(std::move(handlers), [&heard](const KubeError& error) {
        heard.calls.push_back("rejected " + std::to_string(error.http_status));
    });
}

// A watch gets neither a date callback nor one for refusals, so its lists hold no such entries.
net::StreamHandlers pod_watch(Heard& heard) {
    WatchHandlers handlers;
    handlers.on_open = [&heard](auto result) { heard.open(std::move(result)); };
    handlers.on_event = [&heard](PodWatchEvent event) {
        // The pod name and the error message are joined without a separator, because in these
        // tests an event has just one of them: "ADDED web-1" or "ERROR too old".
        heard.calls.push_back(event.type + " " + event.pod.name + event.error_message);
    };
    handlers.on_end = [&heard](Status outcome) { heard.end(outcome); };
    return pod_watch_handlers(std::move(handlers));
}

// An answer as the HTTP engine reports it; status 0: no head came.
struct Answer {
    long status = 0;
    std::vector<std::string> chunks;
    Status end;
};

// Follows the order of a real answer: at most one head, then the chunks, then exactly one end.
// Status 0 leaves out the head, as when the connection fails first.
void play(net::StreamHandlers http, const Answer& answer) {
    if (answer.status != 0) http.on_head(answer.status, HEADERS);
    for (const auto& chunk : answer.chunks) http.on_data(chunk);
    http.on_end(answer.end);
}

TEST(KubeStreamsTest, StreamsAndWatchesThatDoNotOpenSayWhy) {
    struct Case {
        const char* name;
        Answer answer;
        long http_status;
        std::string reason;
        std::string message;  // "%s": "stream" or "watch"
    };
    const std::string status_body =
        R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"Forbidden",)"
        R"("message":"pods \"web-1\" is forbidden: User \"viewer\" cannot get resource",)"
        R"("code":403})";
    // The cases step through the sources of the message: the Status object's message, then its
    // reason, then the HTTP status with the body's text, then the transport error. In the 502 case
    // the tab and the newline each come out as a space. The 403 body is cut inside its JSON, so it
    // can be parsed only once all of it has arrived.
    const std::vector<Case> cases = {
        {"Status body in pieces",
         {403, {status_body.substr(0, 40), status_body.substr(40)}, {}},
         403,
         "Forbidden",
         "pods \"web-1\" is forbidden: User \"viewer\" cannot get resource"},
        {"Status without a message", {404, {R"({"kind":"Status","reason":"NotFound"})"}, {}},
         404, "NotFound", "NotFound"},
        {"not a Status", {502, {"<html>Bad\tGateway\n</html>"}, {}}, 502, "",
         "the API server answered with HTTP status 502: <html>Bad Gateway </html>"},
        {"no body", {500, {}, {}}, 500, "", "the API server answered with HTTP status 500"},
        {"cut before the head", {0, {}, std::unexpected(Error("Connection refused"))}, 0, "",
         "Connection refused"},
        {"ended before the head", {0, {}, {}}, 0, "", "the %s ended before the server answered"},
    };
    for (const auto& c : cases) {
        for (const std::string kind : {"stream", "watch"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind);
            Heard heard;
            play(kind == "stream" ? log_stream(heard) : pod_watch(heard), c.answer);
            ASSERT_TRUE(heard.open_error);
            EXPECT_EQ(heard.open_error->http_status, c.http_status);
            EXPECT_EQ(heard.open_error->reason, c.reason);
            std::string message = c.message;
            // Puts the kind in place of the two characters "%s", giving for instance "the watch
            // ended before the server answered".
            if (const auto at = message.find("%s"); at != std::string::npos)
                message.replace(at, 2, kind);
            EXPECT_EQ(heard.open_error->error.to_string(), message);
            // Nothing follows a failed open. A log stream reads the server's clock from any
            // head, and lets the client hear the failure first, so that it forgets a rejected
            // credential.
            std::vector<std::string> expected{"open failed"};
            // Both insertions go to the front, so the later one ends up first. For the 403 case a
            // stream expects the date, "rejected 403", "open failed"; without a head it expects
            // "rejected 0", "open failed". No "end" is expected, although play reports one to the
            // handlers.
            if (kind == "stream")
                expected.insert(expected.begin(), "rejected " + std::to_string(c.http_status));
            if (kind == "stream" && c.answer.status != 0)
                expected.insert(expected.begin(), "date: 1994-11-06T08:49:37Z");
            EXPECT_EQ(heard.calls, expected);
        }
    }
}

// Chunks are passed on as they are, not regrouped into lines: the cut inside "level" stays a cut
// between two calls. An error after the head goes to the end callback, since the open has already
// been reported as a success.
TEST(KubeStreamsTest, AnOpenLogStreamHandsOverItsTextAsItComes) {
    Heard heard;
    play(log_stream(heard),
         {200,
          {"2024-05-01T10:00:00.000000001Z GET /cart 200 12ms\n2024-05-01T10:00:00.2Z {\"le",
           "vel\":\"warn\",\"msg\":\"Größe überschritten\"}\n"},
          std::unexpected(Error("read timeout"))});
    EXPECT_EQ(heard.calls,
              (std::vector<std::string>{
                  "date: 1994-11-06T08:49:37Z", "open",
                  "text: 2024-05-01T10:00:00.000000001Z GET /cart 200 12ms\n"
                  "2024-05-01T10:00:00.2Z {\"le",
                  "text: vel\":\"warn\",\"msg\":\"Größe überschritten\"}\n",
                  "end: read timeout"}));
}

// Events are cut at newlines, not at chunks. ADDED is spread over two chunks, and ERROR is
// complete only when the third chunk starts with its newline. The line that is not JSON is
// dropped, the unfinished DELETED line is never reported, and neither turns the end into a
// failure.
TEST(KubeStreamsTest, AWatchReportsEachEventOnceItsLineHasEnded) {
    Heard heard;
    const std::string added =
        R"({"type":"ADDED","object":{"metadata":{"name":"web-1","resourceVersion":"7"}}})";
    const std::string gone =
        R"({"type":"ERROR","object":{"kind":"Status","code":410,"message":"too old"}})";
    play(pod_watch(heard), {200,
                            {added.substr(0, 30), added.substr(30) + "\nnot json\n" + gone,
                             "\n{\"type\":\"DELETED\""},
                            {}});
    EXPECT_EQ(heard.calls,
              (std::vector<std::string>{"open", "ADDED web-1", "ERROR too old", "end"}));
}

// An event the watch cannot use (a malformed pod, nesting too deep) is skipped with a warning;
// the events after it still come.
TEST(KubeStreamsTest, AWatchSkipsABadEventAndGoesOn) {
    testing::LogCapture log;
    Heard heard;
    const std::string malformed =
        R"({"type":"ADDED","object":{"metadata":{"name":"web-3","ownerReferences":[5]}}})";
    // The brackets balance, so only the depth is wrong with this event. A parser that recursed
    // once per level could run out of stack on a million of them.
    const std::string deep = R"({"type":"ADDED","object":{"metadata":{"x":)" +
                             std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}}";
    // The empty line after the malformed event yields neither an event nor a warning. The deep
    // event is split between two chunks, so it has to be put together before it can be judged.
    play(pod_watch(heard),
         {200,
          {malformed + "\n\n" + deep.substr(0, 1'500'000), deep.substr(1'500'000) + "\n",
           R"({"type":"ADDED","object":{"metadata":{"name":"web-4"}}})" "\n"},
          {}});
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"open", "ADDED web-4", "end"}));
    EXPECT_EQ(log.count("Skipped a watch event: the watch event is malformed: "
                        "object.metadata.ownerReferences[0] is not an object"),
              1u);
    // The text stops before the limit itself, so the test does not depend on its value.
    EXPECT_EQ(log.count("Skipped a watch event: the watch event is nested deeper than"), 1u);
    // Two warnings in all, one for each bad event, which also shows that the empty line was not
    // counted as one.
    EXPECT_EQ(log.count("Skipped a watch event"), 2u);
}

}  // namespace
}  // namespace trelvik::kube
