/*
 * Answers a shell completion request by gathering the whole list of names before printing any of
 * them. The kubeconfig is loaded first and is enough for contexts; namespaces and pods go on to
 * pick a context, create a KubeSvc and query the cluster through its environment. An error at any
 * step travels back as a Result and ends as status 1 without output.
 */
#include "headless/completion.hpp"

#include "sources/kube/kube_config.hpp"
#include "sources/kube/kube_queries.hpp"

namespace trelvik {
namespace {

// The context of the request: the last --context typed, else the kubeconfig's current one.
std::optional<std::string> context_of(const CompleteNames& request,
                                      const kube::KubeConfig& config) {
    if (!request.pods.contexts.empty()) return request.pods.contexts.back();
    if (config.current_context && !config.current_context->empty()) return config.current_context;
    return std::nullopt;
}

Result<std::vector<std::string>> names(const CompleteNames& request, KubeSvcOptions service) {
    kube::EnvVars env = service.kube_env.value_or(kube::process_environment());
    // The load below and the service both get this copy of the variables, so the context picked
    // here and the cluster asked come from the same kubeconfig.
    if (request.pods.kubeconfig) env["KUBECONFIG"] = request.pods.kubeconfig->string();
    Result<kube::KubeConfig> config = kube::load_kubeconfig(env);
    if (!config) return std::unexpected(config.error());
    if (request.what == CompleteNames::What::Contexts) return config->context_names();
    const std::optional<std::string> context = context_of(request, *config);
    if (!context) return make_error("no context");
    service.kube_env = env;
    Result<std::shared_ptr<KubeSvc>> svc = KubeSvc::create(std::move(service));
    if (!svc) return std::unexpected(svc.error());
    const kube::KubeEnvironment& environment = (*svc)->kube_environment();
    std::vector<std::string> found;
    if (request.what == CompleteNames::What::Namespaces) {
        Result<std::vector<NamespaceData>> namespaces =
            kube::load_namespaces(environment, *context, std::nullopt);
        if (!namespaces) return std::unexpected(namespaces.error());
        // The row that stands for all namespaces is not the name of one, so it is not offered.
        for (const NamespaceData& ns : *namespaces)
            if (!ns.is_all) found.push_back(ns.name);
        return found;
    }
    // Only the last --namespace counts: after "shop" and "web", the pods of "web" are listed. An
    // empty one is treated like none given.
    std::string ns = request.pods.namespaces.empty() ? "" : request.pods.namespaces.back();
    if (ns.empty()) {
        const kube::KubeContext* entry = config->find_context(*context);
        ns = entry && entry->default_namespace ? *entry->default_namespace : "default";
    }
    Result<std::vector<PodData>> pods =
        kube::load_pods(environment, *context, {{ns, ns}}, std::nullopt);
    if (!pods) return std::unexpected(pods.error());
    for (const PodData& pod : *pods) found.push_back(pod.name);
    return found;
}

}  // namespace

int print_completions(const CompleteNames& request, std::FILE* out, KubeSvcOptions service) {
    const Result<std::vector<std::string>> found = names(request, std::move(service));
    if (!found) return 1;
    for (const std::string& name : *found) std::fprintf(out, "%s\n", name.c_str());
    return 0;
}

}  // namespace trelvik
