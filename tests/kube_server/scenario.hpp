#pragma once
// Building blocks of the test API server's scenarios: a container and a pod of namespace
// "shop" (Running unless `extra` says otherwise).
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace trelvik::testing::scenario {

inline nlohmann::json container(const std::string& name,
                                nlohmann::json extra = nlohmann::json::object()) {
    extra["name"] = name;
    return extra;
}

inline nlohmann::json pod(const std::string& name, nlohmann::json containers,
                          nlohmann::json extra = nlohmann::json::object()) {
    extra["name"] = name;
    extra["namespace"] = "shop";
    if (!extra.contains("phase")) extra["phase"] = "Running";
    extra["containers"] = std::move(containers);
    return extra;
}

}  // namespace trelvik::testing::scenario
