/*
 * Runs a real ClickHouse server for tests, in a temporary folder and on a loopback port. start()
 * constructs the object, launch() writes the configuration and spawns the process, and
 * wait_ready() polls until a query is answered or the process has gone. pid_ carries the state
 * between them: a positive value is a child still to be stopped and reaped, -1 means there is
 * none. Tests connect through reader() with restricted rights, while exec() and the readiness
 * check go through admin(). If the server does not become ready, its logs are put into the error.
 */
#include "store_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* SERVER_BINARY = "/usr/sbin/clickhouse-server";
constexpr const char* READER = "reader";

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads back which one.
// The socket is closed again before returning so that the server itself can bind the port.
Result<uint16_t> free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return make_error("no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) return make_error("cannot find a free port");
    return ntohs(address.sin_port);
}

// Placeholder 0 is the folder, 1 the port and 2 the optional query log section. All paths lie
// below the test's own folder, so parallel servers do not share data. The short flush interval
// makes logged queries show up in system.query_log after about 200 ms.
std::string config_xml(const fs::path& dir, uint16_t port, bool query_log) {
    const std::string d = dir.string();
    const std::string log =
        query_log ? "<query_log><database>system</database><table>query_log</table>"
                    "<flush_interval_milliseconds>200</flush_interval_milliseconds></query_log>"
                  : "";
    return fmt::format(R"(<yandex>{2}
  <logger><level>warning</level><log>{0}/server.log</log><errorlog>{0}/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>{1}</http_port>
  <path>{0}/data/</path>
  <tmp_path>{0}/tmp/</tmp_path>
  <user_files_path>{0}/user_files/</user_files_path>
  <format_schema_path>{0}/format_schemas/</format_schema_path>
  <users_config>{0}/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>268435456</mark_cache_size>
</yandex>
)",
                       d, port, log);
}

// The reader's profile sets readonly to 1, under which the server refuses writes and changes of
// settings. The password is inserted without escaping, so it must hold no character that is
// special in XML.
std::string users_xml(const std::string& reader_password, bool query_log) {
    const char* log = query_log ? "<log_queries>1</log_queries>" : "";
    return fmt::format(R"(<yandex>
  <profiles><default>{2}</default><reading><readonly>1</readonly>{2}</reading></profiles>
  <users>
    <default><password></password><networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile><quota>default</quota></default>
    <{0}><password>{1}</password><networks><ip>127.0.0.1</ip></networks>
      <profile>reading</profile><quota>default</quota></{0}>
  </users>
  <quotas><default></default></quotas>
</yandex>
)",
                       READER, reader_password, log);
}

// Hands the folder to nobody, so a server that runs as nobody may write in it.
Status give_to_nobody(const fs::path& dir) {
    const passwd* user = ::getpwnam("nobody");
    const group* grp = ::getgrnam("nogroup");
    if (!user || !grp) return make_error("no user nobody or group nogroup");
    // The recursive iterator yields what is inside the folder but not the folder itself, so that
    // is added by hand.
    std::vector<fs::path> paths = {dir};
    for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
    for (const auto& path : paths) {
        if (::chown(path.c_str(), user->pw_uid, grp->gr_gid) != 0) {
            return make_error("cannot hand " + path.string() + " to nobody");
        }
    }
    return {};
}

}  // namespace

StoreServer::StoreServer(std::shared_ptr<net::HttpClient> http) : http_(std::move(http)) {
    // A fresh password each run: hex digits, so it needs no escaping in the XML.
    reader_password_ = Uuid::new_v4().to_string();
}

Result<std::unique_ptr<StoreServer>> StoreServer::start(std::shared_ptr<net::HttpClient> http,
                                                        Options options) {
    if (!fs::exists(SERVER_BINARY)) {
        return make_error(std::string(SERVER_BINARY) +
                          " is missing; scripts/bootstrap.sh installs clickhouse-server");
    }
    // From here on an early return destroys the object, and its destructor stops a process that
    // was already launched.
    std::unique_ptr<StoreServer> server(new StoreServer(std::move(http)));
    if (auto launched = server->launch(options); !launched) return std::unexpected(launched.error());
    if (auto ready = server->wait_ready(); !ready) {
        // The log text is read while `server` still exists; its temporary folder holds the log
        // files.
        return std::unexpected(std::move(ready.error()).context(server->log_text()));
    }
    return server;
}

StoreServer::~StoreServer() {
    // Where this was the engine's last user, its kept-alive connections close now; the server
    // would otherwise wait seconds for them before it exits.
    http_.reset();
    stop();
}

Status StoreServer::launch(const Options& options) {
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    port_ = *port;
    const fs::path dir = dir_.path();
    for (const char* sub : {"data", "tmp", "user_files", "format_schemas"}) {
        fs::create_directories(dir / sub);
    }
    write_file(dir / "config.xml", config_xml(dir, port_, options.query_log));
    write_file(dir / "users.xml", users_xml(reader_password_, options.query_log));
    const std::string config = "--config-file=" + (dir / "config.xml").string();
    std::vector<std::string> args;
    // Ownership is handed over only after the folders and XML files are written, since chown
    // reaches only what exists. setpriv then replaces itself with the server, so the spawned pid
    // is the server's own.
    if (::geteuid() == 0) {
        if (auto given = give_to_nobody(dir); !given) return given;
        args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    args.push_back(SERVER_BINARY);
    args.push_back(config);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, so that vector must not change until the
    // process has been spawned.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir / "stdout.log").string();
    // The actions run in this order in the child: standard output is opened first and only then
    // copied to standard error, so both end up in one file. It is opened before setpriv gives up
    // root's rights, and the open descriptor survives that change.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. pid_ is reset because its
    // content is unspecified after a failure, and stop() would signal whatever positive number it
    // held.
    if (rc != 0) {
        pid_ = -1;
        return make_error("cannot start " + args.front() + ": " + std::strerror(rc));
    }
    return {};
}

Status StoreServer::wait_ready() {
    store::StoreClient client(http_, admin());
    std::string last_error = "no answer";
    bool exited = false;
    const bool ready = wait_until(
        [&] {
            int status = 0;
            // Notices a server that died at start, for instance over its configuration, without
            // waiting out the whole limit. waitpid has then reaped the child, so pid_ is cleared
            // to keep stop() from signalling a number the system may give to another process.
            // Returning true only ends the wait; `exited` tells this end apart from success.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                pid_ = -1;
                return true;
            }
            auto rows = client.fetch_rows("SELECT 1 FORMAT TabSeparated");
            if (rows) return true;
            last_error = rows.error().to_string();
            return false;
        },
        WAIT_LIMIT, std::chrono::milliseconds(20));
    if (exited) return make_error("the server exited at start");
    if (!ready) return make_error("the server did not answer: " + last_error);
    return {};
}

// Asks for an orderly end and allows 15 seconds before it kills. The last waitpid may block
// because SIGKILL cannot be ignored, and it reaps the child so that no zombie remains. With pid_
// at -1 a second call does nothing.
void StoreServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                  std::chrono::seconds(15), std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

std::string StoreServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

store::StoreConnection StoreServer::reader() const {
    store::StoreConnection connection;
    connection.url = url();
    connection.user = READER;
    connection.password = reader_password_;
    connection.connect_timeout = std::chrono::milliseconds(2'000);
    connection.read_timeout = std::chrono::milliseconds(20'000);
    return connection;
}

// Sets no user or password and so leaves both at the connection's defaults, unlike reader(), which
// names its account.
store::StoreConnection StoreServer::admin() const {
    store::StoreConnection connection;
    connection.url = url();
    connection.connect_timeout = std::chrono::milliseconds(2'000);
    connection.read_timeout = std::chrono::milliseconds(20'000);
    return connection;
}

// Runs with admin()'s connection, as the reader's profile would refuse statements that write. Rows
// that come back are dropped and only a failure is passed on.
Status StoreServer::exec(std::string sql) const {
    auto rows = store::StoreClient(http_, admin()).fetch_rows(std::move(sql));
    if (!rows) return std::unexpected(rows.error());
    return {};
}

std::string StoreServer::log_text() const {
    std::string text;
    for (const char* name : {"stdout.log", "error.log"}) {
        // The overload with an error code reports a failed lookup as "not there" instead of
        // throwing while another error is being described.
        std::error_code ec;
        if (fs::exists(dir_.path() / name, ec)) text += read_file(dir_.path() / name);
    }
    return text.empty() ? "the server wrote no log" : text;
}

}  // namespace trelvik::testing
