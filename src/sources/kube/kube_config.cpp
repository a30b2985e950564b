/*
 * Finds the kubeconfig files, merges them into one KubeConfig and turns a context of it into a
 * ClusterConnection. Files are read in order by a FileReader each, and the first definition of a
 * name wins. Loading only records where certificates, keys and tokens are; resolve_context opens
 * and checks them, so an unreadable key fails just the contexts that use it. It handles the
 * cluster before the user and settles the server's scheme last, since that depends on both.
 * Failures travel as Result values, and yaml-cpp's exceptions are caught in load_kubeconfig_files.
 */
#include "sources/kube/kube_config.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "sources/kube/base64.hpp"

namespace trelvik::kube {
namespace fs = std::filesystem;

namespace {

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

Result<std::string> read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream buffer;
    // An empty file inserts nothing, which sets the fail bit on buffer and not on in, so it reads
    // as an empty string instead of an error.
    buffer << in.rdbuf();
    if (in.bad()) return make_error("cannot read " + path.string() + ": read failed");
    return buffer.str();
}

std::optional<fs::path> home_dir(const EnvVars& env) {
    if (auto home = env_value(env, "HOME")) return fs::path(*home);
    // Without HOME the password database is asked. Its entry lives in storage that a later call
    // may overwrite, so the folder is copied into a path at once.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

// ---- YAML reading ----

// Reading one file; errors say which file and which entry.
class FileReader {
public:
    // The file's folder is the base for relative paths inside it. load_kubeconfig_files passes an
    // absolute path, which makes the resolved paths independent of later changes of the working
    // directory.
    FileReader(const fs::path& file) : file_(file), dir_(file.parent_path()) {}

    // Adds one file's entries to into. The files of one load must share seen_contexts, as it is
    // what recognises a context that an earlier file has defined.
    Status read(const YAML::Node& root, KubeConfig& into, std::set<std::string>& seen_contexts);

private:
    Error error(const std::string& what) const {
        return Error("kubeconfig " + file_.string() + ": " + what);
    }
    Result<std::optional<std::string>> string_field(const YAML::Node& map, const char* key,
                                                    const std::string& where) const;
    Result<bool> bool_field(const YAML::Node& map, const char* key, const std::string& where) const;
    // An empty path means the field is not set and must stay empty; joined with the folder it
    // would look like a configured file. In /etc/kube/config, "certs/ca.pem" becomes
    // "/etc/kube/certs/ca.pem".
    std::string resolve_path(const std::string& path) const {
        if (path.empty() || fs::path(path).is_absolute()) return path;
        return (dir_ / path).lexically_normal().string();
    }
    // Calls `entry(name, body)` for each item of a named list such as "clusters".
    template <class F>
    Status named_list(const YAML::Node& root, const char* list, const char* body_key, F entry);

    Result<KubeCluster> cluster(const YAML::Node& body, const std::string& where) const;
    Result<KubeUser> user(const YAML::Node& body, const std::string& where) const;
    Result<ExecConfig> exec(const YAML::Node& body, const std::string& where) const;
    Result<KubeContext> context(const YAML::Node& body, const std::string& where) const;

    fs::path file_;
    fs::path dir_;
};

Result<std::optional<std::string>> FileReader::string_field(const YAML::Node& map, const char* key,
                                                            const std::string& where) const {
    // The map is const, so looking up an absent key yields an undefined node and adds nothing.
    // Absent and null both give no value, while "" gives an empty string. Scalars keep their
    // written text, so an unquoted 0123 stays "0123".
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return std::optional<std::string>();
    if (!node.IsScalar())
        return std::unexpected(error(where + ": field \"" + key + "\" must be a string"));
    return std::optional<std::string>(node.Scalar());
}

// An absent flag is false, but a value that is no boolean is an error, so that a misspelt setting
// does not silently turn into false. yaml-cpp also takes forms such as yes and on.
Result<bool> FileReader::bool_field(const YAML::Node& map, const char* key,
                                    const std::string& where) const {
    const YAML::Node node = map[key];
    if (!node || node.IsNull()) return false;
    bool value = false;
    if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
        return std::unexpected(error(where + ": field \"" + key + "\" must be true or false"));
    return value;
}

// Walks the list in order and stops at the first error, including one returned by entry. The body
// handed to entry is a mapping in each case, so the readers can look up fields without checking
// its type.
template <class F>
Status FileReader::named_list(const YAML::Node& root, const char* list, const char* body_key,
                              F entry) {
    const YAML::Node items = root[list];
    if (!items || items.IsNull()) return {};
    if (!items.IsSequence()) return std::unexpected(error(std::string(list) + " must be a list"));
    std::set<std::string> names;
    for (const auto& item : items) {
        if (!item.IsMap())
            return std::unexpected(error("an entry of " + std::string(list) + " is not a mapping"));
        auto name = string_field(item, "name", list);
        if (!name) return std::unexpected(name.error());
        if (!*name || (*name)->empty()) continue;  // unnamed entries cannot be referred to
        // The set lives for one list of one file, so only a repetition there is an error. The same
        // name in a later file is legal and is dropped by the callbacks in read.
        if (!names.insert(**name).second)
            return std::unexpected(error("duplicate name " + in_quotes(**name) + " in " + list));
        const YAML::Node found = item[body_key];
        if (found && !found.IsNull() && !found.IsMap())
            return std::unexpected(
                error(in_quotes(**name) + " in " + list + ": " + body_key + " must be a mapping"));
        // An entry without a body (or with an empty one) reads as one with no fields.
        const YAML::Node body = found && found.IsMap() ? found : YAML::Node(YAML::NodeType::Map);
        if (auto ok = entry(**name, body); !ok) return ok;
    }
    return {};
}

// Leaves the enclosing function with the error when the field is malformed, and assigns target
// only when the field is present. An absent field thus keeps whatever target held before, which
// matters when a variable is used for several fields. The loop makes the macro a single statement.
#define TRY_FIELD(target, expr)                              \
    do {                                                     \
        auto field_ = (expr);                                \
        if (!field_) return std::unexpected(field_.error()); \
        if (*field_) target = std::move(**field_);           \
    } while (false)

Result<KubeCluster> FileReader::cluster(const YAML::Node& body, const std::string& where) const {
    KubeCluster out;
    TRY_FIELD(out.server, string_field(body, "server", where));
    std::string ca;
    TRY_FIELD(ca, string_field(body, "certificate-authority", where));
    // Resolved here because the merged KubeConfig does not record which file an entry came from.
    out.certificate_authority = resolve_path(ca);
    TRY_FIELD(out.certificate_authority_data,
              string_field(body, "certificate-authority-data", where));
    TRY_FIELD(out.tls_server_name, string_field(body, "tls-server-name", where));
    TRY_FIELD(out.proxy_url, string_field(body, "proxy-url", where));
    auto insecure = bool_field(body, "insecure-skip-tls-verify", where);
    if (!insecure) return std::unexpected(insecure.error());
    out.insecure_skip_tls_verify = *insecure;
    return out;
}

Result<ExecConfig> FileReader::exec(const YAML::Node& body, const std::string& where) const {
    const std::string here = where + ": exec";
    if (!body.IsMap()) return std::unexpected(error(here + " must be a mapping"));
    ExecConfig out;
    TRY_FIELD(out.command, string_field(body, "command", here));
    // A command written as a path is relative to this file; a bare name is looked up in PATH.
    if (out.command.find('/') != std::string::npos) out.command = resolve_path(out.command);
    TRY_FIELD(out.api_version, string_field(body, "apiVersion", here));
    TRY_FIELD(out.install_hint, string_field(body, "installHint", here));
    TRY_FIELD(out.interactive_mode, string_field(body, "interactiveMode", here));
    auto cluster_info = bool_field(body, "provideClusterInfo", here);
    if (!cluster_info) return std::unexpected(cluster_info.error());
    out.provide_cluster_info = *cluster_info;

    if (const YAML::Node args = body["args"]; args && !args.IsNull()) {
        if (!args.IsSequence()) return std::unexpected(error(here + ": args must be a list"));
        for (const auto& arg : args) {
            // Any scalar is taken as its text, so an unquoted 8080 becomes the argument "8080". A
            // null item is refused, as leaving it out would shift the arguments behind it.
            if (!arg.IsScalar())
                return std::unexpected(error(here + ": args must be a list of strings"));
            out.args.push_back(arg.Scalar());
        }
    }
    if (const YAML::Node vars = body["env"]; vars && !vars.IsNull()) {
        if (!vars.IsSequence()) return std::unexpected(error(here + ": env must be a list"));
        for (const auto& var : vars) {
            if (!var.IsMap())
                return std::unexpected(error(here + ": env entries need name and value"));
            ExecEnvVar entry;
            TRY_FIELD(entry.name, string_field(var, "name", here + " env"));
            TRY_FIELD(entry.value, string_field(var, "value", here + " env"));
            // The environment holds NAME=VALUE strings, so a name with "=" would be split in the
            // wrong place: name "A=B" with value "c" would read back as A set to "B=c". A missing
            // value is kept as an empty one.
            if (entry.name.empty() || entry.name.find('=') != std::string::npos)
                return std::unexpected(error(here + ": env entry with an invalid name"));
            out.env.push_back(std::move(entry));
        }
    }
    return out;
}

Result<KubeUser> FileReader::user(const YAML::Node& body, const std::string& where) const {
    KubeUser out;
    std::string path;
    TRY_FIELD(path, string_field(body, "client-certificate", where));
    out.client_certificate = resolve_path(path);
    // TRY_FIELD leaves path alone when the key is absent. Without clearing it, a user with a
    // client-certificate but no client-key would get the certificate's path as the key.
    path.clear();
    TRY_FIELD(path, string_field(body, "client-key", where));
    out.client_key = resolve_path(path);
    path.clear();
    TRY_FIELD(path, string_field(body, "tokenFile", where));
    out.token_file = resolve_path(path);
    TRY_FIELD(out.client_certificate_data, string_field(body, "client-certificate-data", where));
    TRY_FIELD(out.client_key_data, string_field(body, "client-key-data", where));
    TRY_FIELD(out.token, string_field(body, "token", where));
    TRY_FIELD(out.username, string_field(body, "username", where));
    TRY_FIELD(out.password, string_field(body, "password", where));
    if (const YAML::Node exec_node = body["exec"]; exec_node && !exec_node.IsNull()) {
        auto config = exec(exec_node, where);
        if (!config) return std::unexpected(config.error());
        out.exec = std::move(*config);
    }
    if (const YAML::Node provider = body["auth-provider"]; provider && !provider.IsNull()) {
        // Only the name is kept, for the message in resolve_user. Refusing the entry here would
        // fail the whole load, even for contexts that do not use this user.
        std::string name = "unnamed";
        if (provider.IsMap() && provider["name"] && provider["name"].IsScalar())
            name = provider["name"].Scalar();
        out.auth_provider = name;
    }
    return out;
}

Result<KubeContext> FileReader::context(const YAML::Node& body, const std::string& where) const {
    KubeContext out;
    TRY_FIELD(out.cluster, string_field(body, "cluster", where));
    TRY_FIELD(out.user, string_field(body, "user", where));
    std::string ns;
    TRY_FIELD(ns, string_field(body, "namespace", where));
    // An empty namespace counts as none, so a default_namespace that is set is never empty.
    if (!ns.empty()) out.default_namespace = std::move(ns);
    return out;
}

#undef TRY_FIELD

Status FileReader::read(const YAML::Node& root, KubeConfig& into,
                        std::set<std::string>& seen_contexts) {
    // An empty file, or one with only comments, adds nothing and is no error.
    if (!root || root.IsNull()) return {};
    if (!root.IsMap()) return std::unexpected(error("not a kubeconfig (expected a mapping)"));

    // References between entries are not checked while reading, since a context may name a cluster
    // or user that a later file defines; resolve_context looks them up after the merge.
    auto clusters = named_list(root, "clusters", "cluster",
                               [&](const std::string& name, const YAML::Node& body) -> Status {
                                   auto entry = cluster(body, "cluster " + in_quotes(name));
                                   if (!entry) return std::unexpected(entry.error());
                                   // try_emplace keeps an existing entry, so the earlier file wins
                                   // as a whole and fields are not mixed. The later entry has
                                   // still been parsed, and a malformed field in it fails the
                                   // load.
                                   into.clusters.try_emplace(name, std::move(*entry));
                                   return {};
                               });
    if (!clusters) return clusters;
    auto users = named_list(root, "users", "user",
                            [&](const std::string& name, const YAML::Node& body) -> Status {
                                auto entry = user(body, "user " + in_quotes(name));
                                if (!entry) return std::unexpected(entry.error());
                                into.users.try_emplace(name, std::move(*entry));
                                return {};
                            });
    if (!users) return users;
    auto contexts = named_list(root, "contexts", "context",
                               [&](const std::string& name, const YAML::Node& body) -> Status {
                                   auto entry = context(body, "context " + in_quotes(name));
                                   if (!entry) return std::unexpected(entry.error());
                                   // Contexts sit in a vector to keep their order, so the set does
                                   // what try_emplace does for the maps. If two files define
                                   // "dev", the first one's cluster, user and namespace stay.
                                   if (!seen_contexts.insert(name).second) return {};
                                   entry->name = name;
                                   into.contexts.push_back(std::move(*entry));
                                   return {};
                               });
    if (!contexts) return contexts;

    auto current = string_field(root, "current-context", "current-context");
    if (!current) return std::unexpected(current.error());
    // The first file with a non-empty current-context decides; an empty one leaves the choice to
    // the files after it.
    if (!into.current_context && *current && !(*current)->empty())
        into.current_context = std::move(**current);
    return {};
}

// ---- certificates ----

struct BioFree {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed allocation or parse
    // needs no special case, here or in the two deleters below.
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The BIO reads the string's own bytes without copying them, so data must outlive it and stay
// unchanged. Do not pass a temporary.
BioPtr memory_bio(const std::string& data) {
    return BioPtr(BIO_new_mem_buf(data.data(), int(data.size())));
}

// Never asks for a pass phrase: an encrypted key simply fails to load.
int no_pass_phrase(char*, int, int, void*) { return 0; }

// Counts up to the first read that fails. Running out of data is such a failure too, so the loop
// ends for good and bad input alike and the count tells them apart only by being zero.
size_t count_certificates(const std::string& pem) {
    auto bio = memory_bio(pem);
    size_t count = 0;
    while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, no_pass_phrase, nullptr)}) ++count;
    // The failed read that ended the loop leaves an entry in this thread's OpenSSL error queue,
    // where a later TLS call could mistake it for its own.
    ERR_clear_error();
    return count;
}

// Compares the key with the first certificate in the PEM text; any chain certificates after it are
// not looked at.
Status check_client_pair(const std::string& cert_pem, const std::string& key_pem,
                         const std::string& user) {
    auto cert_bio = memory_bio(cert_pem);
    X509Ptr cert{PEM_read_bio_X509(cert_bio.get(), nullptr, no_pass_phrase, nullptr)};
    auto key_bio = memory_bio(key_pem);
    KeyPtr key{PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_pass_phrase, nullptr)};
    // The null checks come first because X509_check_private_key needs both objects. A pair that
    // failed to parse also gives false, so the messages below test cert and key before they speak
    // of a mismatch.
    const bool matches = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_clear_error();
    if (!cert)
        return make_error("client certificate of user " + in_quotes(user) +
                          " is not a valid PEM certificate");
    if (!key)
        return make_error("client key of user " + in_quotes(user) +
                          " is not a valid unencrypted PEM private key");
    if (!matches)
        return make_error("client certificate and key of user " + in_quotes(user) +
                          " do not match");
    return {};
}

// The bytes of a "-data" field, else of the file; empty when neither is set.
Result<std::string> data_or_file(const std::string& data, const std::string& file,
                                 const std::string& what) {
    // Inline data wins over the file, which is then not even opened.
    if (!data.empty()) {
        auto decoded = decode_base64(data);
        if (!decoded) return make_error(what + "-data is not valid base64");
        return std::move(*decoded);
    }
    // Neither being set is no error here; the caller decides whether the value is required.
    if (file.empty()) return std::string();
    return with_context(read_text_file(file), what);
}

// The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative and
// count as below 0x20. A line break inside a value sent in a request header would split the
// header. Tabs are refused too.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Like client-go: a server without a scheme is https when TLS settings (a CA, the insecure
// flag, a client certificate) are present.
std::string normalise_server(std::string server, bool has_tls) {
    if (server.find("://") == std::string::npos)
        server = (has_tls ? "https://" : "http://") + server;
    while (server.ends_with('/')) server.pop_back();
    return server;
}

// Fills the cluster's part of out once its checks have passed. The server is left as written, so
// out is not ready for use until resolve_context has finished.
Status resolve_cluster(const KubeCluster& cluster, const std::string& name,
                       ClusterConnection& out) {
    const std::string where = "cluster " + in_quotes(name);
    if (cluster.server.empty()) return make_error(where + " has no server address");
    auto ca = data_or_file(cluster.certificate_authority_data, cluster.certificate_authority,
                           "certificate-authority");
    if (!ca) return std::unexpected(std::move(ca.error()).context(where));
    // Parsing the CA now reports a wrong file as a configuration error that names the cluster,
    // before a connection is tried. Having no CA at all is accepted.
    if (!ca->empty() && count_certificates(*ca) == 0)
        return make_error(where + ": the certificate authority holds no valid PEM certificate");
    // The two settings contradict each other: one asks for verification against this CA, the other
    // for none.
    if (!ca->empty() && cluster.insecure_skip_tls_verify)
        return make_error(where +
                          ": specifying a root certificates file with the insecure flag is not "
                          "allowed");
    out.tls.ca_pem = std::move(*ca);
    out.tls.insecure = cluster.insecure_skip_tls_verify;
    out.tls.server_name = cluster.tls_server_name;
    out.proxy_url = cluster.proxy_url;
    out.server = cluster.server;  // normalised once the user's certificate is known
    return {};
}

// Reads the user's certificate, key and token into out and refuses combinations that leave the
// authentication method unclear. An auth provider is refused first, before any of the user's files
// is opened.
Status resolve_user(const KubeUser& user, const std::string& name, ClusterConnection& out) {
    const std::string where = "user " + in_quotes(name);
    if (user.auth_provider)
        return make_error(where + ": auth provider " + in_quotes(*user.auth_provider) +
                          " is not supported; use a credential plugin (exec) instead");
    auto cert =
        data_or_file(user.client_certificate_data, user.client_certificate, "client-certificate");
    if (!cert) return std::unexpected(std::move(cert.error()).context(where));
    auto key = data_or_file(user.client_key_data, user.client_key, "client-key");
    if (!key) return std::unexpected(std::move(key.error()).context(where));
    // Contents are compared, not fields, so a certificate from inline data may be paired with a
    // key from a file.
    if (cert->empty() != key->empty())
        return make_error(where + ": a client certificate needs both certificate and key");
    if (!cert->empty()) {
        // Checked before the move, so out.tls receives both halves of a matching pair or neither.
        if (auto ok = check_client_pair(*cert, *key, name); !ok) return ok;
        out.tls.client_cert_pem = std::move(*cert);
        out.tls.client_key_pem = std::move(*key);
    }

    out.token = user.token;
    // An inline token wins over tokenFile. out.token_file is set only when the token really came
    // from that file, so a non-empty path tells the two cases apart.
    if (out.token.empty() && !user.token_file.empty()) {
        auto token = read_token_file(user.token_file);
        if (!token) return std::unexpected(std::move(token.error()).context(where + ": tokenFile"));
        out.token = std::move(*token);
        out.token_file = user.token_file;
    }
    // A token from a file has been trimmed and checked already, so this is for the inline one,
    // which is not trimmed: a YAML block scalar that ends in a line break is refused.
    if (has_control_character(out.token))
        return make_error(where + ": the token contains invalid characters");
    out.username = user.username;
    out.password = user.password;
    if (has_control_character(out.username) || has_control_character(out.password))
        return make_error(where + ": the username or password contains invalid characters");
    // Either half is enough to count as basic authentication. The token tested next may also come
    // from tokenFile. A client certificate is not counted, so it may accompany a token or a
    // password.
    const bool basic = !out.username.empty() || !out.password.empty();
    if (!out.token.empty() && basic)
        return make_error("more than one authentication method found for " + where +
                          "; found [token basicAuth], only one is allowed");
    // The plugin is passed on even beside a token or password; no choice between them is made
    // here.
    out.exec = user.exec;
    return {};
}

}  // namespace

// ---- public ----

const KubeContext* KubeConfig::find_context(std::string_view name) const {
    // The pointer refers into contexts and is valid only while this KubeConfig lives and the
    // vector is unchanged. Loading keeps the names unique, so the first match is the only one.
    for (const auto& context : contexts)
        if (context.name == name) return &context;
    return nullptr;
}

std::vector<std::string> KubeConfig::context_names() const {
    std::vector<std::string> names;
    for (const auto& context : contexts) names.push_back(context.name);
    return names;
}

std::vector<fs::path> kubeconfig_paths(const EnvVars& env) {
    std::vector<fs::path> paths;
    if (auto list = env_value(env, "KUBECONFIG")) {
        // Duplicates are recognised by their text: "a:b:a" gives a and b, but "a" and "./a" both
        // stay.
        std::set<std::string> seen;
        std::string_view rest = *list;
        while (true) {
            // Without a further colon the position is npos and substr takes the whole rest, which
            // is the last entry. Empty entries, as in "a::b" or after a final colon, are skipped.
            const auto colon = rest.find(':');
            const std::string entry(rest.substr(0, colon));
            if (!entry.empty() && seen.insert(entry).second) paths.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A list with no names in it, such as ":", falls through to the file in the home folder.
        if (!paths.empty()) return paths;
    }
    if (auto home = home_dir(env)) paths.push_back(*home / ".kube" / "config");
    return paths;
}

// Gives the absolute paths looked at when none of them exists, and no value as soon as one does.
// An empty vector therefore means that there was nowhere to look.
std::optional<std::vector<fs::path>> absent_kubeconfig_files(const EnvVars& env) {
    std::vector<fs::path> looked_at;
    for (const auto& given : kubeconfig_paths(env)) {
        std::error_code ec;
        fs::path path = fs::absolute(given, ec).lexically_normal();
        if (fs::exists(path, ec)) return std::nullopt;
        looked_at.push_back(std::move(path));
    }
    return looked_at;
}

Result<KubeConfig> load_kubeconfig(const EnvVars& env) {
    // Files named by KUBECONFIG may be absent and are skipped. The default file is not skipped, so
    // its absence surfaces as a read error with the path.
    const bool from_list = env_value(env, "KUBECONFIG").has_value();
    const auto paths = kubeconfig_paths(env);
    if (paths.empty())
        return make_error("no kubeconfig: neither KUBECONFIG nor a home folder is set");
    return load_kubeconfig_files(paths, from_list);
}

Result<KubeConfig> load_kubeconfig_files(const std::vector<fs::path>& paths, bool skip_missing) {
    KubeConfig config;
    // Declared outside the loop so that it spans the files; one set per file would let a later
    // file add a second context of the same name.
    std::set<std::string> seen_contexts;
    for (const auto& given : paths) {
        std::error_code ec;
        const fs::path path = fs::absolute(given, ec).lexically_normal();
        if (skip_missing && !fs::exists(path, ec)) continue;
        // Opening a folder as a stream can succeed on Linux and fail only when reading, so folders
        // are caught here for a clear message.
        if (fs::is_directory(path, ec))
            return make_error("kubeconfig " + path.string() + ": is a folder, not a file");
        auto text = read_text_file(path);
        if (!text) return std::unexpected(text.error());
        YAML::Node root;
        try {
            root = YAML::Load(*text);
        } catch (const YAML::Exception& e) {
            // yaml-cpp's messages give the position and the kind of fault, not the content.
            return make_error("kubeconfig " + path.string() + ": invalid YAML: " + e.what());
        }
        // yaml-cpp can also throw while nodes are being accessed, after the text has parsed; this
        // turns such an exception into an error that names the file.
        try {
            if (auto ok = FileReader(path).read(root, config, seen_contexts); !ok)
                return std::unexpected(ok.error());
        } catch (const YAML::Exception& e) {
            return make_error("kubeconfig " + path.string() + ": " + e.what());
        }
        // Reached only after a successful read, so files lists what was really merged, including
        // empty files.
        config.files.push_back(path);
    }
    if (config.files.empty()) {
        std::string list;
        for (const auto& path : paths) list += (list.empty() ? "" : ":") + path.string();
        // An empty configuration with a notice is returned instead of an error, so a caller can
        // still work with it. resolve_context appends the notice when a context is then not found.
        if (skip_missing) {
            config.notice = "no kubeconfig file found: KUBECONFIG names " + list;
            return config;
        }
        return make_error("no kubeconfig file found (looked for " + list + ")");
    }
    return config;
}

Result<std::string> read_token_file(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    // Token files often end in a line break, which must not become part of the token: "abc" plus a
    // newline gives "abc". A break in the middle survives the trimming and is refused below. An
    // empty file gives an empty token.
    std::string token(trim(*text, " \t\r\n"));
    if (has_control_character(token))
        return make_error(path.string() + ": the token contains invalid characters");
    return token;
}

Result<ClusterConnection> resolve_context(const KubeConfig& config, std::string_view name) {
    const KubeContext* context = config.find_context(name);
    if (context == nullptr)
        return make_error("context " + in_quotes(name) + " does not exist" +
                          (config.notice.empty() ? "" : " (" + config.notice + ")"));
    ClusterConnection out;
    out.context = context->name;
    out.default_namespace = context->default_namespace;
    out.user = context->user;

    // A cluster is required, while a context without a user is accepted and yields a connection
    // without credentials.
    if (context->cluster.empty())
        return make_error("context " + in_quotes(name) + " names no cluster");
    const auto cluster = config.clusters.find(context->cluster);
    if (cluster == config.clusters.end())
        return make_error("cluster " + in_quotes(context->cluster) + " of context " +
                          in_quotes(name) + " does not exist");
    if (auto ok = resolve_cluster(cluster->second, cluster->first, out); !ok)
        return std::unexpected(ok.error());

    if (!context->user.empty()) {
        const auto user = config.users.find(context->user);
        if (user == config.users.end())
            return make_error("user " + in_quotes(context->user) + " of context " +
                              in_quotes(name) + " does not exist");
        if (auto ok = resolve_user(user->second, user->first, out); !ok)
            return std::unexpected(ok.error());
    }
    // Must follow both resolve steps: a client certificate alone is enough to make a server
    // without a scheme https, and it is known only once the user has been read.
    out.server = normalise_server(std::move(out.server), !out.tls.ca_pem.empty() ||
                                                             out.tls.insecure ||
                                                             !out.tls.client_cert_pem.empty());
    return out;
}

std::string redact_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    // A URL without a scheme is handled too: "u:p@proxy:3128" becomes "***@proxy:3128".
    const size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", authority_start);
    const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, authority_start));
    out += "***@";
    out += url.substr(authority_start + at + 1);
    return out;
}

}  // namespace trelvik::kube
