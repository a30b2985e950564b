#pragma once
// The program's HTTP(S) engine: one libcurl multi handle driven by one network thread, shared
// by every request and every streamed response, so the thread count never grows with the
// number of open log streams. The thread waits on the sockets libcurl names (epoll) and hands
// libcurl only the ready ones, so its cost follows the traffic, not the number of streams.
//
// Thread rule: HttpClient and Transfer may be used from any thread. Every callback runs on
// the network thread; callbacks must return quickly and must never block or wait for another
// thread, because they hold up every other transfer (and a Transfer's cancel() waits for them).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace trelvik::net {

// The network thread's name, as /proc shows it.
inline constexpr const char* NETWORK_THREAD_NAME = "trelvik-net";

// The largest response body a request takes in by default.
inline constexpr size_t MAX_RESPONSE_BODY = size_t(256) << 20;

// A size for messages, in its largest whole unit: "256 MiB", "64 KiB", "1000 bytes".
std::string size_text(size_t bytes);

// Certificates and keys are PEM text held in memory.
struct TlsSettings {
    std::string ca_pem;           // trusted roots; empty means the system's
    std::string client_cert_pem;  // empty: no client certificate
    std::string client_key_pem;   // secret
    bool insecure = false;        // skip verifying the server's certificate and name
    std::string server_name;      // name to verify and send as SNI instead of the URL's host
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    TlsSettings tls;
    // "http://[user:password@]host:port", or empty for a direct connection. The process's
    // proxy environment variables are never consulted here: the caller decides.
    std::string proxy;
    // Limit for establishing the connection (TCP, proxy tunnel, TLS); none means libcurl's own.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Fails the transfer when no byte arrives for this long once connected; none means no
    // limit. Time spent paused by the receiver does not count.
    std::optional<std::chrono::milliseconds> read_timeout;
    // Fails the transfer when it has not completed this long after it started, however
    // steadily data arrives (a trickle defeats the read timeout); none means no limit. Meant
    // for requests whose answer is read whole, not for streams that stay open.
    std::optional<std::chrono::milliseconds> deadline;
    // The caller waits for the end of this stream (a query's answer) rather than following a
    // stream that stays open: its data is handed over at once, never held back to be gathered
    // with that of other streams. Requests read whole and streams with a deadline are so anyway.
    bool awaited = false;
    // A response body larger than this fails the request; the transfer stops there, so no
    // more than this is ever held. A streamed body is handed over as it arrives, unlimited.
    size_t max_body = MAX_RESPONSE_BODY;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // names as the server sent them
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// What a stream's data callback wants next. Stop ends the transfer: on_end hears that the
// receiver stopped it.
enum class StreamControl { Continue, Pause, Stop };

struct StreamHandlers {
    // The status line and headers of the final response; once, before any on_data.
    std::function<void(long status, const HttpHeaders& headers)> on_head;
    // A piece of the body, in order. Returning Pause stops receiving after this piece until
    // Transfer::resume(); the piece itself has been consumed either way (also with Stop).
    std::function<StreamControl(std::string_view chunk)> on_data;
    // Once at the end: success when the server completed the response, else why the transfer
    // stopped (connection failure, cut-off body, read timeout, Stop). Not called after cancel().
    std::function<void(Status)> on_end;
};

class HttpClient;
struct TransferState;

// A running request or stream. Destroying it cancels the transfer unless it was detached.
class Transfer {
public:
    Transfer() = default;
    ~Transfer();
    Transfer(Transfer&& other) noexcept;
    Transfer& operator=(Transfer&& other) noexcept;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Stops the transfer. When it returns, no callback of the transfer is running (unless
    // called from that callback itself) and none will run again. Safe to call repeatedly.
    void cancel();
    // Lets a paused stream receive again.
    void resume();
    // Gives up the handle: the transfer runs to its end on its own.
    void detach();
    bool active() const;

private:
    friend class HttpClient;
    explicit Transfer(std::shared_ptr<TransferState> state) : state_(std::move(state)) {}
    std::shared_ptr<TransferState> state_;
};

class HttpClient {
public:
    // Starts the network thread. Fails when libcurl cannot be set up.
    static Result<std::shared_ptr<HttpClient>> create();
    // Stops the network thread; transfers still running end with an error.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends a request and hands the whole response to `done` (an error for transport
    // failures; any HTTP status is a response).
    Transfer send(HttpRequest request, std::function<void(Result<HttpResponse>)> done);
    // Sends a request and hands the response body over piece by piece as it arrives.
    Transfer stream(HttpRequest request, StreamHandlers handlers);
    // The same for a request that is not ready yet, because a credential is still being
    // obtained: `prepare` is called at once with a function that takes the finished request
    // (or why it could not be built), from any thread, once. The transfer starts then, unless
    // it was cancelled meanwhile; a failure is reported through `done` (or `on_end`).
    using RequestReady = std::function<void(Result<HttpRequest>)>;
    Transfer send_prepared(std::function<void(RequestReady)> prepare,
                           std::function<void(Result<HttpResponse>)> done);
    Transfer stream_prepared(std::function<void(RequestReady)> prepare, StreamHandlers handlers);
    // Sends a request and waits for the whole response. Never call it on the network thread.
    Result<HttpResponse> perform(HttpRequest request);
    // Reports an error through `done` on the network thread, as a transfer that failed at once
    // would: for requests that could not even be built.
    Transfer fail_request(Error error, std::function<void(Result<HttpResponse>)> done);

    bool on_network_thread() const;

    // How many transfers are running (for tests and diagnostics).
    size_t active_transfers() const;

    struct Engine;

private:
    explicit HttpClient(std::shared_ptr<Engine> engine);
    Transfer start_prepared(std::shared_ptr<TransferState> state,
                            const std::function<void(RequestReady)>& prepare);
    std::shared_ptr<Engine> engine_;
    std::thread thread_;
};

}  // namespace trelvik::net
