// Cost of one headless ImGui frame of the browsing views at cluster scale: the pod list with
// 5,000 pods across 50 namespaces, a filter typed and sorted by age (goal <= 2 ms), and the
// namespace list with 2,000 namespaces (goal <= 1 ms). The answers are handed to the views as
// ready promises, so no cluster is needed.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "browse/namespace_list_view.hpp"
#include "browse/pod_list_view.hpp"
#include "headless_gui.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {
namespace {

const ImVec2 DISPLAY(400, 800);  // the side panel's default width

using bench::HeadlessGui;

// Both tables are indexed with a literal modulus, % 12 and % 6, here and in the namespace
// benchmark, so adding or removing an entry means changing those numbers too.
const char* const WORDS[] = {"checkout", "payments", "search", "catalog", "frontend", "auth",
                             "inventory", "shipping", "recommend", "gateway", "mailer", "ledger"};
const char* const KINDS[] = {"api", "worker", "cron", "db", "cache", "consumer"};

// The fixed seed gives the same pods on every run, so timings stay comparable. Namespaces are
// dealt out by i % namespaces, which must not be zero: 5,000 pods over 50 give 100 each.
std::vector<PodData> make_pods(size_t count, size_t namespaces) {
    std::mt19937 random(7);
    // These are 27 characters, matching the % 27 below. There are no vowels, so a random suffix
    // can't contain "api" by chance.
    const char* alphabet = "bcdfghjklmnpqrstvwxz2456789";
    std::vector<PodData> pods;
    pods.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PodData pod;
        pod.name = std::string(WORDS[random() % 12]) + "-" + KINDS[random() % 6] + "-";
        for (int c = 0; c < 10; ++c) pod.name += alphabet[random() % 27];
        pod.name += '-';
        for (int c = 0; c < 5; ++c) pod.name += alphabet[random() % 27];
        pod.pod_namespace = "team-" + std::to_string(i % namespaces);
        pod.containers = {"app", "istio-proxy"};
        pod.created_at = DateTime{1'700'000'000 - int64_t(random() % (40 * 86400)), 0};
        pod.state = static_cast<PodState>(random() % 5);
        pods.push_back(std::move(pod));
    }
    return pods;
}

template <class T>
Promise<Result<T>> ready(T value) {
    // The value is sent before the promise is returned, so a view finds its answer already there.
    // A structured binding isn't moved implicitly on return, hence the std::move.
    auto [promise, sender] = make_promise<Result<T>>();
    std::move(sender).send(std::move(value));
    return std::move(promise);
}

struct Side {
    HeadlessGui gui{DISPLAY};
    AppCtx ctx{std::make_shared<AppConfig>(), nullptr};
};

void BM_PodListFrame(benchmark::State& state) {
    Side side;
    PodListView view(side.ctx.subscribe_updates());
    side.ctx.set_kube_ctx("prod");
    side.ctx.selected_namespaces = std::vector<NamespaceData>{{"All", "", true, true}};
    view.show_query(ready(make_pods(5000, 50)));
    // Arg 0 leaves the filter empty and Arg 1 types "api", one of the six kinds, which about 830
    // of the 5,000 names contain.
    view.set_filter(state.range(0) ? "api" : "");
    view.sort_by(PodListView::SortColumn::Age, true);
    const auto draw = [&] { view.show(side.gui.ui(), side.ctx); };
    // Three untimed frames keep the one-off work of the first frames out of the measurement.
    for (int i = 0; i < 3; ++i) side.gui.frame(draw);
    for (auto _ : state) side.gui.frame(draw);
    state.counters["shown"] = double(view.visible().size());
}
BENCHMARK(BM_PodListFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_NamespaceListFrame(benchmark::State& state) {
    Side side;
    NamespaceListView view(side.ctx.subscribe_updates());
    std::vector<NamespaceData> rows{{"All", "", false, true}};
    for (int i = 0; i < 2000; ++i) {
        const std::string name = std::string(WORDS[i % 12]) + "-" + KINDS[i % 6] + "-" +
                                 std::to_string(i);
        // The trailing number makes each name unique. As 6 divides 12, a word always meets the
        // same kind: 1 and 13 both give "payments-worker-".
        rows.push_back({name, name, false, false});
    }
    view.show_query(ready(std::move(rows)));
    // The names are in lower case, so the capital P finds rows only if case is ignored; 167 of
    // them contain "pay".
    view.set_filter(state.range(0) ? "Pay" : "");
    const auto draw = [&] { view.show(side.gui.ui(), side.ctx); };
    for (int i = 0; i < 3; ++i) side.gui.frame(draw);
    for (auto _ : state) side.gui.frame(draw);
}
BENCHMARK(BM_NamespaceListFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
