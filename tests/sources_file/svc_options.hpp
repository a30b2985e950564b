#pragma once
// Service options shared by the file stream and service tests: two runtime threads, so that
// the reader, the processor and the test's own waits really run side by side.
#include <string>

#include "sources/kube_svc.hpp"

namespace trelvik::testing {

inline KubeSvcOptions two_workers(std::string web_service_url = "") {
    KubeSvcOptions options;
    options.runtime.worker_threads = 2;
    options.web_service_url = std::move(web_service_url);
    return options;
}

}  // namespace trelvik::testing
