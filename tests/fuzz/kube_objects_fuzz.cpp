// The API server's JSON: an answer body read as a pod, a replica set, a namespace or pod list
// page, or an error Status (by the first byte's choice and status code), and each of its lines
// as a watch event. Runs in the rest expand (fuzz_input.hpp), so documents can nest deeper than
// an input is long.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "sources/kube/kube_objects.hpp"

namespace {

using namespace trelvik;
using namespace trelvik::kube;

const long STATUSES[] = {200, 200, 200, 401, 403, 404, 410, 500};

template <class T>
void check(const KubeResult<T>& result) {
    if (!result) FUZZ_CHECK(!result.error().error.to_string().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    net::HttpResponse response;
    response.status = STATUSES[choice % std::size(STATUSES)];
    response.body = fuzz::expand_runs(input.rest());
    switch ((choice >> 3) % 5) {
    case 0: check(decode_pod_answer(response)); break;
    case 1: check(decode_replica_set_answer(response)); break;
    case 2: check(decode_namespaces_page(response)); break;
    case 3: check(decode_pods_page(response)); break;
    default: (void)api_error(response.status, response.body); break;
    }
    for (std::string_view body = response.body; !body.empty();) {
        const size_t end = std::min(body.find('\n'), body.size());
        const auto event = decode_watch_event(body.substr(0, end));
        if (!event) FUZZ_CHECK(!event.error().to_string().empty());
        body.remove_prefix(std::min(end + 1, body.size()));
    }
    return 0;
}
