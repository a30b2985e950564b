#pragma once
// What the pod stream benchmarks share: the test API server (tests/kube_server/kube_server.py)
// with a kubeconfig for it and a source service that reads it, requests to the server's test
// routes, figures of a process from /proc, and the check that every served line arrived once.
#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "kube_server/test_process.hpp"
#include "processing/log_list.hpp"
#include "sources/kube_svc.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::bench {

// The namespace of the benchmarks' pods; the kubeconfig's context is named the same.
inline constexpr const char* BENCH_NAMESPACE = "bench";

// A field of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM"), as its number; -1 when missing.
long proc_status(const std::string& pid, const std::string& field);
// User plus system CPU seconds of another process.
double process_cpu_seconds(pid_t pid);
// User plus system CPU seconds of this process's threads with that name (0 when none).
double named_threads_cpu_seconds(const std::string& name);
// User plus system CPU seconds of this process.
double own_cpu_seconds();

// A scenario of the test server: the benchmarks' user and namespace, and these pods.
nlohmann::json bench_scenario(nlohmann::json pods);
// A container that writes `count` lines "<pod>/<container> <i>" at `rate` lines per second,
// those due written together every `flush_ms` milliseconds (0: each line on its own).
nlohmann::json follow_container(const std::string& name, int count, int rate, int flush_ms);

// The name of a pod's container number i: "c<i>".
std::string container_name(int i);
// The request that opens the log of these pods of the bench namespace, with their containers
// c0 to c<containers - 1>, from an hour back.
LoadPodsData pod_log_request(const std::vector<std::string>& pods, int containers);

// The test server, a kubeconfig for it and a source service that reads that kubeconfig.
class BenchCluster {
public:
    static Result<std::unique_ptr<BenchCluster>> start(const nlohmann::json& scenario);

    const testing::KubeTestServer& server() const { return *server_; }
    KubeSvc& svc() { return *svc_; }
    // A request to one of the server's test routes (no authentication): a POST of `body`, or a
    // GET when it is null. The answer's JSON.
    Result<nlohmann::json> call(const std::string& path,
                                const nlohmann::json& body = nullptr) const;

private:
    BenchCluster() = default;
    std::unique_ptr<testing::KubeTestServer> server_;
    testing::TempDir dir_;
    std::shared_ptr<KubeSvc> svc_;
};

// How the lines of a log compare with the lines served, per pod and container.
struct Delivery {
    size_t complete = 0;    // streams with every line exactly once
    size_t missing = 0;     // lines that never arrived
    size_t duplicates = 0;  // extra copies
    size_t foreign = 0;     // records that belong to no stream, or to lines never served
    size_t text_bytes = 0;  // the stored text of all records
};

// `served` holds per "<pod>/<container>" the number of lines served: lines 0 to n - 1 of
// follow_container's text.
Delivery check_delivery(const LogList& log, const std::map<std::string, size_t>& served);

}  // namespace trelvik::bench
