#include "net/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "net/tls_options.hpp"

namespace trelvik::net {

using Clock = std::chrono::steady_clock;

// One transfer's data. Fields below the marker are touched by the network thread only.
// What the transfers received in the network thread's current wake-up.
struct WakeTally {
    size_t bytes = 0;
    bool awaited = false;  // some of it belongs to a request whose caller waits for its end
};

struct TransferState {
    std::weak_ptr<HttpClient::Engine> engine;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};

    bool streaming = false;
    StreamHandlers handlers;
    std::function<void(Result<HttpResponse>)> done;
    std::optional<Error> setup_error;  // the request could not be built; fail it at once

    // --- network thread only ---
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to = nullptr;
    std::optional<std::chrono::milliseconds> read_timeout;
    size_t max_body = MAX_RESPONSE_BODY;
    // Why this side ended the transfer from a callback; reported instead of libcurl's error.
    std::optional<std::string> stop_reason;
    HttpResponse response;
    bool head_delivered = false;
    bool pause_pending = false;
    bool paused = false;
    bool connected = false;
    bool added = false;  // handed to libcurl (a prepared request may be cancelled before)
    // A request whose caller waits for its end (a whole answer, or a stream with a deadline)
    // rather than a stream that stays open.
    bool awaited = false;
    struct WakeTally* wake = nullptr;  // the engine's count of what this wake-up received
    Clock::time_point last_activity = Clock::now();
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~TransferState() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        curl_slist_free_all(connect_to);
    }
};

namespace {

struct Command {
    enum Kind { Add, Cancel, Resume } kind;
    std::shared_ptr<TransferState> state;
    std::shared_ptr<std::promise<void>> ack;  // set once the command has been carried out
};

// Marks a socket's data as "registered with epoll"; the low bits hold its epoll events.
constexpr uintptr_t REGISTERED_SOCKET = uintptr_t(1) << 31;

// How the network thread gathers trickling streams (see Engine::gather).
constexpr auto NET_GATHER_PERIOD = std::chrono::milliseconds(20);
constexpr size_t NET_GATHER_MAX_BYTES = 256 * 1024;
constexpr size_t NET_GATHER_MIN_TRANSFERS = 8;

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

void deliver_head(TransferState& s) {
    if (s.head_delivered) return;
    s.head_delivered = true;
    curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &s.response.status);
    if (s.handlers.on_head) s.handlers.on_head(s.response.status, s.response.headers);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<TransferState*>(user);
    const size_t length = size * count;
    if (s.cancelled) return 0;  // anything but `length` aborts the transfer
    s.last_activity = Clock::now();
    if (s.wake != nullptr) {
        s.wake->bytes += length;
        s.wake->awaited = s.wake->awaited || s.awaited;
    }
    if (!s.streaming) {
        if (length > s.max_body - s.response.body.size()) {
            s.stop_reason = "the response is larger than the limit of " + size_text(s.max_body);
            return 0;
        }
        s.response.body.append(data, length);
        return length;
    }
    if (s.pause_pending) {
        // libcurl keeps this piece and hands it over again after curl_easy_pause(CONT).
        s.pause_pending = false;
        s.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    deliver_head(s);
    if (s.cancelled) return 0;
    const StreamControl next =
        s.handlers.on_data ? s.handlers.on_data({data, length}) : StreamControl::Continue;
    if (next == StreamControl::Stop) {
        s.stop_reason = "the receiver stopped the transfer";
        return 0;
    }
    if (next == StreamControl::Pause) s.pause_pending = true;
    return s.cancelled ? 0 : length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& s = *static_cast<TransferState*>(user);
    const size_t length = size * count;
    s.last_activity = Clock::now();
    const std::string_view line = trim({data, length});
    if (line.starts_with("HTTP/")) {
        s.response.headers.clear();  // a new response (after 1xx or a redirect) starts
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        s.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
    return length;
}

// Called once the connection (tunnel and TLS included) is up, just before the request goes
// out: the read timeout counts from here.
int on_connected(void* user, char*, char*, int, int) {
    auto& s = *static_cast<TransferState*>(user);
    s.connected = true;
    s.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

Status configure(TransferState& s, const HttpRequest& request) {
    CURL* easy = s.easy;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos)
            return make_error("invalid request header \"" + (has_line_break(name) ? "" : name) +
                              "\"");
        s.header_list = curl_slist_append(s.header_list, (name + ": " + value).c_str());
    }
    std::string url = request.url;
    if (!request.tls.server_name.empty()) {
        auto rewritten =
            apply_server_name(request.url, request.tls.server_name, s.connect_to, s.header_list);
        if (!rewritten) return std::unexpected(rewritten.error());
        url = std::move(*rewritten);
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, s.connect_to);
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, s.error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.header_list);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (!request.body.empty() || request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (auto ok = apply_tls(easy, request.tls); !ok) return ok;

    // An empty proxy string and an empty no-proxy list keep libcurl away from the proxy
    // environment variables: which proxy applies has already been decided.
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!request.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (to_lower_ascii(url).starts_with("https:"))
            curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    if (request.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         long(std::max<int64_t>(1, request.connect_timeout->count())));
    s.read_timeout = request.read_timeout;
    s.awaited = request.awaited || request.deadline.has_value();
    if (request.deadline)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         long(std::max<int64_t>(1, request.deadline->count())));
    s.max_body = request.max_body;

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &s);
    return {};
}

Error transfer_error(const TransferState& s, CURLcode code) {
    if (s.stop_reason) return Error(*s.stop_reason);
    // libcurl's message may quote the server (a proxy's answer, a name).
    if (s.error_buffer[0] != '\0') return Error(outside_text(s.error_buffer));
    return Error(curl_easy_strerror(code));
}

}  // namespace

std::string size_text(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    const std::string wanted = to_lower_ascii(name);
    for (const auto& [key, value] : headers)
        if (to_lower_ascii(key) == wanted) return value;
    return std::nullopt;
}

// The network thread's world: the multi handle, its sockets in an epoll set, the transfers and
// the command queue. libcurl is driven through its socket interface: it names the sockets it
// waits on and the one timer it needs, and each wake-up handles only the sockets that are
// ready, so the cost follows the active streams rather than the open ones.
struct HttpClient::Engine {
    CURLM* multi = nullptr;
    int epoll_fd = -1;
    int wake_fd = -1;  // an eventfd: commands are waiting, or the loop must stop
    std::thread::id thread_id;

    std::mutex mutex;  // guards commands, stopping, stopped
    std::vector<Command> commands;
    bool stopping = false;
    bool stopped = false;

    // Network thread only: every running transfer, and those with a read timeout apart, so
    // that the timeout checks after each wake-up do not walk every open log stream.
    std::map<CURL*, std::shared_ptr<TransferState>> transfers;
    std::map<CURL*, std::shared_ptr<TransferState>> timed;
    std::optional<Clock::time_point> curl_deadline;  // libcurl's timer; none: not set
    WakeTally tally;  // what the transfers received in the current wake-up
    std::atomic<size_t> active{0};

    ~Engine() {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (epoll_fd >= 0) close(epoll_fd);
        if (wake_fd >= 0) close(wake_fd);
    }

    Status open();
    bool on_network_thread() const { return std::this_thread::get_id() == thread_id; }

    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_fd, &one, sizeof one);
    }

    // Queues a command; false when the loop has already ended.
    bool post(Command command) {
        {
            std::lock_guard lock(mutex);
            if (stopped) return false;
            commands.push_back(std::move(command));
        }
        wake();
        return true;
    }

    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* user);

    void run();
    bool run_commands();
    void socket_ready(int fd, uint32_t events);
    void timer_due();
    void read_messages();
    void handle(Command& command);
    void add(const std::shared_ptr<TransferState>& state);
    void finish(const std::shared_ptr<TransferState>& state, Status outcome);
    void check_read_timeouts();
    void gather(Clock::time_point woken);
    int next_wait_ms();
    void shut_down();
};

Status HttpClient::Engine::open() {
    multi = curl_multi_init();
    if (multi == nullptr) return make_error("libcurl could not create a multi handle");
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd < 0 || wake_fd < 0)
        return make_error(std::string("the network thread cannot wait for sockets: ") +
                          std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_fd;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0)
        return make_error(std::string("the network thread cannot wait for sockets: ") +
                          std::strerror(errno));
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return {};
}

// libcurl tells which events of a socket it now waits for (or that it is done with it).
int HttpClient::Engine::on_socket(CURL*, curl_socket_t socket, int what, void* user,
                                  void* socket_data) {
    auto& engine = *static_cast<Engine*>(user);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(engine.epoll_fd, EPOLL_CTL_DEL, socket, nullptr);
        curl_multi_assign(engine.multi, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.data.fd = socket;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    // libcurl keeps the events a socket is registered for as the socket's data (a tagged
    // number, never dereferenced): an unchanged wish costs no system call, and a registered
    // socket is changed with MOD. A socket number reused after a close that epoll already
    // forgot is added again either way.
    const auto registered = reinterpret_cast<uintptr_t>(socket_data);
    const uintptr_t wanted = REGISTERED_SOCKET | event.events;
    if (registered == wanted) return 0;
    const int first = registered == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(engine.epoll_fd, first, socket, &event) != 0) {
        const int second = first == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(engine.epoll_fd, second, socket, &event) != 0) return -1;
    }
    curl_multi_assign(engine.multi, socket, reinterpret_cast<void*>(wanted));
    return 0;
}

// libcurl asks to be called back after `timeout_ms` (-1: the timer is no longer needed).
// It is only noted here: socket_action must not be called from inside this callback.
int HttpClient::Engine::on_timer(CURLM*, long timeout_ms, void* user) {
    auto& engine = *static_cast<Engine*>(user);
    if (timeout_ms < 0)
        engine.curl_deadline.reset();
    else
        engine.curl_deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return 0;
}

void HttpClient::Engine::run() {
    std::array<epoll_event, 256> events{};
    while (run_commands()) {
        const int count = epoll_wait(epoll_fd, events.data(), int(events.size()), next_wait_ms());
        const auto woken = Clock::now();
        tally = {};
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == wake_fd) {
                uint64_t ignored = 0;
                [[maybe_unused]] const auto read_bytes = read(wake_fd, &ignored, sizeof ignored);
                continue;
            }
            socket_ready(events[i].data.fd, events[i].events);
        }
        timer_due();
        read_messages();
        check_read_timeouts();
        gather(woken);
    }
    shut_down();
}

// Carries out the queued commands; false once the client is stopping.
bool HttpClient::Engine::run_commands() {
    std::vector<Command> batch;
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        batch.swap(commands);
    }
    for (auto& command : batch) handle(command);
    // Adding a transfer or resuming one sets libcurl's timer to "now"; run it at once.
    timer_due();
    read_messages();
    return true;
}

void HttpClient::Engine::socket_ready(int fd, uint32_t events) {
    int flags = 0;
    // A hang-up may still have bytes to read; reading finds the end of the stream.
    if ((events & (EPOLLIN | EPOLLHUP)) != 0) flags |= CURL_CSELECT_IN;
    if ((events & EPOLLOUT) != 0) flags |= CURL_CSELECT_OUT;
    if ((events & EPOLLERR) != 0) flags |= CURL_CSELECT_ERR;
    int running = 0;
    curl_multi_socket_action(multi, fd, flags, &running);
}

void HttpClient::Engine::timer_due() {
    if (!curl_deadline || Clock::now() < *curl_deadline) return;
    curl_deadline.reset();
    int running = 0;
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
}

void HttpClient::Engine::read_messages() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = transfers.find(message->easy_handle);
        if (it == transfers.end()) continue;
        const auto state = it->second;
        const CURLcode code = message->data.result;
        finish(state, code == CURLE_OK ? Status{}
                                       : Status(std::unexpected(transfer_error(*state, code))));
    }
}

void HttpClient::Engine::handle(Command& command) {
    const auto& state = command.state;
    switch (command.kind) {
        case Command::Add:
            if (state->cancelled) {
                state->finished = true;
            } else if (state->setup_error) {
                active++;
                finish(state, std::unexpected(*state->setup_error));
            } else {
                add(state);
            }
            break;
        case Command::Cancel:
            if (!state->added) {
                state->finished = true;  // a prepared request cancelled before it was ready
            } else if (!state->finished) {
                curl_multi_remove_handle(multi, state->easy);
                transfers.erase(state->easy);
                timed.erase(state->easy);
                state->finished = true;
                active--;
            }
            break;
        case Command::Resume:
            if (state->finished) break;
            state->pause_pending = false;
            if (state->paused) {
                state->paused = false;
                state->last_activity = Clock::now();
                // May hand the held-back piece to on_data right here.
                curl_easy_pause(state->easy, CURLPAUSE_CONT);
            }
            break;
    }
    if (command.ack) command.ack->set_value();
}

void HttpClient::Engine::add(const std::shared_ptr<TransferState>& state) {
    active++;
    state->added = true;
    state->wake = &tally;
    state->awaited = state->awaited || !state->streaming;
    state->last_activity = Clock::now();
    if (curl_multi_add_handle(multi, state->easy) != CURLM_OK) {
        finish(state, make_error("could not start the transfer"));
        return;
    }
    transfers.emplace(state->easy, state);
    if (state->read_timeout) timed.emplace(state->easy, state);
}

void HttpClient::Engine::finish(const std::shared_ptr<TransferState>& state, Status outcome) {
    if (state->finished) return;
    if (state->easy != nullptr && transfers.erase(state->easy) > 0) {
        timed.erase(state->easy);
        curl_multi_remove_handle(multi, state->easy);
    }
    state->finished = true;
    // Counted until its completion has been handed over: who sees no active transfer knows
    // that this thread no longer touches the receiving side (a runtime about to be destroyed).
    struct Uncount {
        std::atomic<size_t>& count;
        ~Uncount() { count--; }
    } uncount{active};
    if (state->cancelled) return;
    if (!state->streaming) {
        auto done = std::move(state->done);
        if (!done) return;
        if (!outcome) return done(std::unexpected(outcome.error()));
        curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &state->response.status);
        return done(std::move(state->response));
    }
    if (outcome) deliver_head(*state);
    auto on_end = std::move(state->handlers.on_end);
    state->handlers = {};
    if (on_end && !state->cancelled) on_end(std::move(outcome));
}

void HttpClient::Engine::check_read_timeouts() {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<TransferState>> expired;
    for (const auto& [easy, state] : timed) {
        if (!state->connected || state->paused) continue;
        if (now - state->last_activity >= *state->read_timeout) expired.push_back(state);
    }
    for (const auto& state : expired)
        finish(state, make_error("Operation timed out: no data received for " +
                                 std::to_string(state->read_timeout->count()) + " ms"));
}

// Streams that trickle are read together: after a wake-up that brought a little data, the
// thread lets the rest of NET_GATHER_PERIOD pass before it looks again, so hundreds of quiet
// follow streams cost one wake-up per period (for this thread, the readers and the processor)
// rather than one per write of each. A wake-up that brought NET_GATHER_MAX_BYTES or more goes
// straight on, so a large history is read at full speed; commands wait at most one period.
// Nothing is gathered while few transfers are open (their wake-ups are few anyway) or when the
// wake-up brought part of an answer someone waits for, so a query's end reaches its caller at
// once rather than a period later.
void HttpClient::Engine::gather(Clock::time_point woken) {
    if (tally.bytes == 0 || tally.bytes >= NET_GATHER_MAX_BYTES || tally.awaited) return;
    if (transfers.size() < NET_GATHER_MIN_TRANSFERS) return;
    std::this_thread::sleep_until(woken + NET_GATHER_PERIOD);
}

int HttpClient::Engine::next_wait_ms() {
    const auto now = Clock::now();
    auto until = [&](Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        return std::max<int64_t>(0, left);
    };
    // An upper bound, so that a lost timer can never stall the transfers for long.
    int64_t wait = 1000;
    if (curl_deadline) wait = std::min(wait, until(*curl_deadline));
    for (const auto& [easy, state] : timed) {
        if (!state->connected || state->paused) continue;
        wait = std::min(wait, until(state->last_activity + *state->read_timeout) + 1);
    }
    return int(wait);
}

void HttpClient::Engine::shut_down() {
    std::vector<Command> leftover;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        leftover.swap(commands);
    }
    std::vector<std::shared_ptr<TransferState>> running;
    for (const auto& [easy, state] : transfers) running.push_back(state);
    for (const auto& state : running) finish(state, make_error("the HTTP client has stopped"));
    for (auto& command : leftover) {
        if (command.kind == Command::Add && !command.state->finished) {
            active++;
            finish(command.state, make_error("the HTTP client has stopped"));
        }
        if (command.ack) command.ack->set_value();
    }
}

// ---- Transfer ----

Transfer::~Transfer() { cancel(); }

Transfer::Transfer(Transfer&& other) noexcept : state_(std::move(other.state_)) {}

Transfer& Transfer::operator=(Transfer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Transfer::cancel() {
    if (!state_) return;
    const auto state = std::move(state_);
    if (state->finished) return;
    state->cancelled = true;
    const auto engine = state->engine.lock();
    if (!engine) return;
    if (engine->on_network_thread()) {
        // Inside a callback: the loop removes the transfer once the callback has returned.
        engine->post({Command::Cancel, state, nullptr});
        return;
    }
    auto ack = std::make_shared<std::promise<void>>();
    auto acked = ack->get_future();
    if (engine->post({Command::Cancel, state, std::move(ack)})) acked.wait();
}

void Transfer::resume() {
    if (!state_ || state_->finished) return;
    if (const auto engine = state_->engine.lock()) engine->post({Command::Resume, state_, nullptr});
}

void Transfer::detach() { state_.reset(); }

bool Transfer::active() const { return state_ && !state_->finished; }

// ---- HttpClient ----

Result<std::shared_ptr<HttpClient>> HttpClient::create() {
    static std::once_flag global_init;
    static CURLcode init_code = CURLE_OK;
    std::call_once(global_init, [] { init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_code != CURLE_OK)
        return make_error(std::string("libcurl could not be initialised: ") +
                          curl_easy_strerror(init_code));
    auto engine = std::make_shared<Engine>();
    if (auto opened = engine->open(); !opened) return std::unexpected(opened.error());
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread thread([engine = engine_, &started] {
        engine->thread_id = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), NETWORK_THREAD_NAME);
        started.set_value();
        engine->run();
    });
    ready.wait();
    thread_ = std::move(thread);
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(engine_->mutex);
        engine_->stopping = true;
    }
    engine_->wake();
    // The last owner may let go inside a callback; the loop then ends on its own.
    if (engine_->on_network_thread())
        thread_.detach();
    else
        thread_.join();
}

namespace {

// Builds the libcurl side of a transfer; a failure is kept to be reported by the network thread.
void set_up(TransferState& state, const HttpRequest& request) {
    state.easy = curl_easy_init();
    if (state.easy == nullptr) {
        state.setup_error = Error("libcurl could not create a transfer");
        return;
    }
    if (auto ok = configure(state, request); !ok) state.setup_error = ok.error();
}

std::shared_ptr<TransferState> new_state(const std::shared_ptr<HttpClient::Engine>& engine,
                                         const HttpRequest& request) {
    auto state = std::make_shared<TransferState>();
    state->engine = engine;
    set_up(*state, request);
    return state;
}

// Reports a failure of a transfer that no network thread will run any more.
void fail_stopped(TransferState& state) {
    state.finished = true;
    const Error error("the HTTP client has stopped");
    if (state.streaming) {
        if (auto on_end = std::move(state.handlers.on_end)) on_end(std::unexpected(error));
    } else if (auto done = std::move(state.done)) {
        done(std::unexpected(error));
    }
}

}  // namespace

Transfer HttpClient::send(HttpRequest request, std::function<void(Result<HttpResponse>)> done) {
    auto state = new_state(engine_, request);
    state->done = std::move(done);
    engine_->post({Command::Add, state, nullptr});
    return Transfer(std::move(state));
}

Transfer HttpClient::stream(HttpRequest request, StreamHandlers handlers) {
    auto state = new_state(engine_, request);
    state->streaming = true;
    state->handlers = std::move(handlers);
    engine_->post({Command::Add, state, nullptr});
    return Transfer(std::move(state));
}

Transfer HttpClient::start_prepared(std::shared_ptr<TransferState> state,
                                    const std::function<void(RequestReady)>& prepare) {
    state->engine = engine_;
    // The request is built on the thread that hands it over; until it is handed to the
    // network thread, only `cancelled` and `finished` are shared.
    prepare([weak = std::weak_ptr<Engine>(engine_), state](Result<HttpRequest> request) {
        if (state->cancelled) return;
        if (request)
            set_up(*state, *request);
        else
            state->setup_error = std::move(request.error());
        const auto engine = weak.lock();
        if (!engine || !engine->post({Command::Add, state, nullptr})) fail_stopped(*state);
    });
    return Transfer(std::move(state));
}

Transfer HttpClient::send_prepared(std::function<void(RequestReady)> prepare,
                                   std::function<void(Result<HttpResponse>)> done) {
    auto state = std::make_shared<TransferState>();
    state->done = std::move(done);
    return start_prepared(std::move(state), prepare);
}

Transfer HttpClient::stream_prepared(std::function<void(RequestReady)> prepare,
                                     StreamHandlers handlers) {
    auto state = std::make_shared<TransferState>();
    state->streaming = true;
    state->handlers = std::move(handlers);
    return start_prepared(std::move(state), prepare);
}

Result<HttpResponse> HttpClient::perform(HttpRequest request) {
    if (engine_->on_network_thread())
        return make_error("a blocking request cannot be made on the network thread");
    auto promise = std::make_shared<std::promise<Result<HttpResponse>>>();
    auto future = promise->get_future();
    auto transfer = send(std::move(request), [promise](Result<HttpResponse> result) {
        promise->set_value(std::move(result));
    });
    return future.get();
}

Transfer HttpClient::fail_request(Error error, std::function<void(Result<HttpResponse>)> done) {
    auto state = std::make_shared<TransferState>();
    state->engine = engine_;
    state->setup_error = std::move(error);
    state->done = std::move(done);
    engine_->post({Command::Add, state, nullptr});
    return Transfer(std::move(state));
}

bool HttpClient::on_network_thread() const { return engine_->on_network_thread(); }

size_t HttpClient::active_transfers() const { return engine_->active.load(); }

}  // namespace trelvik::net
