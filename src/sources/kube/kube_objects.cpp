#include "sources/kube/kube_objects.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace trelvik::kube {
namespace {

using json = nlohmann::json;

std::string string_at(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* object_at(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::vector<std::string> container_names(const json& spec, const char* key) {
    std::vector<std::string> names;
    const auto it = spec.find(key);
    if (it == spec.end() || !it->is_array()) return names;
    for (const auto& container : *it) names.push_back(string_at(container, "name"));
    return names;
}

int int_at(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

KubeTermination decode_termination(const json& terminated) {
    KubeTermination end;
    end.exit_code = int_at(terminated, "exitCode");
    end.signal = int_at(terminated, "signal");
    end.reason = string_at(terminated, "reason");
    if (const auto finished = string_at(terminated, "finishedAt"); !finished.empty())
        end.finished_at = parse_rfc3339(finished);
    return end;
}

bool bool_at(const json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The Ready condition of a pod's status; none when the pod reports no such condition.
std::optional<bool> ready_condition(const json& status) {
    const auto it = status.find("conditions");
    if (it == status.end() || !it->is_array()) return std::nullopt;
    for (const auto& condition : *it)
        if (string_at(condition, "type") == "Ready")
            return string_at(condition, "status") == "True";
    return std::nullopt;
}

KubeContainerStatus decode_container_status(const json& object, bool init) {
    using State = KubeContainerStatus::State;
    KubeContainerStatus status;
    status.name = string_at(object, "name");
    status.restart_count = int_at(object, "restartCount");
    status.init = init;
    status.ready = bool_at(object, "ready");
    if (const json* last = object_at(object, "lastState"))
        if (const json* terminated = object_at(*last, "terminated"))
            status.last_termination = decode_termination(*terminated);
    if (const json* state = object_at(object, "state")) {
        if (const json* waiting = object_at(*state, "waiting")) {
            status.state = State::Waiting;
            status.reason = string_at(*waiting, "reason");
        } else if (object_at(*state, "running")) {
            status.state = State::Running;
        } else if (const json* terminated = object_at(*state, "terminated")) {
            status.state = State::Terminated;
            status.reason = string_at(*terminated, "reason");
            status.exit_code = int_at(*terminated, "exitCode");
            status.terminated = decode_termination(*terminated);
        }
    }
    return status;
}

void decode_container_statuses(const json& status, const char* key, bool init,
                               std::vector<KubeContainerStatus>& out) {
    const auto it = status.find(key);
    if (it == status.end() || !it->is_array()) return;
    for (const auto& item : *it) out.push_back(decode_container_status(item, init));
}

std::optional<KubeOwner> controller_of(const json& metadata) {
    const auto it = metadata.find("ownerReferences");
    if (it == metadata.end() || !it->is_array()) return std::nullopt;
    for (const auto& reference : *it) {
        const auto controller = reference.is_object() ? reference.find("controller") : it->end();
        if (controller == reference.end() || !controller->is_boolean() || !controller->get<bool>())
            continue;
        return KubeOwner{string_at(reference, "kind"), string_at(reference, "name"),
                         string_at(reference, "uid")};
    }
    return std::nullopt;
}

KubePod decode_pod(const json& object) {
    KubePod pod;
    if (const json* metadata = object_at(object, "metadata")) {
        pod.name = string_at(*metadata, "name");
        if (pod.name.empty()) pod.name = string_at(*metadata, "generateName");
        pod.pod_namespace = string_at(*metadata, "namespace");
        if (const auto created = string_at(*metadata, "creationTimestamp"); !created.empty())
            pod.created_at = parse_rfc3339(created);
        pod.owner = controller_of(*metadata);
        pod.deleting = !string_at(*metadata, "deletionTimestamp").empty();
    }
    if (const json* spec = object_at(object, "spec")) {
        pod.has_spec = true;
        pod.init_containers = container_names(*spec, "initContainers");
        pod.containers = container_names(*spec, "containers");
        pod.restart_policy = string_at(*spec, "restartPolicy");
    }
    if (const json* status = object_at(object, "status")) {
        if (const auto phase = string_at(*status, "phase"); !phase.empty()) pod.phase = phase;
        pod.status_reason = string_at(*status, "reason");
        pod.ready = ready_condition(*status);
        decode_container_statuses(*status, "initContainerStatuses", true, pod.container_statuses);
        decode_container_statuses(*status, "containerStatuses", false, pod.container_statuses);
    }
    return pod;
}

KubeReplicaSet decode_replica_set(const json& object) {
    KubeReplicaSet replica_set;
    if (const json* metadata = object_at(object, "metadata")) {
        replica_set.name = string_at(*metadata, "name");
        replica_set.uid = string_at(*metadata, "uid");
        replica_set.owner = controller_of(*metadata);
    }
    return replica_set;
}

std::string printable_excerpt(std::string_view body) {
    std::string out;
    for (const char c : body.substr(0, 200))
        out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : ' ');
    return std::string(trim(out, " \t"));
}

KubeResult<json> json_answer(Result<HttpResponse> response) {
    if (!response) return std::unexpected(plain_error(std::move(response.error())));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(api_error(response->status, response->body));
    auto object = json::parse(response->body, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::unexpected(plain_error(Error("the API server's answer is not a JSON object")));
    return object;
}

KubeResult<std::vector<json>> items_of(const json& list) {
    const auto it = list.find("items");
    if (it == list.end() || it->is_null()) return std::vector<json>{};
    if (!it->is_array())
        return std::unexpected(plain_error(Error("the API server's list has no items array")));
    return it->get<std::vector<json>>();
}

std::string continue_of(const json& list) {
    const json* metadata = object_at(list, "metadata");
    return metadata ? string_at(*metadata, "continue") : std::string();
}

std::string resource_version_of(const json& object) {
    const json* metadata = object_at(object, "metadata");
    return metadata ? string_at(*metadata, "resourceVersion") : std::string();
}

// A list answer: its items, each decoded with `decode_item`, and where the list goes on.
template <class T, class DecodeItem>
KubeResult<ListPage<T>> decode_list(Result<HttpResponse> answer, DecodeItem decode_item) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(std::move(object.error()));
    auto items = items_of(*object);
    if (!items) return std::unexpected(std::move(items.error()));
    ListPage<T> page{{}, continue_of(*object), resource_version_of(*object)};
    page.items.reserve(items->size());
    for (const auto& item : *items) page.items.push_back(decode_item(item));
    return page;
}

}  // namespace

const KubeContainerStatus* KubePod::container_status(const std::string& container) const {
    for (const auto& status : container_statuses)
        if (status.name == container) return &status;
    return nullptr;
}

bool KubePod::finished() const { return phase && (*phase == "Succeeded" || *phase == "Failed"); }

bool KubePod::container_started(const std::string& container) const {
    const KubeContainerStatus* status = container_status(container);
    return status && (status->state == KubeContainerStatus::State::Running ||
                      status->state == KubeContainerStatus::State::Terminated);
}

KubeError plain_error(Error error) { return KubeError{0, {}, std::move(error)}; }

// An error answer: the server's Status message when there is one.
KubeError api_error(long status, std::string_view body) {
    KubeError error;
    error.http_status = status;
    const auto object = json::parse(body, nullptr, false);
    if (!object.is_discarded() && string_at(object, "kind") == "Status") {
        error.reason = string_at(object, "reason");
        std::string message = string_at(object, "message");
        if (message.empty()) message = error.reason;
        if (!message.empty()) {
            error.error = Error(message);
            return error;
        }
    }
    std::string message = "the API server answered with HTTP status " + std::to_string(status);
    if (const auto excerpt = printable_excerpt(body); !excerpt.empty()) message += ": " + excerpt;
    error.error = Error(message);
    return error;
}

KubeResult<KubePod> decode_pod_answer(Result<HttpResponse> answer) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(std::move(object.error()));
    return decode_pod(*object);
}

KubeResult<KubeReplicaSet> decode_replica_set_answer(Result<HttpResponse> answer) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(std::move(object.error()));
    return decode_replica_set(*object);
}

KubeResult<ListPage<std::string>> decode_namespaces_page(Result<HttpResponse> answer) {
    return decode_list<std::string>(std::move(answer), [](const json& item) {
        const json* metadata = object_at(item, "metadata");
        return metadata ? string_at(*metadata, "name") : std::string();
    });
}

KubeResult<ListPage<KubePod>> decode_pods_page(Result<HttpResponse> answer) {
    return decode_list<KubePod>(std::move(answer), decode_pod);
}

std::optional<PodWatchEvent> decode_watch_event(std::string_view line) {
    const auto event = json::parse(line, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    PodWatchEvent out;
    out.type = string_at(event, "type");
    const json* object = object_at(event, "object");
    if (object == nullptr) return out;
    out.resource_version = resource_version_of(*object);
    if (out.type == "ERROR") {
        const auto code = object->find("code");
        out.error_code = code != object->end() && code->is_number_integer() ? code->get<long>() : 0;
        out.error_message = string_at(*object, "message");
    } else {
        out.pod = decode_pod(*object);
    }
    return out;
}

}  // namespace trelvik::kube
