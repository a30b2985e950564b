/*
 * Turns the API server's HTTP answers and watch lines into pods, ReplicaSets, namespace names and
 * errors. An answer first passes json_answer, which separates failed requests and HTTP error
 * statuses from a JSON object, and then decode_answer or decode_list. The decoders run on past
 * wrong input and return a value anyway, so the code that owns the Reader must look at fault()
 * before it trusts the result. A malformed single object or watch event is an error, while a
 * malformed list item is left out and counted, so that one bad pod does not hide the others.
 */
#include "sources/kube/kube_objects.hpp"

#include <cctype>
#include <climits>
#include <nlohmann/json.hpp>

#include "base/json_depth.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace trelvik::kube {
namespace {

using json = nlohmann::json;

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// Where a value sits in an object, as a chain of keys and indexes on the stack; spelled out
// ("metadata.ownerReferences[0]") only when something there is wrong.
struct Path {
    // Not owned: the parent must outlive this Path. Temporaries chained within one call are fine,
    // since they last until the full expression ends, but a stored Path needs a parent that is
    // itself a live variable.
    const Path* parent = nullptr;
    const char* key = nullptr;  // a member's name, or none for an array item
    size_t index = 0;

    Path member(const char* name) const { return Path{this, name, 0}; }
    Path item(size_t i) const { return Path{this, nullptr, i}; }

    // Builds the text from the root down by recursion. The root gives an empty string, so the
    // first key gets no leading dot: member("items"), item(2), member("name") gives "items", then
    // "items[2]", then "items[2].name".
    std::string text() const {
        std::string out = parent ? parent->text() : std::string();
        if (key == nullptr && parent == nullptr) return out;  // the root
        if (key == nullptr) return out + "[" + std::to_string(index) + "]";
        return out.empty() ? key : out + "." + key;
    }
};

// Reads the fields of one object from the server. Every reader checks the type of what it
// finds: a missing or null field reads as absent, a field of another type is a fault. The
// first fault is kept; the object it was found in is malformed.
class Reader {
public:
    // Null is folded into absent here, so the typed readers below need no null check of their own.
    // The pointer refers into the given object and is valid only as long as that object lives
    // unchanged.
    const json* find(const json& object, const char* key) const {
        const auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }

    // An absent field and one of the wrong type both return an empty string; only fault() tells
    // them apart.
    std::string text(const json& object, const char* key, const Path& where) {
        const json* value = find(object, key);
        if (value == nullptr) return {};
        if (value->is_string()) return value->get<std::string>();
        wrong(where.member(key), "a string");
        return {};
    }
    // An integer that fits an int; 0 when absent.
    int integer(const json& object, const char* key, const Path& where) {
        const json* value = find(object, key);
        if (value == nullptr) return 0;
        // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
        // each kind is range-checked in its own type before the cast. 137 passes here; 2147483648
        // is above INT_MAX and falls through to the fault.
        if (value->is_number_unsigned() && value->get<uint64_t>() <= uint64_t(INT_MAX))
            return int(value->get<uint64_t>());
        // The library also counts unsigned values as integers, so they are excluded here: a huge
        // unsigned value read as int64_t could wrap to a small number and pass the range check. A
        // value written as 1.0 is a float and matches neither branch.
        if (value->is_number_integer() && !value->is_number_unsigned() &&
            value->get<int64_t>() >= INT_MIN && value->get<int64_t>() <= INT_MAX)
            return int(value->get<int64_t>());
        wrong(where.member(key), "an integer of 32 bits");
        return 0;
    }
    bool boolean(const json& object, const char* key, const Path& where) {
        const json* value = find(object, key);
        if (value == nullptr) return false;
        if (value->is_boolean()) return value->get<bool>();
        wrong(where.member(key), "a boolean");
        return false;
    }
    // A null result means either absent or of another type; callers skip the part in both cases,
    // and the recorded fault marks the second.
    const json* object(const json& parent, const char* key, const Path& where) {
        const json* value = find(parent, key);
        if (value == nullptr || value->is_object()) return value;
        wrong(where.member(key), "an object");
        return nullptr;
    }
    const json* array(const json& parent, const char* key, const Path& where) {
        const json* value = find(parent, key);
        if (value == nullptr || value->is_array()) return value;
        wrong(where.member(key), "an array");
        return nullptr;
    }
    // Whether an array item (or a whole answer) is an object; a fault otherwise.
    bool is_object(const json& value, const Path& where) {
        // Unlike object(), this takes a value that is already known to be present, so null is a
        // fault here: a null array item is malformed, not absent.
        if (value.is_object()) return true;
        wrong(where, "an object");
        return false;
    }

    // Later faults are dropped before their path is built, so the message names the place met
    // first in reading order. The root has an empty path, for which "it" serves as the subject, as
    // in "it is not an object".
    void wrong(const Path& where, const char* expected) {
        if (fault_) return;
        const std::string path = where.text();
        fault_ = (path.empty() ? std::string("it") : path) + " is not " + expected;
    }
    const std::optional<std::string>& fault() const { return fault_; }

private:
    std::optional<std::string> fault_;
};

// Names come back in the order of the array. An item that is not an object is skipped, but its
// fault stays in the Reader; an item without a name adds an empty string.
std::vector<std::string> container_names(Reader& read, const json& spec, const char* key,
                                         const Path& where) {
    std::vector<std::string> names;
    const json* list = read.array(spec, key, where);
    if (list == nullptr) return names;
    const Path at = where.member(key);
    for (size_t i = 0; i < list->size(); ++i) {
        const json& container = (*list)[i];
        if (!read.is_object(container, at.item(i))) continue;
        names.push_back(read.text(container, "name", at.item(i)));
    }
    return names;
}

// Serves both the current state and lastState, which share this shape. A missing exitCode reads as
// 0, the same value as a reported success.
KubeTermination decode_termination(Reader& read, const json& terminated, const Path& at) {
    KubeTermination end;
    end.exit_code = read.integer(terminated, "exitCode", at);
    end.signal = read.integer(terminated, "signal", at);
    end.reason = read.text(terminated, "reason", at);
    // An empty or missing time is not handed to the parser, so finished_at keeps its default.
    if (const auto finished = read.text(terminated, "finishedAt", at); !finished.empty())
        end.finished_at = parse_rfc3339(finished);
    return end;
}

// The Ready condition of a pod's status; none when the pod reports no such condition.
std::optional<bool> ready_condition(Reader& read, const json& status, const Path& where) {
    const json* conditions = read.array(status, "conditions", where);
    if (conditions == nullptr) return std::nullopt;
    const Path at = where.member("conditions");
    for (size_t i = 0; i < conditions->size(); ++i) {
        const json& condition = (*conditions)[i];
        if (!read.is_object(condition, at.item(i))) continue;
        // The first condition of type Ready decides, and entries after it are not checked. Any
        // status other than "True" gives false, so "Unknown" counts as not ready, while a pod with
        // no such condition gives none.
        if (read.text(condition, "type", at.item(i)) == "Ready")
            return read.text(condition, "status", at.item(i)) == "True";
    }
    return std::nullopt;
}

// The init flag comes from the caller, because the entry is read the same way whichever list it
// stands in.
KubeContainerStatus decode_container_status(Reader& read, const json& object, bool init,
                                            const Path& where) {
    using State = KubeContainerStatus::State;
    KubeContainerStatus status;
    status.name = read.text(object, "name", where);
    status.restart_count = read.integer(object, "restartCount", where);
    status.init = init;
    status.ready = read.boolean(object, "ready", where);
    // The previous run's end is read before the current state, because a missing state returns
    // early below and would otherwise lose it.
    if (const json* last = read.object(object, "lastState", where))
        if (const json* terminated = read.object(*last, "terminated", where.member("lastState")))
            status.last_termination = decode_termination(
                read, *terminated, where.member("lastState").member("terminated"));
    const json* state = read.object(object, "state", where);
    if (state == nullptr) return status;
    const Path at = where.member("state");
    // All three are read before one is chosen, so a member of the wrong type is a fault even when
    // another one decides the state. If several are present, waiting goes before running and
    // running before terminated; with none, the state keeps its default.
    const json* waiting = read.object(*state, "waiting", at);
    const json* running = read.object(*state, "running", at);
    const json* terminated = read.object(*state, "terminated", at);
    if (waiting) {
        status.state = State::Waiting;
        status.reason = read.text(*waiting, "reason", at.member("waiting"));
    } else if (running) {
        status.state = State::Running;
    } else if (terminated) {
        status.state = State::Terminated;
        status.reason = read.text(*terminated, "reason", at.member("terminated"));
        status.exit_code = read.integer(*terminated, "exitCode", at.member("terminated"));
        status.terminated = decode_termination(read, *terminated, at.member("terminated"));
    }
    return status;
}

// Appends to out instead of replacing it, so that init and ordinary containers can be gathered
// into one vector by two calls.
void decode_container_statuses(Reader& read, const json& status, const char* key, bool init,
                               const Path& where, std::vector<KubeContainerStatus>& out) {
    const json* list = read.array(status, key, where);
    if (list == nullptr) return;
    const Path at = where.member(key);
    for (size_t i = 0; i < list->size(); ++i) {
        const json& item = (*list)[i];
        if (read.is_object(item, at.item(i)))
            out.push_back(decode_container_status(read, item, init, at.item(i)));
    }
}

std::optional<KubeOwner> controller_of(Reader& read, const json& metadata, const Path& where) {
    const json* references = read.array(metadata, "ownerReferences", where);
    if (references == nullptr) return std::nullopt;
    const Path at = where.member("ownerReferences");
    std::optional<KubeOwner> controller;
    // Every entry is checked, also those after the controller's: a malformed entry is a
    // malformed object wherever it stands.
    for (size_t i = 0; i < references->size(); ++i) {
        const json& reference = (*references)[i];
        if (!read.is_object(reference, at.item(i))) continue;
        KubeOwner owner{read.text(reference, "kind", at.item(i)),
                        read.text(reference, "name", at.item(i)),
                        read.text(reference, "uid", at.item(i))};
        // The flag is read before controller is tested, so its type is checked on later entries
        // too. When two entries claim to be the controller, the first one is kept.
        if (read.boolean(reference, "controller", at.item(i)) && !controller)
            controller = std::move(owner);
    }
    return controller;
}

// Each of the three sections may be absent, and its fields then keep their defaults. Faults are
// left in the Reader for the caller, so the returned pod must not be used before fault() is
// checked.
KubePod decode_pod(Reader& read, const json& object, const Path& where) {
    KubePod pod;
    if (const json* metadata = read.object(object, "metadata", where)) {
        const Path at = where.member("metadata");
        pod.name = read.text(*metadata, "name", at);
        if (pod.name.empty()) pod.name = read.text(*metadata, "generateName", at);
        pod.pod_namespace = read.text(*metadata, "namespace", at);
        if (const auto created = read.text(*metadata, "creationTimestamp", at); !created.empty())
            pod.created_at = parse_rfc3339(created);
        pod.owner = controller_of(read, *metadata, at);
        // Only the presence of the timestamp counts; its text is not parsed.
        pod.deleting = !read.text(*metadata, "deletionTimestamp", at).empty();
    }
    if (const json* spec = read.object(object, "spec", where)) {
        const Path at = where.member("spec");
        // Lets a caller tell a pod that came without a spec from one whose spec lists no
        // containers.
        pod.has_spec = true;
        pod.init_containers = container_names(read, *spec, "initContainers", at);
        pod.containers = container_names(read, *spec, "containers", at);
        pod.restart_policy = read.text(*spec, "restartPolicy", at);
    }
    if (const json* status = read.object(object, "status", where)) {
        const Path at = where.member("status");
        // An empty phase is stored as no phase, which finished() treats as not finished.
        if (const auto phase = read.text(*status, "phase", at); !phase.empty()) pod.phase = phase;
        pod.status_reason = read.text(*status, "reason", at);
        pod.ready = ready_condition(read, *status, at);
        // Init containers go in first, so container_status(), which takes the first match, would
        // prefer them if a name stood in both lists.
        decode_container_statuses(read, *status, "initContainerStatuses", true, at,
                                  pod.container_statuses);
        decode_container_statuses(read, *status, "containerStatuses", false, at,
                                  pod.container_statuses);
    }
    return pod;
}

KubeReplicaSet decode_replica_set(Reader& read, const json& object, const Path& where) {
    KubeReplicaSet replica_set;
    if (const json* metadata = read.object(object, "metadata", where)) {
        const Path at = where.member("metadata");
        replica_set.name = read.text(*metadata, "name", at);
        replica_set.uid = read.text(*metadata, "uid", at);
        replica_set.owner = controller_of(read, *metadata, at);
    }
    return replica_set;
}

// A namespace's name; a namespace without one is malformed (an empty name would stand for
// every namespace).
std::string decode_namespace(Reader& read, const json& object, const Path& where) {
    const json* metadata = read.object(object, "metadata", where);
    std::string name = metadata ? read.text(*metadata, "name", where.member("metadata")) : "";
    // The wording completes "is not", giving for example "items[3].metadata.name is not set". A
    // fault already recorded, such as a name that is a number, is the more exact reason and is
    // left to stand.
    if (name.empty() && !read.fault()) read.wrong(where.member("metadata").member("name"), "set");
    return name;
}

// An item decoded, or why it is malformed.
template <class T>
using Decoded = std::expected<T, std::string>;

template <class T, class Decode>
Decoded<T> decode_checked(const json& value, const Path& where, Decode decode) {
    // A new Reader for each value keeps faults apart: the first fault is sticky, so a shared one
    // would make the items after a malformed one fail as well.
    Reader read;
    if (!read.is_object(value, where)) return std::unexpected(*read.fault());
    T decoded = decode(read, value, where);
    if (read.fault()) return std::unexpected(*read.fault());
    return decoded;
}

// Looks at no more than the first 200 bytes and turns line breaks and other unprintable bytes into
// spaces, so the excerpt stays on one line. The cast matters, since isprint is undefined for
// negative char values.
std::string printable_excerpt(std::string_view body) {
    std::string out;
    for (const char c : body.substr(0, 200))
        out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : ' ');
    return std::string(trim(out, " \t"));
}

// Text from the server parsed, unless it nests too deep to be used safely. The error is a
// phrase that follows "is": "nested deeper than 512 levels", "not a JSON object".
Result<json> parse_bounded(std::string_view text) {
    // The depth is checked on the raw text, before a nested value is built from it.
    if (auto depth = check_json_depth(text); !depth) return std::unexpected(depth.error());
    // The last argument turns exceptions off, so malformed text, an empty body included, comes
    // back as a discarded value.
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return make_error("not a JSON object");
    return parsed;
}

// The order of the checks matters: an error status is turned into an api_error before the body is
// required to be JSON, so a plain-text error page still yields its status and an excerpt.
KubeResult<json> json_answer(Result<net::HttpResponse> response) {
    if (!response) return std::unexpected(plain_error(std::move(response.error())));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(api_error(response->status, response->body));
    auto object = parse_bounded(response->body);
    if (!object)
        return std::unexpected(
            plain_error(Error("the API server's answer is " + object.error().root_cause())));
    if (!object->is_object())
        return std::unexpected(plain_error(Error("the API server's answer is not a JSON object")));
    return std::move(*object);
}

// A single object answer decoded; a malformed one is an error that says what is wrong.
template <class T, class Decode>
KubeResult<T> decode_answer(Result<net::HttpResponse> answer, const char* what, Decode decode) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(std::move(object.error()));
    // The object is the root of the path, so the reason starts at its own fields, as in
    // "metadata.name is not a string".
    auto decoded = decode_checked<T>(*object, Path{}, decode);
    if (!decoded)
        return std::unexpected(plain_error(
            Error(std::string("the API server's ") + what + " is malformed: " + decoded.error())));
    return std::move(*decoded);
}

// A list answer: its items, each decoded with `decode`, and where the list goes on. A
// malformed item is left out; one warning a page says how many and why the first was.
template <class T, class Decode>
KubeResult<ListPage<T>> decode_list(Result<net::HttpResponse> answer, const char* noun,
                                    Decode decode) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(std::move(object.error()));
    // This Reader covers only the list's own fields; the items get theirs in decode_checked.
    Reader read;
    const Path root;
    const json* items = read.array(*object, "items", root);
    ListPage<T> page;
    if (const json* metadata = read.object(*object, "metadata", root)) {
        page.continue_token = read.text(*metadata, "continue", root.member("metadata"));
        page.resource_version = read.text(*metadata, "resourceVersion", root.member("metadata"));
    }
    // A fault in the list's own fields rejects the whole page. A continue token of the wrong type
    // reads as empty, and without this check the page would look as if it carried no token.
    if (read.fault())
        return std::unexpected(
            plain_error(Error("the API server's list is malformed: " + *read.fault())));
    // Missing or null items make an empty page, not an error, and the token and version read above
    // are kept.
    if (items == nullptr) return page;
    page.items.reserve(items->size());
    const Path at = root.member("items");
    for (size_t i = 0; i < items->size(); ++i) {
        auto item = decode_checked<T>((*items)[i], at.item(i), decode);
        if (item) {
            page.items.push_back(std::move(*item));
            continue;
        }
        // The count rises for each malformed item, but only the first reason is kept. If items 1
        // and 4 are bad, skipped ends at 2 and first_skipped speaks of items[1].
        if (page.skipped++ == 0) page.first_skipped = std::move(item.error());
    }
    if (page.skipped > 0)
        SPDLOG_LOGGER_WARN(logger(),
                           "Left out {} of the {} {} in the API server's list as malformed: {}",
                           page.skipped, items->size(), noun, page.first_skipped);
    return page;
}

}  // namespace

// The pointer refers into container_statuses, so it must not be kept after the pod is changed or
// destroyed. Null means that the status lists no such container.
const KubeContainerStatus* KubePod::container_status(const std::string& container) const {
    for (const auto& status : container_statuses)
        if (status.name == container) return &status;
    return nullptr;
}

bool KubePod::finished() const { return phase && (*phase == "Succeeded" || *phase == "Failed"); }

// Judges the current state only: a container waiting to be restarted gives false even when
// last_termination shows an earlier run. A container without a status also gives false.
bool KubePod::container_started(const std::string& container) const {
    const KubeContainerStatus* status = container_status(container);
    return status && (status->state == KubeContainerStatus::State::Running ||
                      status->state == KubeContainerStatus::State::Terminated);
}

// Status 0 marks an error that was not an HTTP error status: the request failed, or a 2xx answer
// could not be decoded.
KubeError plain_error(Error error) { return KubeError{0, {}, std::move(error)}; }

// An error answer: the server's Status message when there is one.
KubeError api_error(long status, std::string_view body) {
    KubeError error;
    error.http_status = status;
    // A body that is not a usable Status is no failure in itself; it falls through to the generic
    // message below. The Reader's fault is not consulted, so a field of the wrong type simply
    // counts as empty.
    if (auto object = parse_bounded(body); object && object->is_object()) {
        Reader read;
        if (read.text(*object, "kind", Path{}) == "Status") {
            // The server's words are outside text: cut, with control characters escaped.
            error.reason = outside_text(read.text(*object, "reason", Path{}));
            std::string message = outside_text(read.text(*object, "message", Path{}));
            // The reason stands in for a missing message. With both empty, the text is built from
            // the HTTP status instead.
            if (message.empty()) message = error.reason;
            if (!message.empty()) {
                error.error = Error(message);
                return error;
            }
        }
    }
    // For status 502 and the body "Bad gateway" this gives "the API server answered with HTTP
    // status 502: Bad gateway"; with nothing printable in the body, the colon and excerpt are left
    // out.
    std::string message = "the API server answered with HTTP status " + std::to_string(status);
    if (const auto excerpt = printable_excerpt(body); !excerpt.empty()) message += ": " + excerpt;
    error.error = Error(message);
    return error;
}

KubeResult<KubePod> decode_pod_answer(Result<net::HttpResponse> answer) {
    return decode_answer<KubePod>(std::move(answer), "pod", decode_pod);
}

KubeResult<KubeReplicaSet> decode_replica_set_answer(Result<net::HttpResponse> answer) {
    return decode_answer<KubeReplicaSet>(std::move(answer), "ReplicaSet", decode_replica_set);
}

KubeResult<ListPage<std::string>> decode_namespaces_page(Result<net::HttpResponse> answer) {
    return decode_list<std::string>(std::move(answer), "namespaces", decode_namespace);
}

// Succeeds even when some pods were malformed, so a caller that needs the complete set must look
// at the page's skipped count.
KubeResult<ListPage<KubePod>> decode_pods_page(Result<net::HttpResponse> answer) {
    return decode_list<KubePod>(std::move(answer), "pods", decode_pod);
}

// Expects one whole JSON document per call. Unlike a list item, a malformed event is returned as
// an error, and the caller decides what becomes of the watch.
Result<PodWatchEvent> decode_watch_event(std::string_view line) {
    auto event = parse_bounded(line);
    if (!event) return make_error("the watch event is " + event.error().root_cause());
    Reader read;
    const Path root;
    if (!read.is_object(*event, root)) return make_error("the watch event is not a JSON object");
    PodWatchEvent out;
    out.type = read.text(*event, "type", root);
    const Path at = root.member("object");
    // Every kind of event carries an object: a pod, a bookmark's or an error's Status.
    const auto object = event->find("object");
    if (object == event->end())
        return make_error("the watch event is malformed: object is missing");
    if (read.is_object(*object, at)) {
        // Read for all event types, since a bookmark's purpose is to carry a newer resource
        // version from which a watch can go on.
        if (const json* metadata = read.object(*object, "metadata", at))
            out.resource_version = read.text(*metadata, "resourceVersion", at.member("metadata"));
        // An error's object is a Status with a code and a message, so it is not decoded as a pod.
        // All other types, bookmarks included, take the pod branch, and a bookmark's pod is then
        // mostly empty.
        if (out.type == "ERROR") {
            out.error_code = read.integer(*object, "code", at);
            out.error_message = outside_text(read.text(*object, "message", at));  // the server's words
        } else {
            out.pod = decode_pod(read, *object, at);
        }
    }
    // One check at the end is enough, because the Reader keeps the first fault from all the reads
    // above, those inside decode_pod included.
    if (read.fault()) return make_error("the watch event is malformed: " + *read.fault());
    return out;
}

}  // namespace trelvik::kube
