#pragma once
// The update check's exchange with the web service: the request body, the decoded reply and
// the platform text. The request itself is `KubeSvc::get_version`.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/uuid.hpp"

namespace trelvik {

// The program's own version.
inline constexpr std::string_view APP_VERSION = "1.4.2";
// The path of the check under the web service's base address.
inline constexpr std::string_view UPDATE_CHECK_PATH = "api/update";
// How long the check may take in all: a service that answers a byte at a time is given up.
inline constexpr std::chrono::seconds UPDATE_CHECK_DEADLINE{30};

struct UpdateCheckRequest {
    std::string device_id;  // hyphenated lower-case UUID
    std::string version;
    std::string platform;
};

struct UpdateCheckResponse {
    std::string current;             // the newest released version
    std::optional<std::string> msg;  // shown in the new-version notice
};

// PRETTY_NAME of the os-release file, else "Unknown Linux".
std::string os_platform(const std::filesystem::path& os_release = "/etc/os-release");

UpdateCheckRequest make_update_check_request(const Uuid& device_id);

// The JSON body, fields in the order device_id, version, platform.
std::string encode_update_check_request(const UpdateCheckRequest& request);

// Fails when the body is not JSON or `current` is missing or not a string.
Result<UpdateCheckResponse> decode_update_check_response(std::string_view body);

}  // namespace trelvik
