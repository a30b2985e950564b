#pragma once
// The user's kubeconfig, read with kubectl's rules: the files of KUBECONFIG (or
// ~/.kube/config) merged so that the first file to name an entry wins, paths relative to the
// file that holds them. A context then resolves to everything needed to reach its cluster.
//
// Error texts name files, fields and entries but never a token, key, password or the
// credentials of a proxy address.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env_vars.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"

namespace trelvik::kube {

// The kubeconfig's files and credential plugins read the environment given to them.
using trelvik::env_value;
using trelvik::EnvVars;
using trelvik::process_environment;

struct KubeContext {
    std::string name;
    std::string cluster;
    std::string user;
    std::optional<std::string> default_namespace;  // the context's "namespace", when not empty
};

// Paths below are absolute (resolved against the file that named them); "-data" fields keep
// their base64 text and are decoded when a context is resolved.
struct KubeCluster {
    std::string server;
    std::string certificate_authority;
    std::string certificate_authority_data;
    bool insecure_skip_tls_verify = false;
    std::string tls_server_name;
    std::string proxy_url;
};

struct ExecEnvVar {
    std::string name;
    std::string value;
};

// A client-go credential plugin (client.authentication.k8s.io/v1 or v1beta1).
struct ExecConfig {
    std::string command;  // absolute when it was written as a path, else looked up in PATH
    std::vector<std::string> args;
    std::vector<ExecEnvVar> env;  // added to the program's environment
    std::string api_version;
    std::string install_hint;
    bool provide_cluster_info = false;
    std::string interactive_mode;  // "Never", "IfAvailable", "Always"; empty: v1beta1 default
};

struct KubeUser {
    std::string client_certificate;
    std::string client_certificate_data;
    std::string client_key;
    std::string client_key_data;
    std::string token;
    std::string token_file;
    std::string username;
    std::string password;
    std::optional<ExecConfig> exec;
    std::optional<std::string> auth_provider;  // its name; such plugins are not supported
};

struct KubeConfig {
    std::vector<KubeContext> contexts;  // in order of first appearance across the files
    std::map<std::string, KubeCluster, std::less<>> clusters;
    std::map<std::string, KubeUser, std::less<>> users;
    std::optional<std::string> current_context;
    std::vector<std::filesystem::path> files;  // the files that were read, in merge order
    // Why the configuration is empty when KUBECONFIG named no existing file (kubectl then
    // works with an empty configuration too); empty otherwise.
    std::string notice;

    const KubeContext* find_context(std::string_view name) const;
    std::vector<std::string> context_names() const;
};

// The files to read: the entries of KUBECONFIG (colon-separated, empty entries and repeats
// dropped), else ~/.kube/config with the home folder from HOME or the password database.
std::vector<std::filesystem::path> kubeconfig_paths(const EnvVars& env);

// The files kubeconfig_paths names, absolute, when none of them exists: there is no kubeconfig
// to read, and these are the places looked at. Nothing when one of them exists.
std::optional<std::vector<std::filesystem::path>> absent_kubeconfig_files(const EnvVars& env);

// Reads and merges the files. Missing files in a KUBECONFIG list are skipped, and a list that
// names no existing file gives an empty configuration with a notice; an unreadable or
// malformed file, or a missing default file, is an error.
Result<KubeConfig> load_kubeconfig(const EnvVars& env);
Result<KubeConfig> load_kubeconfig_files(const std::vector<std::filesystem::path>& paths,
                                         bool skip_missing);

// One context resolved to its cluster and credentials.
struct ClusterConnection {
    std::string context;
    std::string server;  // with scheme, without a trailing "/"
    net::TlsSettings tls;  // CA, client certificate and key (PEM), insecure flag, server name
    std::string user;    // the user entry's name, for messages
    std::string token;   // from "token" or "tokenFile"; secret
    std::filesystem::path token_file;  // read again while the client lives, as tokens rotate
    std::string username;
    std::string password;            // secret
    std::optional<ExecConfig> exec;  // used only when no other credential is configured
    std::string proxy_url;           // the cluster's "proxy-url" as written
    std::optional<std::string> default_namespace;
};

// Fails for an unknown context, a missing cluster or user entry, unreadable files, bad base64,
// certificates or keys that do not load, and conflicting authentication methods.
Result<ClusterConnection> resolve_context(const KubeConfig& config, std::string_view context);

// A token file's token: its text without surrounding white space. Fails when the file cannot
// be read or the token holds control characters.
Result<std::string> read_token_file(const std::filesystem::path& path);

// The address with any "user:password@" part masked, for messages.
std::string redact_url(std::string_view url);

}  // namespace trelvik::kube
