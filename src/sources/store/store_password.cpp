#include "sources/store/store_password.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"

#ifdef TRELVIK_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace trelvik::store {
namespace {

// Closes a file descriptor when it goes out of scope.
struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string first_line(std::string text) {
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
}

Result<std::string> read_environment(const std::string& name) {
    if (name.empty()) return make_error("no environment variable is named for the password");
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
        return make_error("the environment variable " + outside_text(name) +
                          " that should hold the password is not set");
    }
    return std::string(value);
}

#ifdef TRELVIK_HAVE_LIBSECRET
const SecretSchema* password_schema() {
    static const SecretSchema schema = {
        "org.trelvik.LogStore",
        SECRET_SCHEMA_NONE,
        {{"connection", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string take_error(GError* error) {
    std::string text = error && error->message ? outside_text(error->message) : "no reason given";
    if (error) g_error_free(error);
    return text;
}
#endif

Result<std::string> read_secret_service(const std::string& name) {
#ifdef TRELVIK_HAVE_LIBSECRET
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(password_schema(), nullptr, &error, "connection",
                                               name.c_str(), nullptr);
    if (error != nullptr) {
        return make_error("the desktop's secret store cannot be read: " + take_error(error));
    }
    if (found == nullptr) {
        return make_error("the desktop's secret store holds no password for the connection " +
                          outside_text(name));
    }
    std::string password(found);
    secret_password_free(found);
    return password;
#else
    (void)name;
    return make_error("this build cannot reach the desktop's secret store");
#endif
}

}  // namespace

Result<std::string> read_password_file(const std::string& path) {
    const std::string where = "the password file " + outside_text(path);
    FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return make_error(where + " cannot be opened: " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return make_error(where + " cannot be examined: " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return make_error(where + " is not a regular file");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return make_error(fmt::format("{} may be read by others (mode {:04o}); make it 0600",
                                      where, info.st_mode & 07777));
    }
    std::string text;
    char buffer[1024];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return make_error(where + " cannot be read: " + std::strerror(errno));
        if (got == 0) break;
        text.append(buffer, size_t(got));
        if (text.size() > MAX_PASSWORD_FILE_BYTES) {
            return make_error(where + " is longer than a password file can be");
        }
    }
    std::string password = first_line(std::move(text));
    if (password.empty()) return make_error(where + " is empty");
    return password;
}

Result<std::string> read_store_password(const StoreConnectionConfig& connection) {
    switch (connection.password_source) {
        case PasswordSource::None: return std::string();
        case PasswordSource::SecretService: return read_secret_service(connection.name);
        case PasswordSource::File:
            if (connection.password_ref.empty())
                return make_error("no password file is named for the connection");
            return read_password_file(connection.password_ref);
        case PasswordSource::Environment: return read_environment(connection.password_ref);
    }
    return make_error("unknown password source");
}

bool secret_service_built() {
#ifdef TRELVIK_HAVE_LIBSECRET
    return true;
#else
    return false;
#endif
}

Status store_secret_password(std::string_view connection_name, std::string_view password) {
#ifdef TRELVIK_HAVE_LIBSECRET
    const std::string name(connection_name);
    const std::string secret(password);
    const std::string label = "Trelvik log store " + name;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.c_str(), nullptr, &error, "connection", name.c_str(),
                                   nullptr);
    if (!stored || error != nullptr) {
        return make_error("the desktop's secret store did not keep the password: " +
                          take_error(error));
    }
    return {};
#else
    (void)connection_name;
    (void)password;
    return make_error("this build cannot reach the desktop's secret store");
#endif
}

}  // namespace trelvik::store
