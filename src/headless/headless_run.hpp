#pragma once
// A headless run: the window's pipeline (readers, processor, searches, column sets, facet
// filters) over files or pods, with its lines or counts printed instead of drawn. It reads the
// stored configuration and never writes it. Called from the main thread before any other thread
// starts: SIGINT and SIGTERM are taken by a thread of the run, so that an interrupted follow
// ends cleanly.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "headless/command_line.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {

// The exit statuses of a headless run, as grep has them.
inline constexpr int EXIT_MATCHED = 0;     // success (and a search matched, when given)
// searches were given and none matched a line, or a container's log could not be read
inline constexpr int EXIT_NO_MATCH = 1;
inline constexpr int EXIT_FAILED = 2;      // an error, written to the error stream

struct HeadlessEnv {
    int out_fd = 1;           // the lines or counts
    std::FILE* err = stderr;  // errors, one line each, "trelvik: " first
    // The stored configuration (saved searches, column sets, proxy); none or a missing file:
    // the defaults.
    std::optional<std::filesystem::path> storage_path;
    KubeSvcOptions service;  // the cluster environment (KUBECONFIG, HOME, proxies)
};

// Runs to the end of the input (or, following, until interrupted or the output is closed) and
// returns the exit status.
int run_headless(const HeadlessOptions& options, HeadlessEnv env);

}  // namespace trelvik
