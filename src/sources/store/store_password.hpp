#pragma once
// A log store connection's password, from where the settings say it is kept: the desktop's
// secret store (libsecret, under the connection's name), a file only its owner may read, or an
// environment variable. The password is held only in memory; no message of this module
// contains it. Blocking (the secret store answers over D-Bus): call off the GUI thread.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/config.hpp"

namespace trelvik::store {

// A password file longer than this is not a password file.
inline constexpr size_t MAX_PASSWORD_FILE_BYTES = 4096;

// The connection's password (empty for PasswordSource::None), or one line saying where it was
// looked for and why it is not there.
Result<std::string> read_store_password(const StoreConnectionConfig& connection);

// The first line of the file at `path`, refused unless it is a regular file that neither its
// group nor others may read or write (mode 0600 or 0400).
Result<std::string> read_password_file(const std::string& path);

// Whether this build can reach the desktop's secret store.
bool secret_service_built();
// Keeps `password` in the desktop's secret store under the connection's name.
Status store_secret_password(std::string_view connection_name, std::string_view password);

}  // namespace trelvik::store
