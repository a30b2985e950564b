#pragma once
// A real log store server for tests: the system's clickhouse-server started with a config of
// its own in a temporary folder, on 127.0.0.1 and a free port (HTTP only), as nobody when the
// tests run as root, and stopped at the end. Two accounts: the default one (no password, for
// setting up tables) and a reader limited to reading (readonly=1) with a fresh password.
#include <sys/types.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "sources/store/store_client.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::testing {

class StoreServer {
public:
    struct Options {
        bool query_log = false;  // every query in system.query_log, with its time on the server
    };
    // Starts the server and waits until it answers `SELECT 1`.
    static Result<std::unique_ptr<StoreServer>> start(std::shared_ptr<net::HttpClient> http,
                                                      Options options);
    static Result<std::unique_ptr<StoreServer>> start(std::shared_ptr<net::HttpClient> http) {
        return start(std::move(http), Options{});
    }
    ~StoreServer();
    StoreServer(const StoreServer&) = delete;
    StoreServer& operator=(const StoreServer&) = delete;

    std::string url() const;
    const std::string& reader_password() const { return reader_password_; }
    // Connections as the reader and as the default account.
    store::StoreConnection reader() const;
    store::StoreConnection admin() const;
    // Runs a statement (with any data after it) as the default account.
    Status exec(std::string sql) const;
    // What the server wrote to its log, for failure messages.
    std::string log_text() const;

private:
    StoreServer(std::shared_ptr<net::HttpClient> http);
    Status launch(const Options& options);
    Status wait_ready();
    void stop();

    std::shared_ptr<net::HttpClient> http_;
    TempDir dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string reader_password_;
};

}  // namespace trelvik::testing
