// Per-line costs of the processor's hot path (Google Benchmark).
#include <benchmark/benchmark.h>

#include "config/config.hpp"
#include "processing/json_pretty.hpp"
#include "processing/log_processor.hpp"

namespace trelvik {
namespace {

// Builds the lines once, on the first call, and returns a reference that stays valid until the
// process ends. Benchmarks pick lines by index, so order matters: 0 to 2 are short lines with a
// timestamp (2 is the ERROR line), 3 is a stack frame that starts with a tab, 4 is a long WARN
// line and 5 holds non-ASCII text. A line inserted in the middle would change what the others
// measure.
const std::vector<std::string>& sample_lines() {
    static const std::vector<std::string> lines = {
        "2024-05-01T10:00:00.003232051Z INFO [kafka-consumer-0] c.e.orders.OrderController - event "
        "published {\"type\":\"order.updated\",\"orderId\":\"ord-920888\",\"amount\":424.09}",
        "2024-05-01T10:00:00.007291403Z INFO [pool-3-thread-4] "
        "o.h.engine.jdbc.spi.SqlExceptionHelper - "
        "GET /api/v1/payments/ord-945496/capture status=200 duration=79.3ms client=10.148.159.118",
        "2024-05-01T10:00:00.006779974Z ERROR [scheduler-2] c.e.orders.OrderController - Could not "
        "process order ord-592059: payment declined",
        "\tat org.springframework.web.servlet.FrameworkServlet.service(FrameworkServlet.java:897)",
        "2024-05-01T10:00:00.009112233Z WARN [main] c.e.orders.OrderController - Slow query took "
        "412ms: SELECT id, customer_id, status, amount, currency FROM orders WHERE id IN "
        "(ord-701749, ord-570391, ord-610549, ord-889881, ord-249102, ord-392820, ord-799560, "
        "ord-448216, ord-806637, ord-512252, ord-628533) ORDER BY created_at DESC",
        "2024-05-01T10:00:00.010456789Z INFO [main] c.e.orders.OrderController - Lieferadresse "
        "f\u00fcr ord-811211 ge\u00e4ndert: M\u00fcnchen, Stra\u00dfe 401",
    };
    return lines;
}

// The static keeps its own copy of the query, so after the first call a lookup costs little more
// than the check that it exists.
const Regex& errors_regex() {
    static const Regex regex = default_saved_searches()[0].query;
    return regex;
}

void BM_ParseLine(benchmark::State& state) {
    const auto& lines = sample_lines();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(parse_log_line(lines[i++ % 3]));
}
BENCHMARK(BM_ParseLine);

// The detail window's cost per line when it builds its content: a JSON object line of a service
// log made into its tree, a megabyte line of 30,000 fields, and a plain line turned away.
const std::string& json_service_line() {
    static const std::string line =
        R"j({"level":"error","ts":"2024-05-01T10:00:01.002Z","msg":"payment failed:\n\tcard )j"
        R"j(declined","request":{"id":"9f1c-44aa","method":"POST","path":"/api/v1/pay",)j"
        R"j("headers":{"user-agent":"Mozilla/5.0 (X11; Linux x86_64)","x-forwarded-for":)j"
        R"j(["10.0.3.17","10.0.0.1"]}},"customer":{"name":"Zo\u00eb M\u00fcller","city":)j"
        R"j("Z\u00fcrich"},"amount":{"value":129.90,"currency":"CHF"},"retries":[{"attempt":1,)j"
        R"j("delay_ms":250,"ok":false},{"attempt":2,"delay_ms":500,"ok":false}],"trace":null})j";
    return line;
}

// The text starts as {"f0":{"n":0,"s":"value 0"} and later fields are put in with a leading comma,
// which keeps it valid JSON. The size is tested before a field is added, so the line ends with the
// field that reaches 1 MiB (1,048,576 bytes), plus the closing brace.
const std::string& json_megabyte_line() {
    static const std::string line = [] {
        std::string text = "{";
        for (size_t i = 0; text.size() < (size_t(1) << 20); ++i)
            text += (i ? ",\"f" : "\"f") + std::to_string(i) + R"(":{"n":)" + std::to_string(i) +
                    R"(,"s":"value )" + std::to_string(i) + "\"}";
        return text + "}";
    }();
    return line;
}

void BM_JsonTreeOfLine(benchmark::State& state) {
    const std::string& line = state.range(0) ? json_megabyte_line() : json_service_line();
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_object(line));
    // The two arguments differ widely in line length, so the bytes per second make them comparable
    // where the time per iteration does not.
    state.SetBytesProcessed(int64_t(state.iterations() * line.size()));
}
BENCHMARK(BM_JsonTreeOfLine)->Arg(0)->Arg(1)->ArgName("megabyte");

void BM_JsonTreeOfPlainLine(benchmark::State& state) {
    const std::string& line = sample_lines()[2];
    for (auto _ : state) benchmark::DoNotOptimize(parse_json_object(line));
}
BENCHMARK(BM_JsonTreeOfPlainLine);

// What a reader does per line: the UTF-8 check, the parse and the copy into its batch.
void BM_ReaderAppendLine(benchmark::State& state) {
    const auto& lines = sample_lines();
    LogLines batch;
    size_t i = 0;
    for (auto _ : state) {
        // A full batch is replaced before the next append, so memory stays bounded and the cost of
        // starting and releasing batches is spread over the lines they held.
        if (batch.full()) batch = LogLines();
        batch.append(lines[i++ % lines.size()]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReaderAppendLine);

void BM_ErrorsSearchIsMatch(benchmark::State& state) {
    const auto& lines = sample_lines();
    size_t i = 0;
    // The first four lines include the ERROR line and the stack frame; the long and the non-ASCII
    // line stay out. BM_ErrorsSearchMatches uses the same four, which makes the two figures
    // comparable.
    for (auto _ : state) benchmark::DoNotOptimize(errors_regex().is_match(lines[i++ % 4]));
}
BENCHMARK(BM_ErrorsSearchIsMatch);

// The same through the search: the literal prefilter rules most lines out.
void BM_ErrorsSearchMatches(benchmark::State& state) {
    // Made before the timed loop, so building the search is not part of the cost per line.
    const auto search = Search::from_saved(default_saved_searches()[0]);
    const auto& lines = sample_lines();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(search->matches(lines[i++ % 4]));
}
BENCHMARK(BM_ErrorsSearchMatches);

// Lines in time order, as a reader sends them: timestamps 1 ms apart, every tenth line a
// continuation without timestamp.
const std::vector<std::string>& ordered_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        const auto& samples = sample_lines();
        const int64_t start = int64_t(1714557600) * 1'000'000'000;
        for (int64_t i = 0; i < 1'000'000; ++i) {
            const auto& sample = samples[size_t(i) % 3 == 2 && i % 20 == 2 ? 4 : size_t(i) % 3];
            if (i % 10 == 9) {
                out.push_back(samples[3]);
                continue;
            }
            // The samples' own timestamps are 30 characters long, so substr(30) keeps the text
            // from the space after the Z, and the new time goes in front. Line i lies i
            // milliseconds after the start; a continuation line uses up its millisecond without
            // showing it.
            out.push_back(to_rfc3339(DateTime::from_nanos(start + i * 1'000'000)) +
                          sample.substr(30));
        }
        return out;
    }();
    return lines;
}

// One LogLine through the processor: parse, searches, record, insertion, accounting.
void BM_HandleLogLine(benchmark::State& state) {
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    std::vector<SearchRef> searches;
    for (const auto& saved : default_saved_searches())
        if (saved.is_default) searches.push_back(Search::from_saved(saved));
    auto svc = std::make_shared<RwLocked<SearchSvc>>(std::move(searches));
    auto log_data = make_log_list();
    LogProcessor processor(svc, log_data, make_log_list(),
                           state.range(0) != 0 ? pod_facet_columns() : FacetColumns{});
    auto source = LogSource::create("pod-1", "app");
    const auto& lines = ordered_lines();
    constexpr size_t BATCH = 1000;
    std::vector<WorkerMsg> batch;
    size_t next = 0;
    for (auto _ : state) {
        // Copying 1,000 lines into messages is set-up work, so the clock stands still for it and
        // for clearing the previous batch.
        state.PauseTiming();
        batch.clear();
        for (size_t i = 0; i < BATCH; ++i)
            batch.emplace_back(std::in_place_type<LogLine>, state.range(0) ? source : nullptr,
                               LineText(lines[next++]));
        state.ResumeTiming();
        processor.handle_batch(batch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * BATCH));
}
// The iteration count is fixed because 1,000 iterations of 1,000 lines use up exactly the million
// lines of ordered_lines(). `next` does not wrap, so raising this count or BATCH needs more lines
// there, or the loop reads past the end.
BENCHMARK(BM_HandleLogLine)->Arg(0)->Arg(1)->ArgName("pod_log")->Iterations(1000);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
