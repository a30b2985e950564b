#pragma once
// The API's streamed answers: a container's log and a pod watch. Both go through one life:
// the head opens the stream (200) or, with any other status, makes its body the server's
// error; a stream that ends before its head failed to open; after a good open, the end is
// reported once. The handlers built here run on the network thread and never block.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"
#include "net/http_client.hpp"
#include "sources/kube/kube_objects.hpp"

namespace trelvik::kube {

// Query parameters of a log request. Unset values, and flags that are false, are not sent.
struct LogParams {
    std::optional<std::string> container;
    bool follow = false;
    bool previous = false;
    std::optional<int64_t> since_seconds;
    std::optional<int64_t> tail_lines;
    bool timestamps = false;
    std::optional<std::string> since_time;  // RFC 3339; instead of since_seconds
};

// The query string for the parameters, in a fixed order ("container=...&follow=true...").
std::string log_query(const LogParams& params);

struct LogStreamHandlers {
    // Once: success when the server accepted the request (HTTP 200), else why the stream could
    // not be opened (the API's error answer, or a connection failure). Nothing follows an error.
    std::function<void(std::expected<void, KubeError>)> on_open;
    // Pieces of log text as they arrive; Pause holds the stream until Transfer::resume().
    std::function<net::StreamControl(std::string_view chunk)> on_data;
    // Once, after a successful open: success when the server ended the stream, else the read
    // failure (cut connection, read timeout).
    std::function<void(Status)> on_end;
    // Before on_open, when the answer carries a Date header: the server's clock then.
    std::function<void(DateTime server_date)> on_server_date;
};

struct WatchHandlers {
    // Once: success when the server accepted the watch, else why not.
    std::function<void(std::expected<void, KubeError>)> on_open;
    // Each event as it arrives.
    std::function<void(PodWatchEvent)> on_event;
    // Once, after a successful open: success when the server ended the watch (they end after
    // a while), else the read failure.
    std::function<void(Status)> on_end;
};

// The HTTP handlers of a log stream. `open_failed` hears a failed open before `on_open` does.
net::StreamHandlers log_stream_handlers(LogStreamHandlers handlers,
                                        std::function<void(const KubeError&)> open_failed);

// The HTTP handlers of a pod watch: one JSON event per line, each decoded once its line ends.
// An event that grows past `max_event` bytes without its line ending stops the watch, which
// then ends with an error naming the limit.
net::StreamHandlers pod_watch_handlers(WatchHandlers handlers,
                                       size_t max_event = net::MAX_RESPONSE_BODY);

}  // namespace trelvik::kube
