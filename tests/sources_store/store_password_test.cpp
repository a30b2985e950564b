/*
 * Checks that reading a store's password gives either the password or a reason, for files, an
 * environment variable, the desktop's secret store and no source at all. Files with explicit modes
 * and environment variables are prepared first, because the table of cases holds only paths and
 * variable names and read_store_password looks them up later. A case that fails then has its
 * connection encoded into an application config, so the error text and the stored settings are
 * both searched for the secret.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "config/config.hpp"
#include "sources/store/store_password.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::store {
namespace {

// The ö is more than one byte in UTF-8, so a source that altered bytes outside ASCII would fail
// the comparison.
constexpr const char* SECRET = "s3cr3t-Pa55wörd";

// Sets the mode explicitly, since the mode of a newly written file depends on the umask. A failed
// ASSERT leaves only this helper, not the test that called it.
void set_mode(const std::filesystem::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Each source gives the password or one line saying why not, and no line ever holds the
// password: not an error, not the stored settings.
TEST(StorePasswordTest, EachSourceGivesThePasswordOrSaysWhereItLooked) {
    testing::TempDir dir;
    const auto owner_only = dir.write("owner-only", std::string(SECRET) + "\nsecond line\n");
    set_mode(owner_only, 0600);
    const auto read_only = dir.write("read-only", std::string(SECRET) + "\r\n");
    set_mode(read_only, 0400);
    const auto shared = dir.write("shared", SECRET);
    set_mode(shared, 0644);
    const auto group = dir.write("group", SECRET);
    set_mode(group, 0640);
    const auto empty = dir.write("empty", "\n");
    set_mode(empty, 0600);
    // One byte over the limit, so the refusal is tested right at its edge.
    const auto huge = dir.write("huge", std::string(MAX_PASSWORD_FILE_BYTES + 1, 'x'));
    set_mode(huge, 0600);
    ::setenv("TRELVIK_TEST_STORE_PASSWORD", SECRET, 1);
    ::unsetenv("TRELVIK_TEST_NO_SUCH_PASSWORD");
    // A session bus that is not there: the secret store fails at once instead of waiting.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(),
             1);

    // An empty `error` marks a case as a success. PasswordSource::None therefore expects a value
    // that is an empty string, not a failure.
    struct Case {
        const char* name;
        PasswordSource source;
        std::string ref;
        std::string password;  // empty: an error containing `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no password", PasswordSource::None, "", "", ""},
        {"a file of mode 0600, first line", PasswordSource::File, owner_only, SECRET, ""},
        {"a file of mode 0400, CR LF", PasswordSource::File, read_only, SECRET, ""},
        {"others may read", PasswordSource::File, shared, "",
         "may be read by others (mode 0644); make it 0600"},
        {"the group may read", PasswordSource::File, group, "", "(mode 0640)"},
        {"empty", PasswordSource::File, empty, "", "is empty"},
        {"too long", PasswordSource::File, huge, "", "longer than a password file can be"},
        {"a folder", PasswordSource::File, dir.path().string(), "", "is not a regular file"},
        {"missing", PasswordSource::File, (dir.path() / "none").string(), "",
         "cannot be opened: No such file or directory"},
        {"no file named", PasswordSource::File, "", "", "no password file is named"},
        {"environment", PasswordSource::Environment, "TRELVIK_TEST_STORE_PASSWORD", SECRET, ""},
        {"unset variable", PasswordSource::Environment, "TRELVIK_TEST_NO_SUCH_PASSWORD", "",
         "the environment variable TRELVIK_TEST_NO_SUCH_PASSWORD that should hold the password "
         "is not set"},
        {"secret store out of reach", PasswordSource::SecretService, "", "",
         secret_service_built() ? "the desktop's secret store cannot be read"
                                : "this build cannot reach the desktop's secret store"},
    };
    for (const auto& c : cases) {
        StoreConnectionConfig connection;
        connection.name = "prod";
        connection.password_source = c.source;
        connection.password_ref = c.ref;
        const auto password = read_store_password(connection);
        if (c.error.empty()) {
            ASSERT_TRUE(password.has_value()) << c.name << ": " << password.error().to_string();
            EXPECT_EQ(*password, c.password) << c.name;
            continue;
        }
        ASSERT_FALSE(password.has_value()) << c.name;
        const std::string text = password.error().to_string();
        EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find(SECRET), std::string::npos) << c.name << ": " << text;

        // The connection carries a path or variable name in password_ref, so the encoded settings
        // may hold that reference but not the password behind it.
        AppConfig config = AppConfig::defaults();
        config.store_connections = std::vector{connection};
        const auto stored = encode_config(config);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->find(SECRET), std::string::npos) << c.name;
    }
    // This must fail in either build: with secret store support the bus address set above leads to
    // no socket, and without it there is nothing to reach. The error must not repeat the password
    // passed in.
    const Status kept = store_secret_password("prod", SECRET);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().to_string().find(SECRET), std::string::npos);
    ::unsetenv("TRELVIK_TEST_STORE_PASSWORD");
}

}  // namespace
}  // namespace trelvik::store
