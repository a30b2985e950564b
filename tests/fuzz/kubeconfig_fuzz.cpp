// Kubeconfig files: the input is up to three files (cut at "#~next~\n"), merged through a
// KUBECONFIG list as kubectl does, and every context resolved to its cluster and credentials
// (relative file names land in the files' own folder). A proxy address is masked for messages.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "sources/kube/kube_config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvik;

// The process's own folder for the files, made once.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kubeconfig-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    std::string list;
    size_t index = 0;
    for (const auto part : input.parts("#~next~\n")) {
        if (index == 3) break;
        const fs::path file = work_dir() / ("config-" + std::to_string(index++));
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(part.data(), std::streamsize(part.size()));
        list += (list.empty() ? "" : ":") + file.string();
    }
    const kube::EnvVars env{{"KUBECONFIG", list}, {"HOME", work_dir().string()}};
    const auto config = kube::load_kubeconfig(env);
    if (!config) {
        FUZZ_CHECK(!config.error().to_string().empty());
        return 0;
    }
    for (const auto& name : config->context_names()) {
        const auto connection = kube::resolve_context(*config, name);
        if (connection) (void)kube::redact_url(connection->proxy_url);
    }
    return 0;
}
