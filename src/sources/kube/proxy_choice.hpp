#pragma once
// Which proxy the requests to a cluster go through: the user's setting, the kubeconfig's
// proxy-url or the proxy variables of the environment, with NO_PROXY read as Go's net/http
// reads it. Pure functions; any thread.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/config.hpp"
#include "sources/kube/kube_config.hpp"

namespace trelvik::kube {

// The proxy for a cluster address: the setting when it is on and not empty, else the
// kubeconfig's proxy-url, else HTTPS_PROXY/https_proxy (HTTP_PROXY/http_proxy for an http
// server) unless NO_PROXY/no_proxy exempts the host (loopback hosts always are). Only "http"
// proxies are accepted. The result is "http://[credentials@]host:port", or empty for none.
Result<std::string> choose_proxy(const std::string& server, const std::string& kubeconfig_proxy,
                                 const std::optional<ProxyConfig>& setting, const EnvVars& env);

}  // namespace trelvik::kube
