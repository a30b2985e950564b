// A credential plugin's standard output, read as an ExecCredential of either API version. An
// accepted credential has a token or a certificate with its key, and its token is one line. Runs
// expand (fuzz_input.hpp), so the output can nest deeper than an input is long.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "sources/kube/exec_credential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    fuzz::FuzzInput input(data, size);
    kube::ExecConfig config;
    config.command = "plugin";
    config.api_version = input.flag() ? "client.authentication.k8s.io/v1"
                                      : "client.authentication.k8s.io/v1beta1";
    const std::string output = fuzz::expand_runs(input.rest());
    const auto credential = kube::parse_exec_credential(output, config);
    if (!credential) {
        FUZZ_CHECK(!credential.error().to_string().empty());
        return 0;
    }
    FUZZ_CHECK(!credential->token.empty() || !credential->client_cert_pem.empty());
    FUZZ_CHECK(credential->client_cert_pem.empty() == credential->client_key_pem.empty());
    FUZZ_CHECK(credential->token.find_first_of("\r\n") == std::string::npos);
    return 0;
}
