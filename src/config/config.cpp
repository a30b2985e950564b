/*
 * Converts AppConfig to and from its stored JSON text and upgrades what older versions stored.
 * load_config parses strictly, decodes field by field with errors that carry the field's path,
 * then migrates; text that fails to decode is set aside in a backup file and the defaults are used
 * instead. The encoders and decoders mirror each other, so a new field has to be added to both,
 * and to same_stored_form, which compares what would be written. Two further functions map a
 * stored column to the ColumnDef used for display and back.
 */
#include "config/config.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json_depth.hpp"
#include "base/log.hpp"

namespace trelvik {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto log = logging::module_logger<"trelvik::config">;

// The built-in patterns are fixed; failing to compile one is a build fault, not user input.
Regex builtin_regex(const char* pattern) {
    auto regex = Regex::compile(pattern);
    if (!regex) {
        std::fputs("Invalid regex\n", stderr);
        std::abort();
    }
    return *regex;
}

// ---- encoding ---------------------------------------------------------------------------

const char* theme_name(TrelvikTheme theme) { return theme == TrelvikTheme::Dark ? "Dark" : "Light"; }

// Pods is stored as "K8s", and as_log_type reads the same three names back. The return after the
// switch serves a value outside the enum; without a default label the compiler can still warn
// about an enumerator that was not handled.
const char* log_type_name(LogType type) {
    switch (type) {
        case LogType::All: return "All";
        case LogType::Pods: return "K8s";
        case LogType::File: return "File";
    }
    return "All";
}

Json encode_color(Color32 c) { return Json::array({c.r, c.g, c.b, c.a}); }

// A built-in column becomes its bare name and a custom one an object such as {"Custom": "level"},
// so a custom column named "Line" cannot be mistaken for the built-in one. as_column reads both
// shapes.
Json encode_column(const LogColumn& column) {
    if (column.is_custom()) return Json{{"Custom", column.name()}};
    return column.variant_name();
}

Json encode_search(const SavedSearch& s) {
    Json out = Json::object();
    out["id"] = s.id.to_string();
    out["name"] = s.name;
    // Only the pattern's text is stored; decode_search compiles it again.
    out["query"] = s.query.pattern();
    out["color"] = encode_color(s.color);
    out["icon"] = s.icon;
    out["default"] = s.is_default;
    if (s.hide) out["hide"] = true;  // absent otherwise, as builds before it wrote the record
    return out;
}

Json encode_column_data(const CustomColumnData& d) {
    Json out = Json::object();
    out["id"] = d.id.to_string();
    out["ty"] = encode_column(d.ty);
    out["visible"] = d.visible;
    // An unset facet is written as null, which Fields::optional treats like a missing field, so it
    // is left unset on the way back unless CustomColumnData itself starts with a value.
    out["facet"] = d.facet ? Json(*d.facet) : Json(nullptr);
    out["log_type"] = log_type_name(d.log_type);
    out["is_default"] = d.is_default;
    out["name"] = d.name;
    return out;
}

// Serves both directions: encode_store_connection finds the name by source, as_password_source the
// source by name. A new source needs a row here, or it would be written without a password_source
// field and read back as the default.
constexpr std::pair<PasswordSource, const char*> PASSWORD_SOURCES[] = {
    {PasswordSource::None, "None"},
    {PasswordSource::SecretService, "SecretService"},
    {PasswordSource::File, "File"},
    {PasswordSource::Environment, "Environment"},
};

Json encode_store_connection(const StoreConnectionConfig& c) {
    Json out = Json::object();
    out["name"] = c.name;
    out["url"] = c.url;
    out["database"] = c.database;
    out["user"] = c.user;
    out["table"] = c.table;
    out["columns"] = Json(c.columns);
    out["ca_file"] = c.ca_file;
    out["verify_tls"] = c.verify_tls;
    for (const auto& [source, name] : PASSWORD_SOURCES)
        if (source == c.password_source) out["password_source"] = name;
    out["password_ref"] = c.password_ref;
    out["query_timeout_seconds"] = c.query_timeout_seconds;
    return out;
}

Json encode_column_config(const CustomColumnConfig& c) {
    Json columns = Json::array();
    for (const auto& d : c.column_data) columns.push_back(encode_column_data(d));
    Json out = Json::object();
    out["name"] = c.name;
    out["regex"] = c.regex;
    out["version"] = c.version;
    out["column_data"] = std::move(columns);
    // A Regex set leaves the field out, and decode_column_config takes a missing kind as the
    // default one.
    if (c.kind == ColumnSetKind::Json) out["kind"] = "Json";
    return out;
}

// encode is called only when there is a value. An absent one becomes an explicit null, which
// Fields::optional reads the same way as a missing key.
template <class T, class F>
Json optional_json(const std::optional<T>& value, F encode) {
    return value ? encode(*value) : Json(nullptr);
}

// ---- decoding ---------------------------------------------------------------------------

// Strict reader of one JSON object; every error names the field's path.
class Fields {
public:
    // Keeps a reference to the object, so the parsed Json must outlive the reader; the path is its
    // own copy.
    Fields(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

    // On a value that is no object, find would just return end() and its fields would seem to be
    // missing, so the wrong type is reported here first.
    static Result<Fields> of(const Json& value, const std::string& path) {
        if (!value.is_object()) return make_error(where(path) + "expected an object");
        return Fields(value, path);
    }

    // nullptr when the field is missing or null.
    const Json* optional(const char* name) const {
        auto it = object_.find(name);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Unlike optional, this counts a null as present; the converter then refuses it with a type
    // error such as "expected a boolean".
    Result<const Json*> required(const char* name) const {
        auto it = object_.find(name);
        if (it == object_.end()) return make_error(where(path_) + "missing field `" + name + "`");
        return &*it;
    }
    // At the root the path is empty and the name stands alone, as in "theme"; below it the parts
    // are joined, as in "proxy_config.use_proxy".
    std::string path(const char* name) const { return path_.empty() ? name : path_ + "." + name; }

    static std::string where(const std::string& path) { return path.empty() ? "" : path + ": "; }

private:
    const Json& object_;
    std::string path_;
};

// The as_ and decode_ functions share the shape (value, path) to Result, which lets field call
// them alike. There is no coercion: 1 or "true" is not a boolean.
Result<bool> as_bool(const Json& v, const std::string& path) {
    if (!v.is_boolean()) return make_error(Fields::where(path) + "expected a boolean");
    return v.get<bool>();
}

Result<std::string> as_string(const Json& v, const std::string& path) {
    if (!v.is_string()) return make_error(Fields::where(path) + "expected a string");
    return v.get<std::string>();
}

Result<int64_t> as_integer(const Json& v, const std::string& path, int64_t min, int64_t max) {
    // A number written with a fraction, such as 3.0, is parsed as floating point and refused here.
    if (!v.is_number_integer()) return make_error(Fields::where(path) + "expected an integer");
    // An unsigned value above INT64_MAX would wrap to a negative number in get<int64_t>, so it is
    // clamped first. 18446744073709551615 then fails the range check as INT64_MAX instead of
    // passing as -1 where negatives are allowed; the message shows the clamped number.
    const int64_t n = v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)
                          ? INT64_MAX
                          : v.get<int64_t>();
    if (n < min || n > max)
        return make_error(Fields::where(path) + "integer " + std::to_string(n) + " out of range");
    return n;
}

Result<Uuid> as_uuid(const Json& v, const std::string& path) {
    auto text = as_string(v, path);
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return make_error(Fields::where(path) + "invalid UUID \"" + *text + "\"");
    return *id;
}

// Takes red, green, blue and alpha in the order encode_color writes them. An element above 255 is
// an error rather than cut to a byte, and the path names it, as in "saved_searches[0].color[2]".
Result<Color32> as_color(const Json& v, const std::string& path) {
    if (!v.is_array() || v.size() != 4)
        return make_error(Fields::where(path) + "expected an array of four bytes");
    uint8_t bytes[4];
    for (size_t i = 0; i < 4; ++i) {
        auto b = as_integer(v[i], path + "[" + std::to_string(i) + "]", 0, 255);
        if (!b) return std::unexpected(b.error());
        bytes[i] = uint8_t(*b);
    }
    return Color32{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Number of Unicode scalar values in valid UTF-8, or nothing when the text is not UTF-8.
std::optional<size_t> count_chars(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        // The lead byte's high bits give the length of the sequence. The record icon U+23FA is E2
        // 8F BA: E2 shifted right by 4 is 0xE, so the length is 3, i moves past all three bytes
        // and count rises by 1.
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                           : (lead >> 3) == 0x1E ? 4 : 0;
        // Length 0 means a byte that cannot start a character, such as a stray 0x80. The second
        // test catches a sequence cut off by the end of the text and keeps the loop below inside
        // it.
        if (len == 0 || i + len > text.size()) return std::nullopt;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
        i += len;
    }
    return count;
}

Result<std::string> as_char(const Json& v, const std::string& path) {
    auto text = as_string(v, path);
    if (!text) return text;
    // An empty optional also differs from 1, so invalid UTF-8 is refused together with empty and
    // longer text. Code points are counted, not visible glyphs: a letter followed by a combining
    // mark counts as two.
    if (count_chars(*text) != 1u) return make_error(Fields::where(path) + "expected one character");
    return text;
}

Result<TrelvikTheme> as_theme(const Json& v, const std::string& path) {
    // Comparing a Json value with a string is false for other types, so a number or null ends in
    // the same error as an unknown name. Case matters: "dark" is refused.
    if (v == "Dark") return TrelvikTheme::Dark;
    if (v == "Light") return TrelvikTheme::Light;
    return make_error(Fields::where(path) + "unknown variant " + v.dump() + ", expected Dark or Light");
}

Result<LogType> as_log_type(const Json& v, const std::string& path) {
    if (v == "All") return LogType::All;
    if (v == "K8s") return LogType::Pods;
    if (v == "File") return LogType::File;
    return make_error(Fields::where(path) + "unknown variant " + v.dump() +
                      ", expected All, K8s or File");
}

Result<LogColumn> as_column(const Json& v, const std::string& path) {
    static const std::pair<const char*, LogColumn> BUILT_IN[] = {
        {"Line", LogColumn::line()},       {"Matches", LogColumn::matches()},
        {"Timestamp", LogColumn::timestamp()}, {"Actions", LogColumn::actions()},
        {"Content", LogColumn::content()}};
    for (const auto& [name, column] : BUILT_IN)
        if (v == name) return column;
    // The size test refuses an object that carries other keys beside "Custom", rather than
    // dropping them.
    if (v.is_object() && v.size() == 1 && v.contains("Custom")) {
        auto name = as_string(v["Custom"], path + ".Custom");
        if (!name) return std::unexpected(name.error());
        return LogColumn::custom(*name);
    }
    return make_error(Fields::where(path) + "unknown column " + v.dump());
}

// Reads a required field with a converter: `field(f, "name", as_bool)`.
template <class Convert>
auto field(const Fields& f, const char* name, Convert convert)
    -> decltype(convert(std::declval<const Json&>(), std::string())) {
    // The return type is the converter's own Result, so the error for a missing field is passed on
    // in that type and a caller handles both failures alike.
    auto value = f.required(name);
    if (!value) return std::unexpected(value.error());
    return convert(**value, f.path(name));
}

// Assigns the value on success, or returns the error from the enclosing function, which must
// itself return a Result. The do-while makes it one statement, so it can follow an if without
// braces, as the optional fields below use it. A comma in an argument must sit inside parentheses,
// or the preprocessor splits it.
#define TRY_ASSIGN(target, expr)                                  \
    do {                                                          \
        auto try_value_ = (expr);                                 \
        if (!try_value_) return std::unexpected(try_value_.error()); \
        target = std::move(*try_value_);                          \
    } while (0)

Result<SavedSearch> decode_search(const Json& v, const std::string& path) {
    auto f = Fields::of(v, path);
    if (!f) return std::unexpected(f.error());
    SavedSearch s;
    TRY_ASSIGN(s.id, field(*f, "id", as_uuid));
    TRY_ASSIGN(s.name, field(*f, "name", as_string));
    std::string pattern;
    TRY_ASSIGN(pattern, field(*f, "query", as_string));
    // Compiled while decoding, so one pattern that does not compile fails the whole configuration
    // and sends it to the backup; the added context says which search it was.
    auto query = Regex::compile(pattern);
    if (!query) return std::unexpected(std::move(query.error()).context(f->path("query")));
    s.query = *query;
    TRY_ASSIGN(s.color, field(*f, "color", as_color));
    TRY_ASSIGN(s.icon, field(*f, "icon", as_char));
    TRY_ASSIGN(s.is_default, field(*f, "default", as_bool));
    if (const Json* hide = f->optional("hide")) TRY_ASSIGN(s.hide, as_bool(*hide, f->path("hide")));
    return s;
}

Result<CustomColumnData> decode_column_data(const Json& v, const std::string& path) {
    auto f = Fields::of(v, path);
    if (!f) return std::unexpected(f.error());
    CustomColumnData d;
    // A record without an id gets a new one at each load, until the configuration is stored with
    // it.
    if (const Json* id = f->optional("id")) {
        TRY_ASSIGN(d.id, as_uuid(*id, f->path("id")));
    } else {
        d.id = Uuid::new_v4();
    }
    TRY_ASSIGN(d.ty, field(*f, "ty", as_column));
    TRY_ASSIGN(d.visible, field(*f, "visible", as_bool));
    if (const Json* facet = f->optional("facet")) TRY_ASSIGN(d.facet, as_bool(*facet, f->path("facet")));
    TRY_ASSIGN(d.log_type, field(*f, "log_type", as_log_type));
    TRY_ASSIGN(d.is_default, field(*f, "is_default", as_bool));
    TRY_ASSIGN(d.name, field(*f, "name", as_string));
    return d;
}

Result<CustomColumnConfig> decode_column_config(const Json& v, const std::string& path) {
    auto f = Fields::of(v, path);
    if (!f) return std::unexpected(f.error());
    CustomColumnConfig c;
    TRY_ASSIGN(c.name, field(*f, "name", as_string));
    TRY_ASSIGN(c.regex, field(*f, "regex", as_string));
    // The lambda fixes the bounds so that as_integer fits the two-argument shape field expects.
    // 65536 is an error here, not wrapped to 0.
    TRY_ASSIGN(c.version, field(*f, "version", [](const Json& j, const std::string& p) {
                   return as_integer(j, p, 0, UINT16_MAX);
               }));
    // Must be present, though it may be an empty array; null fails the array test. The order of
    // the elements is kept, and same_stored_form compares it.
    auto columns = f->required("column_data");
    if (!columns) return std::unexpected(columns.error());
    if (!(*columns)->is_array()) return make_error(f->path("column_data") + ": expected an array");
    for (size_t i = 0; i < (*columns)->size(); ++i) {
        auto d = decode_column_data((**columns)[i], f->path("column_data") + "[" + std::to_string(i) + "]");
        if (!d) return std::unexpected(d.error());
        c.column_data.push_back(std::move(*d));
    }
    if (const Json* kind = f->optional("kind")) {
        // An explicit "Regex" is accepted and leaves kind as CustomColumnConfig starts it; any
        // other value is an error, not a silent fallback.
        if (*kind == "Json") {
            c.kind = ColumnSetKind::Json;
        } else if (*kind != "Regex") {
            return make_error(f->path("kind") + ": unknown variant " + kind->dump() +
                              ", expected Regex or Json");
        }
    }
    return c;
}

// The first unreadable search ends the decoding, so a partly read list is never returned. The
// index goes into the path, as in "saved_searches[2].icon".
Result<std::vector<SavedSearch>> decode_searches(const Json& v, const std::string& path) {
    if (!v.is_array()) return make_error(path + ": expected an array");
    std::vector<SavedSearch> out;
    for (size_t i = 0; i < v.size(); ++i) {
        auto s = decode_search(v[i], path + "[" + std::to_string(i) + "]");
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

Result<std::set<std::string>> decode_string_set(const Json& v, const std::string& path) {
    if (!v.is_array()) return make_error(path + ": expected an array");
    std::set<std::string> out;
    for (size_t i = 0; i < v.size(); ++i) {
        auto s = as_string(v[i], path + "[" + std::to_string(i) + "]");
        if (!s) return std::unexpected(s.error());
        // A repeated string is merged by the set without an error, unlike a repeated object key,
        // which parse_strict refuses.
        out.insert(std::move(*s));
    }
    return out;
}

Result<std::map<std::string, CustomColumnConfig>> decode_column_configs(const Json& v,
                                                                        const std::string& path) {
    if (!v.is_object()) return make_error(path + ": expected an object");
    std::map<std::string, CustomColumnConfig> out;
    // parse_strict has already refused repeated keys, so emplace finds each key unused. The key
    // and the set's own name field are read independently of each other.
    for (const auto& [key, value] : v.items()) {
        auto c = decode_column_config(value, path + "." + key);
        if (!c) return std::unexpected(c.error());
        out.emplace(key, std::move(*c));
    }
    return out;
}

// The section itself may be absent, but once it is there both fields are required.
Result<ProxyConfig> decode_proxy(const Json& v, const std::string& path) {
    auto f = Fields::of(v, path);
    if (!f) return std::unexpected(f.error());
    ProxyConfig p;
    TRY_ASSIGN(p.use_proxy, field(*f, "use_proxy", as_bool));
    TRY_ASSIGN(p.proxy_url, field(*f, "proxy_url", as_string));
    return p;
}

Result<PasswordSource> as_password_source(const Json& v, const std::string& path) {
    auto text = as_string(v, path);
    if (!text) return std::unexpected(text.error());
    for (const auto& [source, name] : PASSWORD_SOURCES)
        if (*text == name) return source;
    return make_error(Fields::where(path) + "unknown variant " + v.dump() +
                      ", expected None, SecretService, File or Environment");
}

Result<std::map<std::string, std::string>> decode_string_map(const Json& v,
                                                             const std::string& path) {
    if (!v.is_object()) return make_error(Fields::where(path) + "expected an object");
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : v.items()) {
        auto text = as_string(value, path + "." + key);
        if (!text) return std::unexpected(text.error());
        out.emplace(key, std::move(*text));
    }
    return out;
}

Result<StoreConnectionConfig> decode_store_connection(const Json& v, const std::string& path) {
    auto f = Fields::of(v, path);
    if (!f) return std::unexpected(f.error());
    StoreConnectionConfig c;
    // Name, url and table are required. Each field after them keeps the value
    // StoreConnectionConfig starts with when it is missing or null, so records that lack it still
    // load.
    TRY_ASSIGN(c.name, field(*f, "name", as_string));
    TRY_ASSIGN(c.url, field(*f, "url", as_string));
    TRY_ASSIGN(c.table, field(*f, "table", as_string));
    if (const Json* x = f->optional("database")) TRY_ASSIGN(c.database, as_string(*x, f->path("database")));
    if (const Json* x = f->optional("user")) TRY_ASSIGN(c.user, as_string(*x, f->path("user")));
    if (const Json* x = f->optional("columns"))
        TRY_ASSIGN(c.columns, decode_string_map(*x, f->path("columns")));
    if (const Json* x = f->optional("ca_file")) TRY_ASSIGN(c.ca_file, as_string(*x, f->path("ca_file")));
    if (const Json* x = f->optional("verify_tls"))
        TRY_ASSIGN(c.verify_tls, as_bool(*x, f->path("verify_tls")));
    if (const Json* x = f->optional("password_source"))
        TRY_ASSIGN(c.password_source, as_password_source(*x, f->path("password_source")));
    if (const Json* x = f->optional("password_ref"))
        TRY_ASSIGN(c.password_ref, as_string(*x, f->path("password_ref")));
    if (const Json* x = f->optional("query_timeout_seconds"))
        TRY_ASSIGN(c.query_timeout_seconds,
                   as_integer(*x, f->path("query_timeout_seconds"), 0, UINT32_MAX));
    return c;
}

Result<std::vector<StoreConnectionConfig>> decode_store_connections(const Json& v,
                                                                    const std::string& path) {
    if (!v.is_array()) return make_error(Fields::where(path) + "expected an array");
    std::vector<StoreConnectionConfig> out;
    for (size_t i = 0; i < v.size(); ++i) {
        auto c = decode_store_connection(v[i], path + "[" + std::to_string(i) + "]");
        if (!c) return std::unexpected(c.error());
        out.push_back(std::move(*c));
    }
    return out;
}

// Parses JSON and rejects an object that names the same field twice, or nesting too deep to be
// used safely (copies and comparisons of a parsed document recurse).
Result<Json> parse_strict(std::string_view text) {
    // Runs on the raw text before the document is built, because the recursion it guards against
    // works on the parsed tree.
    if (auto depth = check_json_depth(text); !depth) return std::unexpected(depth.error());
    // A stack with one set of names per object still open, the innermost last. In
    // {"a":{"x":1},"b":{"x":2}} the two "x" land in different sets and pass; a second "x" within
    // the same braces is a duplicate.
    std::vector<std::set<std::string>> keys_per_object;
    std::optional<std::string> duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys_per_object.emplace_back();
        if (event == Json::parse_event_t::object_end) keys_per_object.pop_back();
        // insert reports false in second for a name already in the set, and only the first such
        // name is remembered. Without this check the library would accept the repeat without an
        // error.
        if (event == Json::parse_event_t::key && !keys_per_object.empty() &&
            !keys_per_object.back().insert(parsed.get<std::string>()).second && !duplicate)
            duplicate = parsed.get<std::string>();
        // Returning true keeps the value; false would make the parser discard it.
        return true;
    };
    Json json;
    try {
        json = Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& ex) {  // syntax, and numbers out of range
        return make_error(ex.what());
    }
    // Checked after the parse, so a syntax error is reported ahead of a duplicate.
    if (duplicate) return make_error("duplicate field `" + *duplicate + "`");
    return json;
}

}  // namespace

// Each call draws new ids for the built-in searches, so two results do not compare equal under
// same_stored_form.
AppConfig AppConfig::defaults() {
    AppConfig config;
    config.saved_searches = default_saved_searches();
    return config;
}

// The match is exact, and the first of several connections with the same name wins. The pointer
// leads into config's own vector, so it must not be kept across a change to that list.
const StoreConnectionConfig* find_store_connection(const AppConfig& config, std::string_view name) {
    if (!config.store_connections) return nullptr;
    for (const auto& c : *config.store_connections)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<SavedSearch> default_saved_searches() {
    static constexpr const char* RECORD_ICON = "\u23FA";
    // The word at the start of the text too: a pod line's text is what follows the cluster's
    // timestamp, and searches match the text shown.
    SavedSearch errors{Uuid::new_v4(), "Errors",
                       builtin_regex(R"((^|.*\s)((?i)error|fatal|failed(?-i))\s.*)"),
                       Color32::rgb(233, 64, 64), RECORD_ICON, true};
    // The word has to stand at the start or after a blank, and be followed by one: "WARN disk low"
    // matches, "forewarned" does not.
    SavedSearch warnings{Uuid::new_v4(), "Warnings",
                         builtin_regex(R"((^|.*\s)((?i)warn(?-i))\s.*)"),
                         Color32::rgb(255, 136, 68), RECORD_ICON, false};
    return {std::move(errors), std::move(warnings)};
}

Result<std::string> encode_config(const AppConfig& config) {
    Json searches = Json::array();
    for (const auto& s : config.saved_searches) searches.push_back(encode_search(s));
    // ordered_json writes the keys in the order they are set here, so the same configuration gives
    // the same text each time.
    Json out = Json::object();
    out["version"] = config.version ? Json(*config.version) : Json(nullptr);
    out["saved_searches"] = std::move(searches);
    out["context"] = optional_json(config.context, [](const auto& c) { return Json(c); });
    out["suppress_version_check"] =
        optional_json(config.suppress_version_check, [](const auto& s) { return Json(s); });
    out["theme"] = theme_name(config.theme);
    out["custom_column_config"] = optional_json(config.custom_column_config, [](const auto& m) {
        Json sets = Json::object();
        for (const auto& [key, value] : m) sets[key] = encode_column_config(value);
        return sets;
    });
    out["proxy_config"] = optional_json(config.proxy_config, [](const ProxyConfig& p) {
        return Json{{"use_proxy", p.use_proxy}, {"proxy_url", p.proxy_url}};
    });
    out["device_id"] = optional_json(config.device_id, [](const Uuid& id) { return Json(id.to_string()); });
    // Left out when unset, where the optional fields above are written as null; decode_config
    // reads both as unset.
    if (config.follow_new_pods) out["follow_new_pods"] = *config.follow_new_pods;
    // An empty list is still written, as [], and so stays distinct from no list at all.
    if (config.store_connections) {
        Json connections = Json::array();
        for (const auto& c : *config.store_connections)
            connections.push_back(encode_store_connection(c));
        out["store_connections"] = std::move(connections);
    }
    try {
        return out.dump();
    } catch (const Json::exception& ex) {  // invalid UTF-8 in a text field
        return make_error(std::string("cannot encode configuration: ") + ex.what());
    }
}

namespace {

// Queries are compared by pattern, the only part of them that encode_search writes. A field that
// is stored but not compared here would let a change to it pass for no change.
bool same_stored_form(const SavedSearch& a, const SavedSearch& b) {
    return a.id == b.id && a.name == b.name && a.query.pattern() == b.query.pattern() &&
           a.color == b.color && a.icon == b.icon && a.is_default == b.is_default &&
           a.hide == b.hide;
}

bool same_stored_form(const CustomColumnData& a, const CustomColumnData& b) {
    return a.id == b.id && a.ty == b.ty && a.visible == b.visible && a.facet == b.facet &&
           a.log_type == b.log_type && a.is_default == b.is_default && a.name == b.name;
}

// The columns must match in order as well as in content. The lambda is needed because
// same_stored_form is overloaded and its bare name could not be passed to the algorithm.
bool same_stored_form(const CustomColumnConfig& a, const CustomColumnConfig& b) {
    return a.name == b.name && a.regex == b.regex && a.version == b.version && a.kind == b.kind &&
           std::ranges::equal(a.column_data, b.column_data,
                              [](const auto& x, const auto& y) { return same_stored_form(x, y); });
}

using ColumnSets = std::map<std::string, CustomColumnConfig>;

// No map and an empty map count as different, since one is written as null and the other as {}.
bool same_column_sets(const std::optional<ColumnSets>& a, const std::optional<ColumnSets>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return std::ranges::equal(*a, *b, [](const auto& x, const auto& y) {
        return x.first == y.first && same_stored_form(x.second, y.second);
    });
}

}  // namespace

// Covers the ten fields encode_config writes. Searches and column sets go through the overloads
// above, which look only at what is stored; the rest use their own equality.
bool same_stored_form(const AppConfig& a, const AppConfig& b) {
    return a.version == b.version && a.context == b.context &&
           a.suppress_version_check == b.suppress_version_check && a.theme == b.theme &&
           a.proxy_config == b.proxy_config && a.device_id == b.device_id &&
           a.follow_new_pods == b.follow_new_pods && a.store_connections == b.store_connections &&
           std::ranges::equal(a.saved_searches, b.saved_searches,
                              [](const auto& x, const auto& y) { return same_stored_form(x, y); }) &&
           same_column_sets(a.custom_column_config, b.custom_column_config);
}

Result<AppConfig> decode_config(std::string_view text) {
    auto json = parse_strict(text);
    if (!json) return std::unexpected(json.error());
    auto f = Fields::of(*json, "");
    if (!f) return std::unexpected(f.error());
    AppConfig config;
    // Clears whatever version a new AppConfig starts with. Otherwise text without a version could
    // pass for a current one and migrate_config would skip its steps.
    config.version.reset();
    if (const Json* v = f->optional("version"))
        TRY_ASSIGN(config.version, as_integer(*v, "version", INT32_MIN, INT32_MAX));
    // Only saved_searches and theme are required; text without the others still decodes. Names not
    // read here are ignored.
    TRY_ASSIGN(config.saved_searches, field(*f, "saved_searches", decode_searches));
    if (const Json* v = f->optional("context")) TRY_ASSIGN(config.context, as_string(*v, "context"));
    if (const Json* v = f->optional("suppress_version_check"))
        TRY_ASSIGN(config.suppress_version_check, decode_string_set(*v, "suppress_version_check"));
    TRY_ASSIGN(config.theme, field(*f, "theme", as_theme));
    if (const Json* v = f->optional("custom_column_config"))
        TRY_ASSIGN(config.custom_column_config, decode_column_configs(*v, "custom_column_config"));
    if (const Json* v = f->optional("proxy_config"))
        TRY_ASSIGN(config.proxy_config, decode_proxy(*v, "proxy_config"));
    if (const Json* v = f->optional("device_id")) TRY_ASSIGN(config.device_id, as_uuid(*v, "device_id"));
    if (const Json* v = f->optional("follow_new_pods"))
        TRY_ASSIGN(config.follow_new_pods, as_bool(*v, "follow_new_pods"));
    if (const Json* v = f->optional("store_connections"))
        TRY_ASSIGN(config.store_connections, decode_store_connections(*v, "store_connections"));
    return config;
}

// The built-in patterns before version 3 wanted a blank before the word: searches matched a
// pod line with the cluster's timestamp in front then, and match the text shown now.
constexpr std::pair<const char*, const char*> OLDER_BUILTIN_PATTERNS[] = {
    {R"(.*\s((?i)error|fatal|failed(?-i))\s.*)", R"((^|.*\s)((?i)error|fatal|failed(?-i))\s.*)"},
    {R"(.*\s((?i)warn(?-i))\s.*)", R"((^|.*\s)((?i)warn(?-i))\s.*)"},
};

void migrate_config(AppConfig& config) {
    // A missing version counts as 0. Each step tests the number as stored, so version 0 goes
    // through both steps and version 2 only through the second.
    if (config.version.value_or(0) == 0) {
        SPDLOG_LOGGER_INFO(log(), "Updating default searches");
        for (const auto& builtin : default_saved_searches())
            for (auto& stored : config.saved_searches)
                if (stored.name == builtin.name) stored.color = builtin.color;
    }
    if (config.version.value_or(0) < 3) {
        // Only a pattern that is exactly an older built-in one: a user's own stays as written.
        for (auto& stored : config.saved_searches)
            for (const auto& [older, newer] : OLDER_BUILTIN_PATTERNS)
                if (stored.query.pattern() == older) stored.query = builtin_regex(newer);
    }
    // Set last, because both steps above read the old number.
    config.version = CONFIG_VERSION;
}

namespace {

// The path itself, or the first of "<path>.1", "<path>.2", ... that does not exist yet, so
// an earlier backup is never overwritten.
std::filesystem::path unused_path(const std::filesystem::path& path) {
    std::filesystem::path candidate = path;
    // The number is added to the original path, not to the previous candidate: with "c" and "c.1"
    // present the result is "c.2", not "c.1.2".
    for (int n = 1; std::filesystem::exists(candidate); ++n)
        candidate = path.string() + "." + std::to_string(n);
    return candidate;
}

// Keeps the text that failed to decode, so one bad field never costs the user everything.
void back_up(const std::string& text, const std::filesystem::path& wanted) {
    const auto path = unused_path(wanted);
    // The text is written under a temporary name, and the final name appears only through the
    // rename that follows.
    const auto temp = path.string() + ".tmp";
    {
        // The enclosing block closes the stream before the file is renamed. Binary mode keeps the
        // bytes as they were stored, without line-end conversion.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        if (!out) {
            SPDLOG_LOGGER_ERROR(log(), "Failed to back up the stored configuration to {}",
                                path.string());
            return;
        }
    }
    std::error_code ec;
    // With an error_code rename reports failure instead of throwing, so a failed backup is logged
    // and load_config still returns the defaults.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        SPDLOG_LOGGER_ERROR(log(), "Failed to back up the stored configuration to {}: {}",
                            path.string(), ec.message());
        return;
    }
    SPDLOG_LOGGER_WARN(log(), "The stored configuration could not be read and was kept in {}",
                       path.string());
}

}  // namespace

AppConfig load_config(const std::optional<std::string>& stored,
                      const std::optional<std::filesystem::path>& backup_path) {
    // Nothing stored is not an error: no backup is made, and the defaults skip migration.
    if (!stored) return AppConfig::defaults();
    auto decoded = decode_config(*stored);
    if (!decoded) {
        SPDLOG_LOGGER_DEBUG(log(), "Failed to decode config: {}", decoded.error().to_string());
        // Done before the defaults are returned, since the caller may later store them over the
        // text that could not be read. Without a backup path the text is not kept here.
        if (backup_path) back_up(*stored, *backup_path);
        return AppConfig::defaults();
    }
    migrate_config(*decoded);
    // The move is spelled out because returning a dereferenced Result would otherwise copy the
    // whole configuration.
    return std::move(*decoded);
}

ColumnDef from_custom_column(const CustomColumnData& data) {
    // For a built-in column only the visibility is taken from the stored record; its title and
    // width come from ColumnDef's own factory. Custom leaves the switch and is built below.
    switch (data.ty.kind()) {
        case LogColumn::Kind::Line: return ColumnDef::line(data.visible);
        case LogColumn::Kind::Matches: return ColumnDef::matches(data.visible);
        case LogColumn::Kind::Timestamp: return ColumnDef::timestamp(data.visible);
        case LogColumn::Kind::Actions: return ColumnDef::actions(data.visible);
        case LogColumn::Kind::Content: return ColumnDef::content(data.visible);
        case LogColumn::Kind::Custom: break;
    }
    // The set's content column takes the room left and cuts its text, as "Content" does, and
    // keeps Content's minimum beside wide columns: it shows whole lines where the set finds no
    // value. Other columns fit their values, up to a bound.
    if (data.is_default)
        return ColumnDef::make(
            data.name, data.ty,
            ColumnWidth{80, ColumnDef::content(true).width.min, -1, true, std::nullopt},
            data.visible, true, data.log_type);
    return ColumnDef::make(
        data.name, data.ty,
        ColumnWidth{FIELD_COLUMN_INITIAL_WIDTH, 0, FIELD_COLUMN_MAX_WIDTH, false, std::nullopt},
        data.visible, false, data.log_type);
}

CustomColumnData to_custom_column(const ColumnDef& def) {
    CustomColumnData data;
    // A ColumnDef supplies no id here, so each conversion makes a new one. Ids therefore cannot
    // match a column across a trip through ColumnDef, and same_stored_form sees the two records as
    // different.
    data.id = Uuid::new_v4();
    data.ty = def.column;
    data.visible = def.visible;
    data.facet = def.facet;
    data.log_type = def.log_type;
    data.is_default = def.is_default;
    data.name = def.title;
    return data;
}

}  // namespace trelvik
