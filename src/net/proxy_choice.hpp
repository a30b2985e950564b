#pragma once
// Which proxy the requests to a server go through: the user's setting, the proxy named by the
// connection's own configuration or the proxy variables of the environment, with NO_PROXY read
// as Go's net/http reads it. Pure functions; any thread.
#include <optional>
#include <string>

#include "base/env_vars.hpp"
#include "base/result.hpp"
#include "config/config.hpp"

namespace trelvik::net {

// A proxy the connection's configuration names, and what messages call that place.
struct ConfiguredProxy {
    std::string url;  // empty: none
    std::string origin;
};

// The proxy for a server address: the setting when it is on and not empty, else the
// configured proxy, else HTTPS_PROXY/https_proxy (HTTP_PROXY/http_proxy for an http
// server) unless NO_PROXY/no_proxy exempts the host (loopback hosts always are). Only "http"
// proxies are accepted. The result is "http://[credentials@]host:port", or empty for none.
Result<std::string> choose_proxy(const std::string& server, const ConfiguredProxy& configured,
                                 const std::optional<ProxyConfig>& setting, const EnvVars& env);

}  // namespace trelvik::net
