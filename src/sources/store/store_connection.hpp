#pragma once
// A stored log store connection made ready for the client: its password read from where the
// settings keep it, its CA file read, its time bound set. An address that holds a user or
// password is refused, since the address shows in messages. Blocking (the password may come
// from the desktop's secret store over D-Bus): call off the GUI thread.
#include "base/result.hpp"
#include "config/config.hpp"
#include "sources/store/store_client.hpp"

namespace trelvik::store {

// A CA file longer than this is refused.
inline constexpr uintmax_t MAX_CA_FILE_BYTES = uintmax_t(1) << 20;

Result<StoreConnection> client_connection(const StoreConnectionConfig& stored);

}  // namespace trelvik::store
