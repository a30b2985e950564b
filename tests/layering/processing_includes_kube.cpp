// The cluster client is the pod source's: processing cannot include it (see CMakeLists.txt).
#include "processing/log_data.hpp"
#include "sources/kube/kube_client.hpp"
