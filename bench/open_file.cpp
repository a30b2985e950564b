// Time from opening a log file to its last line in the log's records: the file
// reader, the channel and the log processor with the default searches, as a new
// file tab runs them.
//
//   trelvik_bench_open_file <log file> [runs]
//
// The file is usually made by trelvik_loggen (e.g. --lines 1000000). Every line
// of the file becomes one record, so the run ends when `log_data` holds as many
// records as the file has lines.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "processing/record_arena.hpp"
#include "sources/kube_svc.hpp"

namespace {

size_t count_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    size_t lines = 0;
    char last = '\n';
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        const auto got = size_t(in.gcount());
        for (size_t i = 0; i < got; ++i) lines += buffer[i] == '\n';
        last = buffer[got - 1];
    }
    return lines + (last != '\n');  // a last line without its newline counts too
}

}  // namespace

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <log file> [runs]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const size_t lines = count_lines(path);
    auto svc = trelvik::KubeSvc::create();
    if (!svc) {
        std::fprintf(stderr, "%s\n", svc.error().to_string().c_str());
        return 1;
    }
    std::vector<trelvik::SavedSearch> searches;
    for (const auto& search : trelvik::default_saved_searches())
        if (search.is_default) searches.push_back(search);

    std::printf("open_file: %zu lines, default searches: %zu\n", lines, searches.size());
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto stream = (*svc)->open_file_log(path, searches, [] {});
        while (stream->snapshot().all().size() < lines)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("run %d: last line after %.3f s (%.0f lines/s)\n", run + 1, took.count(),
                    double(lines) / took.count());
    }
    return 0;
}
