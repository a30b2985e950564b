#pragma once
// The kinds of source a log can be opened over, each added by one line: its word and how its
// `Source` is made from a request of its own type (a file log's paths, a pod log's pods, a log
// store's query). Every opener goes through it: the request's type picks the kind, the kind
// makes the source, and the log starts over it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "runtime/runtime.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/open_log.hpp"
#include "sources/source.hpp"

namespace trelvik {

// Local files: every line from the start, then those appended (file_source.hpp).
struct FileLogRequest {
    std::vector<std::filesystem::path> paths;
};

// One reader per pod and container of `pods` (pod_source.hpp).
struct PodLogRequest {
    LoadPodsData pods;
    std::optional<ProxyConfig> proxy;
};

// What a kind may take from the program besides its request.
struct SourceMaking {
    // The cluster clients' environment (its HTTP engine serves other clients too).
    const kube::KubeEnvironment& kube;
    // The log's setup; a kind may take its part of it (a file log its writers' ends). Its
    // `notify` is also each source's "state changed" call (the view asks for a repaint).
    LogSetup& setup;
};

class SourceKinds {
public:
    template <class Request>
    using Make = std::function<std::shared_ptr<Source>(Request request, SourceMaking& making)>;

    // Registers the kind that takes requests of type `Request`; a later one of the same type
    // replaces it.
    template <class Request>
    void add(std::string word, Make<Request> make) {
        auto erased = [make = std::move(make)](void* request, SourceMaking& making) {
            return make(std::move(*static_cast<Request*>(request)), making);
        };
        add_erased(std::type_index(typeid(Request)), std::move(word), std::move(erased));
    }

    // The source of `request`; null when no kind takes its type.
    template <class Request>
    std::shared_ptr<Source> make(Request request, SourceMaking& making) const {
        const Kind* kind = find(std::type_index(typeid(Request)));
        return kind ? kind->make(&request, making) : nullptr;
    }

    // The word of the kind of `Request`; empty when none takes it.
    template <class Request>
    std::string_view word() const {
        const Kind* kind = find(std::type_index(typeid(Request)));
        return kind ? std::string_view(kind->word) : std::string_view();
    }

private:
    struct Kind {
        std::type_index request;
        std::string word;
        std::function<std::shared_ptr<Source>(void*, SourceMaking&)> make;
    };
    void add_erased(std::type_index request, std::string word,
                    std::function<std::shared_ptr<Source>(void*, SourceMaking&)> make);
    const Kind* find(std::type_index request) const;

    std::vector<Kind> kinds_;
};

// The kinds the program has: files, pods and the log store.
SourceKinds builtin_source_kinds();

// Opens a log over the source `kinds` make of `request`, and starts its readers; null when no
// kind takes the request's type.
template <class Request>
std::unique_ptr<OpenLog> open_log_of(Runtime& runtime, const SourceKinds& kinds,
                                     Request request, LogSetup setup,
                                     const kube::KubeEnvironment& kube) {
    SourceMaking making{kube, setup};
    std::shared_ptr<Source> source = kinds.make(std::move(request), making);
    if (!source) return nullptr;
    OpenLogOptions options;
    options.sources.push_back(std::move(source));
    options.setup = std::move(setup);
    return OpenLog::start(runtime, std::move(options));
}

}  // namespace trelvik
