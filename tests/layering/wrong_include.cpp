// Processing sits below sources: this include must not compile (see CMakeLists.txt here).
#include "processing/log_data.hpp"
#include "sources/kube_svc.hpp"
