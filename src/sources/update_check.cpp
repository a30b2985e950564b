/*
 * Builds the JSON body of the update check from the device id, program version and platform text,
 * and decodes the reply into a struct or an error. Sending the request is left to the caller.
 */
#include "sources/update_check.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json_depth.hpp"

namespace trelvik {
namespace {

// os-release values may be quoted with " or ' and use backslash escapes inside quotes.
std::string unquote(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front())
        return std::string(value);
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        // An escape is resolved only if a character follows it inside the quotes. In the four
        // characters "a\" the backslash is the last inner one, so it is kept.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out.push_back(value[i]);
    }
    return out;
}

}  // namespace

std::string os_platform(const std::filesystem::path& os_release) {
    std::ifstream file(os_release);
    std::string line;
    constexpr std::string_view KEY = "PRETTY_NAME=";
    // A file that cannot be opened fails the first read and ends in the fallback text. An empty
    // value does not stop the search.
    while (std::getline(file, line)) {
        if (!line.starts_with(KEY)) continue;
        auto value = unquote(std::string_view(line).substr(KEY.size()));
        if (!value.empty()) return value;
    }
    return "Unknown Linux";
}

UpdateCheckRequest make_update_check_request(const Uuid& device_id) {
    return {device_id.to_string(), std::string(APP_VERSION), os_platform()};
}

std::string encode_update_check_request(const UpdateCheckRequest& request) {
    nlohmann::ordered_json body;
    body["device_id"] = request.device_id;
    body["version"] = request.version;
    body["platform"] = request.platform;
    return body.dump();
}

Result<UpdateCheckResponse> decode_update_check_response(std::string_view body) {
    // Depth is checked before parsing, so an overly nested reply is refused before a tree is
    // built.
    if (auto depth = check_json_depth(body); !depth)
        return make_error("The update service's reply is " + depth.error().root_cause());
    // The `false` turns off exceptions: malformed input comes back as a discarded value.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return make_error("The update service's reply is not a JSON object");
    auto current = json.find("current");
    if (current == json.end() || !current->is_string())
        return make_error("The update service's reply has no version ('current')");
    UpdateCheckResponse response{current->get<std::string>(), std::nullopt};
    // The message is optional, so one of the wrong type is dropped without failing the reply.
    if (auto msg = json.find("msg"); msg != json.end() && msg->is_string())
        response.msg = msg->get<std::string>();
    return response;
}

}  // namespace trelvik
