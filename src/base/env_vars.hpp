#pragma once
// Environment variables as values, so that code reading them can be handed a test's set
// instead of the process's. Any thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik {

// A snapshot of environment variables (the process's, or a test's).
using EnvVars = std::map<std::string, std::string, std::less<>>;
EnvVars process_environment();
// The value of a variable, or nothing when it is unset or empty.
std::optional<std::string> env_value(const EnvVars& env, std::string_view name);

}  // namespace trelvik
