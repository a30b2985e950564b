/*
 * Exercises the configuration codec, the loader with its backup and version migration, the
 * read-only storage file reader and the column conversions. Two builders feed the cases: one fills
 * an AppConfig with values that differ from the defaults, the other gives a small valid JSON
 * record that a case then edits to break or vary one thing. Codec cases go from struct to text and
 * back, or from edited text to an expected error fragment. Loader cases pass text to load_config
 * and check both the resulting config and the captured log. UUIDs are generated at run time, so
 * round trips compare against the same object that was encoded, not against fixed text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/bounded_file.hpp"
#include "config/config.hpp"
#include "config/storage_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using nlohmann::json;

// Starts from the defaults and overwrites them, so that optional parts and settings omitted from
// the stored form when unchanged are present too. Each call makes new UUIDs, so two results are
// not equal to each other; encode and compare the same object.
AppConfig full_config() {
    AppConfig config = AppConfig::defaults();
    config.context = "prod";
    config.suppress_version_check = std::set<std::string>{"1.5.0"};
    config.theme = TrelvikTheme::Dark;
    CustomColumnData level;
    level.id = Uuid::new_v4();
    level.ty = LogColumn::custom("level");
    level.facet = true;
    level.name = "level";
    CustomColumnData content = to_custom_column(ColumnDef::content(true));
    content.is_default = true;
    content.log_type = LogType::File;
    // The order inside the set matters to StoredFormIsOrderedJson: it reads the custom column at
    // index 0 and the content column at index 1, under the key "set-1".
    config.custom_column_config = std::map<std::string, CustomColumnConfig>{
        {"set-1", CustomColumnConfig{"levels", "(?<level>[A-Z]+) .*", 1, {level, content}}}};
    config.proxy_config = ProxyConfig{true, "http://proxy:3128"};
    config.device_id = Uuid::new_v4();
    config.follow_new_pods = false;
    // The copy keeps the first search's colour, icon and default flag, so it needs its own id to
    // be a separate search. Setting hide makes the encoder write a field that it leaves out for
    // the default searches.
    SavedSearch probes = config.saved_searches.front();
    probes.id = Uuid::new_v4();
    probes.name = "Probes";
    probes.query = Regex::compile("GET /(healthz|ready)").value();
    probes.hide = true;
    config.saved_searches.push_back(probes);
    StoreConnectionConfig store;
    store.name = "prod logs";
    store.url = "https://logs.example:8443";
    store.database = "otel";
    store.user = "viewer";
    store.table = "otel_logs";
    store.columns = {{"Body", "Message"}};
    store.ca_file = "/etc/ssl/logs-ca.pem";
    store.password_source = PasswordSource::Environment;
    store.password_ref = "LOGS_PASSWORD";
    store.query_timeout_seconds = 45;
    config.store_connections = std::vector{store};
    return config;
}

// Compares field by field, so a field added to AppConfig or to a saved search needs a line here,
// or losing it in a round trip goes unnoticed. Regexes are compared by their pattern text.
void expect_same(const AppConfig& a, const AppConfig& b) {
    EXPECT_EQ(a.version, b.version);
    // The sizes must match before the loop, which indexes both lists with one counter. A failed
    // ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(a.saved_searches.size(), b.saved_searches.size());
    for (size_t i = 0; i < a.saved_searches.size(); ++i) {
        const auto& x = a.saved_searches[i];
        const auto& y = b.saved_searches[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.query.pattern(), y.query.pattern());
        EXPECT_EQ(x.color, y.color);
        EXPECT_EQ(x.icon, y.icon);
        EXPECT_EQ(x.is_default, y.is_default);
        EXPECT_EQ(x.hide, y.hide);
    }
    EXPECT_EQ(a.context, b.context);
    EXPECT_EQ(a.suppress_version_check, b.suppress_version_check);
    EXPECT_EQ(a.theme, b.theme);
    EXPECT_EQ(a.custom_column_config, b.custom_column_config);
    EXPECT_EQ(a.proxy_config, b.proxy_config);
    EXPECT_EQ(a.device_id, b.device_id);
    EXPECT_EQ(a.follow_new_pods, b.follow_new_pods);
    EXPECT_EQ(a.store_connections, b.store_connections);
}

// The defaults cover absent optionals and settings that are left out of the text; the filled
// config covers the same members with values. Both must survive encoding and decoding.
TEST(ConfigCodec, RoundTripKeepsEveryField) {
    for (const AppConfig& config : {AppConfig::defaults(), full_config()}) {
        auto text = encode_config(config);
        ASSERT_TRUE(text) << text.error().to_string();
        auto decoded = decode_config(*text);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        expect_same(config, *decoded);
    }
}

TEST(ConfigCodec, StoredFormIsOrderedJson) {
    auto text = encode_config(full_config());
    ASSERT_TRUE(text);
    // The parsed object is for checking values only: nlohmann's json keeps object keys sorted by
    // name, so the order in which they were written is gone after parsing.
    const json stored = json::parse(*text);
    // Fields are written in declaration order; check it on the raw text.
    const std::vector<std::string> order = {"version", "saved_searches", "context",
                                            "suppress_version_check", "theme", "custom_column_config",
                                            "proxy_config", "device_id"};
    size_t last = 0;
    for (const auto& key : order) {
        // The quotes keep a key from matching inside a longer word. The search takes the first
        // occurrence, which matters for "version": the column set inside custom_column_config has
        // a key of that name as well, but further on in the text.
        const size_t at = text->find("\"" + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    // Colours are stored as four numbers with alpha last, so the opaque first default search gives
    // 233, 64, 64, 255.
    EXPECT_EQ(stored["saved_searches"][0]["color"], json::array({233, 64, 64, 255}));
    EXPECT_EQ(stored["saved_searches"][0]["default"], true);
    EXPECT_EQ(stored["theme"], "Dark");
    const json& columns = stored["custom_column_config"]["set-1"]["column_data"];
    // A custom column type is stored as an object with one key, which carries its name, while a
    // built-in type such as Content is a plain string.
    EXPECT_EQ(columns[0]["ty"], json({{"Custom", "level"}}));
    EXPECT_EQ(columns[1]["ty"], "Content");
    EXPECT_EQ(columns[1]["log_type"], "File");
}

// A minimal valid record, edited per case.
json minimal() {
    // The record has no version, so load_config treats it as version zero and migrates it. Its
    // colour 1, 2, 3 is deliberately not the built-in one, which lets the migration test see
    // whether it was replaced.
    return json{{"saved_searches",
                 json::array({json{{"id", "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"},
                                   {"name", "Errors"},
                                   {"query", "error"},
                                   {"color", {1, 2, 3, 255}},
                                   {"icon", "\u23FA"},
                                   {"default", true}}})},
                {"theme", "Light"}};
}

TEST(ConfigCodec, EachDecodeFailureIsReported) {
    // The label is printed when a case fails. The message is a fragment looked for inside the
    // whole error text, so it may start at the path, as in "color[1]: integer 256 out of range",
    // without the part before it.
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // Each call edits a fresh minimal record, so one case cannot affect another. Texts that a json
    // object cannot produce, such as broken syntax, a repeated key or 1e999, are written out by
    // hand instead.
    auto edit = [](auto change) {
        json j = minimal();
        change(j);
        return j.dump();
    };
    const Case cases[] = {
        {"syntax", "{\"theme\": ", "parse error"},
        {"missing theme", edit([](json& j) { j.erase("theme"); }), "missing field `theme`"},
        {"missing search field", edit([](json& j) { j["saved_searches"][0].erase("icon"); }),
         "saved_searches[0]: missing field `icon`"},
        {"wrong type", edit([](json& j) { j["theme"] = 1; }), "theme: unknown variant 1"},
        {"wrong version type", edit([](json& j) { j["version"] = "2"; }), "version: expected an integer"},
        {"colour byte", edit([](json& j) { j["saved_searches"][0]["color"][1] = 256; }),
         "color[1]: integer 256 out of range"},
        {"bad uuid", edit([](json& j) { j["saved_searches"][0]["id"] = "x"; }), "invalid UUID"},
        {"two-char icon", edit([](json& j) { j["saved_searches"][0]["icon"] = "ab"; }),
         "expected one character"},
        {"bad pattern", edit([](json& j) { j["saved_searches"][0]["query"] = "a(b"; }),
         "saved_searches[0].query: regex parse error: missing )"},
        {"duplicate field", R"({"theme":"Light","saved_searches":[],"theme":"Dark"})",
         "duplicate field `theme`"},
        {"not an object", "[]", "expected an object"},
        {"number out of range", R"({"theme":"Light","saved_searches":[],"version":1e999})",
         "number overflow"},
        {"follow flag", edit([](json& j) { j["follow_new_pods"] = "yes"; }),
         "follow_new_pods: expected a boolean"},
        {"hide flag", edit([](json& j) { j["saved_searches"][0]["hide"] = 1; }),
         "saved_searches[0].hide: expected a boolean"},
        {"store connection without a table",
         edit([](json& j) { j["store_connections"] = json::array({{{"name", "a"}, {"url", "u"}}}); }),
         "store_connections[0]: missing field `table`"},
        {"password source",
         edit([](json& j) {
             // Name, url and table are given, so the unknown password source is what makes this
             // record fail; without the table it would fail as in the case before.
             j["store_connections"] = json::array(
                 {{{"name", "a"}, {"url", "u"}, {"table", "t"}, {"password_source", "Plain"}}});
         }),
         "store_connections[0].password_source: unknown variant \"Plain\""},
        {"nesting",
         R"({"theme":"Light","saved_searches":[],"x":)" + std::string(1'000'000, '[') +
             std::string(1'000'000, ']') + "}",
         "nested deeper than 512 levels"},
    };
    // The nesting case has a million open brackets under a key the record does not otherwise use.
    // It must end in the depth error rather than use up the stack, so the limit has to act while
    // the text is being read.
    for (const auto& c : cases) {
        auto decoded = decode_config(c.text);
        // This has to be an ASSERT, since error() below has a meaning only when decoding failed.
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_NE(decoded.error().to_string().find(c.message), std::string::npos)
            << c.what << ": " << decoded.error().to_string();
    }
    // The unedited record decodes, which shows that the failures above come from the edits and not
    // from the base record.
    EXPECT_TRUE(decode_config(minimal().dump()));
    // A setting never changed is not written, so records keep their stored form.
    auto defaults = encode_config(AppConfig::defaults());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->find("follow_new_pods"), std::string::npos);
    EXPECT_EQ(defaults->find("\"hide\""), std::string::npos);
    EXPECT_EQ(defaults->find("store_connections"), std::string::npos);
}

TEST(ConfigLoad, UndecodableTextGivesDefaultsAndIsBackedUp) {
    testing::LogCapture capture;
    testing::TempDir dir;
    const auto backup = dir.path() / "storage.json.config-backup";
    // Only the theme is wrong here. The empty search list is valid, so finding two searches after
    // loading proves that the whole config fell back to the defaults instead of keeping the parts
    // that decoded.
    const std::string bad = R"({"saved_searches":[],"theme":"Purple"})";
    // The second run meets the backup left by the first. It must not overwrite it, so it writes
    // its copy under the same name with ".1" added, and both files hold the rejected text.
    for (int run = 0; run < 2; ++run) {
        const AppConfig config = load_config(bad, backup);
        EXPECT_EQ(config.theme, TrelvikTheme::Light);
        ASSERT_EQ(config.saved_searches.size(), 2u);
        EXPECT_EQ(config.saved_searches[0].name, "Errors");
        EXPECT_EQ(config.saved_searches[1].name, "Warnings");
        EXPECT_EQ(config.version, CONFIG_VERSION);
    }
    EXPECT_EQ(testing::read_file(backup), bad);
    EXPECT_EQ(testing::read_file(backup.string() + ".1"), bad);  // the first one is kept
    EXPECT_EQ(capture.count("DEBUG [trelvik::config]"), 2u);
    EXPECT_EQ(capture.count("Failed to decode config: theme: unknown variant"), 2u);
    EXPECT_EQ(capture.count("WARN [trelvik::config]"), 2u);
    // A path ending in ".1" contains the plain backup path too, so the count fits whichever of the
    // two names a run logs.
    EXPECT_EQ(capture.count(backup.string()), 2u);
}

// The storage file read for a run that never writes it: what cannot be used is an error that
// names the file and why, and the file stays as it was.
TEST(StoredConfig, UnusableStorageFilesAreErrorsThatSayWhy) {
    testing::TempDir dir;
    // Dark differs from the default Light, so the successful read at the end can be told from a
    // silent fallback to the defaults.
    json stored_config = minimal();
    stored_config["theme"] = "Dark";
    // The configuration sits in the storage file as a JSON text inside JSON, hence the two dumps.
    // A nested object under "config" is rejected, as the number.json case shows.
    const auto good = dir.write("good.json", json{{"config", stored_config.dump()}}.dump());
    const auto folder = dir.path() / "folder.json";
    std::filesystem::create_directory(folder);
    const auto large = dir.path() / "large.json";
    std::filesystem::copy_file(good, large);
    // Growing the copy to one byte over the limit gives 16 * 1024 * 1024 + 1 = 16777217 bytes, the
    // number expected in the message. The added bytes are zeros and would not parse, so the size
    // has to be checked before parsing for this message to appear.
    std::filesystem::resize_file(large, STORAGE_FILE_SIZE_LIMIT + 1);
    const struct {
        const char* what;
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {"a directory", folder, folder.string() + " is a directory"},
        {"too large", large,
         large.string() + " is larger than the limit of 16 MiB (16777217 bytes)"},
        {"too deep", dir.write("deep.json", "{\"config\":" + std::string(100'000, '[') +
                                                std::string(100'000, ']') + "}"),
         "deep.json is nested deeper than 512 levels"},
        {"not an object", dir.write("list.json", R"(["config"])"),
         "list.json is not a JSON object"},
        {"not json", dir.write("cut.json", R"({"config":"{\"th)"), "cut.json is not a JSON object"},
        {"config not a text", dir.write("number.json", R"({"config":{"theme":"Dark"}})"),
         "number.json: the stored configuration is not a text"},
        {"config undecodable", dir.write("purple.json", R"({"config":"{\"theme\":\"Purple\"}"})"),
         "purple.json: missing field `saved_searches`"},
    };
    // Each message starts with or contains the file's name, so the user can tell which file was
    // meant. In purple.json the theme is wrong as well, but the missing saved_searches is what
    // gets reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory has no portable file size, so it gets 0, which also turns off the size
        // comparison after the read. The other cases have content and are compared.
        const auto before = std::filesystem::is_regular_file(c.path)
                                ? std::filesystem::file_size(c.path)
                                : 0;
        const auto config = read_stored_config(c.path);
        ASSERT_FALSE(config);
        EXPECT_NE(config.error().to_string().find(c.message), std::string::npos)
            << config.error().to_string();
        if (before > 0) {
            EXPECT_EQ(std::filesystem::file_size(c.path), before);
        }
    }
    // Three reads that must succeed: a stored config is returned as it is, while a file that does
    // not exist and a file without a "config" key both give the defaults. Having nothing stored is
    // not an error; having something unusable is.
    const auto read = read_stored_config(good);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->theme, TrelvikTheme::Dark);
    const auto missing = read_stored_config(dir.path() / "missing.json");
    ASSERT_TRUE(missing) << missing.error().to_string();
    EXPECT_EQ(missing->saved_searches.size(), 2u);
    const auto without = read_stored_config(dir.write("other.json", R"({"window":"1200x800"})"));
    ASSERT_TRUE(without) << without.error().to_string();
    EXPECT_EQ(without->theme, TrelvikTheme::Light);
}

// Two loads show that the defaults are built anew each time: the built-in searches get different
// ids. They already carry the current version, so no migration is logged.
TEST(ConfigLoad, NothingStoredGivesFreshDefaults) {
    testing::LogCapture capture;
    const AppConfig a = load_config(std::nullopt, std::nullopt);
    const AppConfig b = load_config(std::nullopt, std::nullopt);
    EXPECT_EQ(a.version, CONFIG_VERSION);
    EXPECT_EQ(a.theme, TrelvikTheme::Light);
    EXPECT_FALSE(a.custom_column_config.has_value());
    EXPECT_FALSE(a.device_id.has_value());
    ASSERT_EQ(a.saved_searches.size(), 2u);
    EXPECT_TRUE(a.saved_searches[0].is_default);
    EXPECT_FALSE(a.saved_searches[1].is_default);
    EXPECT_EQ(a.saved_searches[1].color, Color32::rgb(255, 136, 68));
    EXPECT_NE(a.saved_searches[0].id, b.saved_searches[0].id);
    EXPECT_EQ(capture.count("Updating default searches"), 0u);
}

// A missing version counts as 0 and gets the built-in colour; a record of version 1 or 7 keeps its
// own. The loaded config carries CONFIG_VERSION whatever version was stored.
TEST(ConfigMigration, VersionZeroRefreshesBuiltInColoursOnce) {
    struct Case {
        std::optional<int> version;
        bool refreshed;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{0, true}, Case{1, false}, Case{7, false}}) {
        testing::LogCapture capture;
        json j = minimal();
        j["saved_searches"][0]["color"] = {1, 2, 3, 255};
        // The second search is a copy with the same id, colour and default flag, and only its name
        // is changed. It must keep its colour, so the refresh may not pick searches by id or by
        // the default flag.
        j["saved_searches"].push_back(j["saved_searches"][0]);
        j["saved_searches"][1]["name"] = "Mine";
        if (c.version) j["version"] = *c.version;
        const AppConfig config = load_config(j.dump(), std::nullopt);
        EXPECT_EQ(config.version, CONFIG_VERSION);
        ASSERT_EQ(config.saved_searches.size(), 2u);  // "Warnings" stays missing
        EXPECT_EQ(config.saved_searches[0].color,
                  c.refreshed ? Color32::rgb(233, 64, 64) : Color32(1, 2, 3, 255));
        EXPECT_EQ(config.saved_searches[1].color, Color32(1, 2, 3, 255));
        EXPECT_EQ(capture.count("INFO [trelvik::config] src/config/config.cpp"),
                  c.refreshed ? 1u : 0u);
        EXPECT_EQ(capture.count("Updating default searches"), c.refreshed ? 1u : 0u);
        // The new version has to reach the saved text. Otherwise the next load would see version
        // zero again and overwrite a colour the user had chosen since.
        auto saved = encode_config(config);
        ASSERT_TRUE(saved);
        EXPECT_EQ(json::parse(*saved)["version"], CONFIG_VERSION);
    }
}

// A stored built-in pattern of an older version is brought to the current one, which also finds
// the word at the start of a line's text; a user's own pattern, or one they edited, stays.
TEST(ConfigMigration, OlderBuiltInPatternsFindTheWordAtTheStart) {
    struct Case {
        std::optional<int> version;
        const char* stored;
        const char* loaded;
    };
    // The old pattern needs whitespace before the word; the new one also accepts the start of the
    // text. Both still need whitespace after it.
    const char* old_errors = R"(.*\s((?i)error|fatal|failed(?-i))\s.*)";
    const char* new_errors = R"((^|.*\s)((?i)error|fatal|failed(?-i))\s.*)";
    // This is the old pattern without "failed". Since it is no longer the exact built-in text, it
    // counts as the user's own and must stay.
    const char* edited = R"(.*\s((?i)error|fatal(?-i))\s.*)";
    // Version 2 and a missing version are both upgraded. A version 3 record keeps even the exact
    // old text, because the migration is over by then and the pattern can only be there by choice.
    for (const Case c : {Case{2, old_errors, new_errors}, Case{std::nullopt, old_errors, new_errors},
                         Case{2, edited, edited}, Case{3, old_errors, old_errors}}) {
        SCOPED_TRACE(c.stored);
        json j = minimal();
        j["saved_searches"][0]["query"] = c.stored;
        if (c.version) j["version"] = *c.version;
        const AppConfig config = load_config(j.dump(), std::nullopt);
        ASSERT_EQ(config.saved_searches.size(), 1u);
        EXPECT_EQ(config.saved_searches[0].query.pattern(), c.loaded);
        // ERROR is the first word, with nothing before it, so the old and the edited pattern miss
        // this line and the upgraded one finds it. The expected result is therefore true only
        // where the loaded pattern is the new one.
        EXPECT_EQ(config.saved_searches[0].query.is_match("ERROR POST /api/pay 500"),
                  std::string(c.loaded) == new_errors);
    }
}

// No column sets stored and an empty collection of sets are different states: the first decodes to
// an empty optional, the second to an optional holding an empty map. Encoding has to keep them
// apart as null and {}.
TEST(ConfigCodec, AbsentAndEmptyColumnSetsStayDistinct) {
    json absent = minimal();
    json empty = minimal();
    empty["custom_column_config"] = json::object();
    auto a = decode_config(absent.dump());
    auto e = decode_config(empty.dump());
    ASSERT_TRUE(a && e);
    EXPECT_FALSE(a->custom_column_config.has_value());
    ASSERT_TRUE(e->custom_column_config.has_value());
    EXPECT_TRUE(e->custom_column_config->empty());
    EXPECT_EQ(json::parse(*encode_config(*a))["custom_column_config"], nullptr);
    EXPECT_EQ(json::parse(*encode_config(*e))["custom_column_config"], json::object());
}

// A column stored without an id receives a generated one, so later code can rely on a non-nil id.
// A missing facet stays unset and is not turned into false.
TEST(ConfigCodec, ColumnDataWithoutIdGetsOne) {
    json j = minimal();
    j["custom_column_config"] = {{"k", {{"name", "n"}, {"regex", "(?P<a>x)"}, {"version", 1},
                                        {"column_data", json::array({{{"ty", "Line"},
                                                                      {"visible", true},
                                                                      {"log_type", "All"},
                                                                      {"is_default", false},
                                                                      {"name", "Line"}}})}}}};
    auto config = decode_config(j.dump());
    ASSERT_TRUE(config) << config.error().to_string();
    const auto& column = config->custom_column_config->at("k").column_data.at(0);
    EXPECT_FALSE(column.id.is_nil());
    EXPECT_FALSE(column.facet.has_value());
    EXPECT_EQ(column.ty, LogColumn::line());
}

// Regex sets keep the stored form they had before sets got a kind; a JSON set adds only
// "kind", so a decoder that ignores it still reads every field it requires.
TEST(ConfigCodec, ColumnSetKinds) {
    // The id and the facet are both given, because the test compares the re-encoded set with this
    // JSON as a whole. A missing id would be generated on decoding and make the two differ.
    const json column = {{"id", "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f"}, {"ty", {{"Custom", "http.status"}}},
                         {"visible", true}, {"facet", true}, {"log_type", "All"},
                         {"is_default", false}, {"name", "http.status"}};
    const json base = {{"name", "n"}, {"regex", ""}, {"version", 1},
                       {"column_data", json::array({column})}};
    struct Case {
        const char* name;
        // Two kinds of absence are told apart here: an empty optional leaves the field out, while
        // json(nullptr) writes it with the value null. Both must decode as Regex.
        std::optional<json> kind;  // absent: no "kind" field
        std::optional<ColumnSetKind> decoded;  // absent: the record does not decode
    };
    const std::vector<Case> cases = {
        {"written before kinds existed", std::nullopt, ColumnSetKind::Regex},
        {"regex named explicitly", json("Regex"), ColumnSetKind::Regex},
        {"json", json("Json"), ColumnSetKind::Json},
        {"null counts as absent", json(nullptr), ColumnSetKind::Regex},
        {"unknown kind", json("Xml"), std::nullopt},
        {"wrong type", json(1), std::nullopt},
    };
    for (const auto& c : cases) {
        json set = base;
        if (c.kind) set["kind"] = *c.kind;
        json j = minimal();
        j["custom_column_config"] = {{"k", set}};
        const auto decoded = decode_config(j.dump());
        // Compares success with what the case expects, so the unknown kind and the wrong type pass
        // by failing to decode. The next line skips them, as they have no set to look at.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.name;
        if (!decoded) continue;
        const auto& stored = decoded->custom_column_config->at("k");
        EXPECT_EQ(stored.kind, *c.decoded) << c.name;
        // Encoding writes "kind" for JSON sets only; everything else is the earlier form.
        json expected = base;
        // An explicit "Regex" or null is dropped when encoding, so those records come out in the
        // same form as ones that never had the field.
        if (stored.kind == ColumnSetKind::Json) expected["kind"] = "Json";
        EXPECT_EQ(json::parse(*encode_config(*decoded))["custom_column_config"]["k"], expected)
            << c.name;
    }
}

TEST(Columns, DefaultsAndConversions) {
    const auto columns = default_columns(true);
    std::vector<std::string> titles;
    for (const auto& c : columns) titles.push_back(c.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Actions", "Line", "Matches", "Timestamp", "Pod",
                                                "Container", "Content"}));
    // The indexes follow the title list above: 3 is Timestamp, 4 is Pod and 6 is Content. Adding
    // or moving a default column shifts them.
    EXPECT_FALSE(columns[3].visible);
    EXPECT_TRUE(columns[4].facet);
    EXPECT_EQ(columns[4].log_type, LogType::Pods);
    EXPECT_EQ(columns[6].width.min, 200);
    EXPECT_TRUE(columns[6].width.clip);
    // The argument of default_columns decides whether the content column is shown.
    EXPECT_FALSE(default_columns(false)[6].visible);
    EXPECT_EQ(hidden_columns(), LogColumnSet{LogColumn::actions()});
    EXPECT_NE(LogColumn::custom("a"), LogColumn::custom("b"));

    // A set's entry becomes a definition: built-ins by their constructor, custom ones at 80
    // points, without the facet flag; the set's content column takes the room left.
    CustomColumnData custom = to_custom_column(ColumnDef::pod());
    // The default flag marks the set's content column, and from_custom_column turns it into a
    // clipped width. Clearing the flag below and converting again gives an unclipped one, while
    // def keeps the result of the first conversion.
    custom.is_default = true;
    const ColumnDef def = from_custom_column(custom);
    EXPECT_EQ(def.title, "Pod");
    EXPECT_EQ(def.width.initial, 80);
    EXPECT_FALSE(def.facet);
    EXPECT_TRUE(def.is_default);
    EXPECT_TRUE(def.width.clip);
    custom.is_default = false;
    EXPECT_FALSE(from_custom_column(custom).width.clip);
    EXPECT_EQ(def.log_type, LogType::Pods);
    CustomColumnData content = to_custom_column(ColumnDef::content(true));
    // A built-in content column takes its visibility from the stored entry, so hiding the entry
    // gives the same definition as building the column hidden.
    content.visible = false;
    EXPECT_EQ(from_custom_column(content), ColumnDef::content(false));
}

}  // namespace
}  // namespace trelvik
