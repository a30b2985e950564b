// The HTTP engine knows no particular server: this include must not compile (see CMakeLists.txt).
#include "net/http_client.hpp"
#include "sources/kube/kube_config.hpp"
