/*
 * Copies the process's environment into a map and looks values up in it.
 */
#include "base/env_vars.hpp"

extern char** environ;

namespace trelvik {

EnvVars process_environment() {
    EnvVars env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so "A=b=c" gives "b=c"; emplace keeps the first of
        // duplicate names.
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> env_value(const EnvVars& env, std::string_view name) {
    const auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

}  // namespace trelvik
