#include "sources/kube/kube_streams.hpp"

#include <memory>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_date.hpp"
#include "sources/kube/kube_request.hpp"

namespace trelvik::kube {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// An error body is kept up to this size; the transfer stops there.
constexpr size_t MAX_ERROR_BODY = 64 * 1024;

// What a log stream and a watch have in common: how the answer opens, fails or ends.
struct ApiStream {
    const char* what = "stream";  // named in the error of a stream that ends before its head
    std::function<void(std::expected<void, KubeError>)> on_open;
    // The body of an open stream.
    std::function<net::StreamControl(std::string_view chunk)> on_data;
    std::function<void(Status)> on_end;
    std::function<void(const net::HttpHeaders&)> on_head;  // every head, before on_open
    std::function<void(const KubeError&)> open_failed;  // before on_open hears the error
};

struct ApiStreamState {
    ApiStream stream;
    // 0 until a head has arrived, which is how on_end tells an error answer from a connection that
    // never got one.
    long status = 0;
    bool opened = false;
    std::string error_body;

    void fail_open(KubeError error) {
        // open_failed only borrows the error, so it has to run before the move into on_open.
        if (stream.open_failed) stream.open_failed(error);
        if (stream.on_open) stream.on_open(std::unexpected(std::move(error)));
    }
};

net::StreamHandlers api_stream_handlers(ApiStream stream) {
    auto state = std::make_shared<ApiStreamState>();
    state->stream = std::move(stream);
    net::StreamHandlers http;
    http.on_head = [state](long status, const net::HttpHeaders& headers) {
        state->status = status;
        state->opened = status == 200;
        if (state->stream.on_head) state->stream.on_head(headers);
        if (state->opened && state->stream.on_open) state->stream.on_open({});
    };
    http.on_data = [state](std::string_view chunk) {
        if (state->opened)
            return state->stream.on_data ? state->stream.on_data(chunk)
                                         : net::StreamControl::Continue;
        if (state->error_body.size() >= MAX_ERROR_BODY) {
            // The open fails with what was kept; an error answer that goes on is not read on.
            return net::StreamControl::Stop;
        }
        state->error_body.append(chunk);
        return net::StreamControl::Continue;
    };
    http.on_end = [state](Status outcome) {
        if (state->opened) {
            if (state->stream.on_end) state->stream.on_end(std::move(outcome));
            return;
        }
        if (state->status != 0)
            return state->fail_open(api_error(state->status, state->error_body));
        const std::string early_end =
            std::string("the ") + state->stream.what + " ended before the server answered";
        state->fail_open(plain_error(outcome ? Error(early_end) : outcome.error()));
    };
    return http;
}

// The server's clock from a Date header, for a handler that wants it.
std::function<void(const net::HttpHeaders&)> server_date_reader(
    std::function<void(DateTime)> on_server_date) {
    if (!on_server_date) return {};
    return [on_server_date = std::move(on_server_date)](const net::HttpHeaders& headers) {
        for (const auto& [name, value] : headers) {
            if (to_lower_ascii(name) != "date") continue;
            if (auto date = net::parse_http_date(value)) on_server_date(*date);
            return;
        }
    };
}

}  // namespace

std::string log_query(const LogParams& params) {
    std::vector<std::string> parts;
    if (params.container) parts.push_back("container=" + escape_url_part(*params.container));
    if (params.follow) parts.push_back("follow=true");
    if (params.previous) parts.push_back("previous=true");
    if (params.since_seconds)
        parts.push_back("sinceSeconds=" + std::to_string(*params.since_seconds));
    if (params.tail_lines) parts.push_back("tailLines=" + std::to_string(*params.tail_lines));
    if (params.timestamps) parts.push_back("timestamps=true");
    if (params.since_time) parts.push_back("sinceTime=" + escape_url_part(*params.since_time));
    std::string query;
    for (const auto& part : parts) query += (query.empty() ? "" : "&") + part;
    return query;
}

net::StreamHandlers log_stream_handlers(LogStreamHandlers handlers,
                                        std::function<void(const KubeError&)> open_failed) {
    return api_stream_handlers(ApiStream{
        .what = "stream",
        .on_open = std::move(handlers.on_open),
        .on_data = std::move(handlers.on_data),
        .on_end = std::move(handlers.on_end),
        .on_head = server_date_reader(std::move(handlers.on_server_date)),
        .open_failed = std::move(open_failed),
    });
}

net::StreamHandlers pod_watch_handlers(WatchHandlers handlers, size_t max_event) {
    // The start of an event whose line has not ended yet.
    auto pending = std::make_shared<std::string>();
    // Why the watch was stopped here; set on the network thread, as both callbacks run there.
    auto refused = std::make_shared<std::optional<Error>>();
    auto on_data = [pending, refused, max_event,
                    on_event = std::move(handlers.on_event)](std::string_view chunk) {
        // What was held has no line end: only the new piece is searched, so that a large
        // event costs its size once rather than once per piece.
        size_t from = pending->size();
        pending->append(chunk);
        size_t start = 0;
        for (size_t end; (end = pending->find('\n', from)) != std::string::npos;
             start = from = end + 1) {
            const std::string_view line = std::string_view(*pending).substr(start, end - start);
            if (trim(line).empty()) continue;
            auto event = decode_watch_event(line);
            if (!event) {
                // One bad event costs that event; the watch goes on with the next.
                SPDLOG_LOGGER_WARN(logger(), "Skipped a watch event: {}",
                                   event.error().to_string());
                continue;
            }
            if (on_event) on_event(std::move(*event));
        }
        pending->erase(0, start);
        if (pending->size() <= max_event) return net::StreamControl::Continue;
        *refused = Error("a watch event is larger than the limit of " + net::size_text(max_event));
        std::string().swap(*pending);
        return net::StreamControl::Stop;
    };
    auto on_end = [refused, on_end = std::move(handlers.on_end)](Status outcome) {
        if (*refused) outcome = std::unexpected(**refused);
        if (on_end) on_end(std::move(outcome));
    };
    return api_stream_handlers(ApiStream{
        .what = "watch",
        .on_open = std::move(handlers.on_open),
        .on_data = std::move(on_data),
        .on_end = std::move(on_end),
        .on_head = {},
        .open_failed = {},
    });
}

}  // namespace trelvik::kube
