/*
 * Finds the fields of JSON log lines and reads the wanted ones as slices of the line.
 * json_object_offset first decides cheaply whether and where a line holds an object; walk_fields
 * then parses it with simdjson's on-demand parser and passes each field to a callback.
 * discover_json_fields uses that walk to collect samples and pick facets, from which
 * json_column_data makes columns. JsonColumnExtractor uses it to fill the columns of one line
 * after another. Parser and buffer are reused, so a walk must end before the next begins.
 */
#include "processing/json_columns.hpp"

#include <simdjson.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text.hpp"
#include "base/time.hpp"
#include "processing/column_set.hpp"

namespace trelvik {
namespace {

namespace od = simdjson::ondemand;

// A value's place in the parsed text: [start, end).
struct Slice {
    size_t start = 0;
    size_t end = 0;
};

// The input with simdjson's padding behind it; reused from line to line.
class PaddedBuffer {
public:
    // simdjson may read past the end of its input, hence the padding. The buffer only grows, so
    // the zeros are written for every line: a longer line before may have left its bytes there.
    // The view returned leaves the padding out and holds until the next load.
    std::string_view load(std::string_view text) {
        const size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (bytes_.size() < needed) bytes_.resize(needed);
        std::copy(text.begin(), text.end(), bytes_.begin());
        std::fill_n(bytes_.begin() + std::ptrdiff_t(text.size()), simdjson::SIMDJSON_PADDING, '\0');
        return {bytes_.data(), text.size()};
    }
    size_t capacity() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

// `part` must be a view into `base`. That holds for raw JSON, which points into the input, but not
// for unescaped strings, which simdjson writes to a buffer of its own.
size_t offset_in(std::string_view base, std::string_view part) {
    return size_t(part.data() - base.data());
}

// The slice of a scalar or container value. Strings lose their quotes; containers are whole.
simdjson::error_code value_slice(od::value& value, std::string_view base, Slice& out) {
    od::json_type type;
    if (auto error = value.type().get(type)) return error;
    std::string_view raw;
    if (type == od::json_type::array) {
        od::array array;
        if (auto error = value.get_array().get(array)) return error;
        if (auto error = array.raw_json().get(raw)) return error;
        raw = trim(raw);
    } else if (type == od::json_type::object) {
        od::object object;
        if (auto error = value.get_object().get(object)) return error;
        if (auto error = object.raw_json().get(raw)) return error;
        raw = trim(raw);
    } else {
        // The raw token may run on over the blanks behind it, hence the trim. Only the quotes are
        // removed and escapes stay as written, because the result must be a range of the input:
        // "abc" with its opening quote at 5 gives start 6 and end 9.
        raw = trim(value.raw_json_token());
        if (type == od::json_type::string && raw.size() >= 2) raw = raw.substr(1, raw.size() - 2);
    }
    out.start = offset_in(base, raw);
    out.end = out.start + raw.size();
    return simdjson::SUCCESS;
}

// Calls on_field(path, value, base) for each top-level field and each field of a top-level
// object ("parent.child"); `wants_children(key)` says whether an object's fields are visited
// (otherwise it is handed over whole). `text` starts and ends as an object (json_object_offset
// found it); returns false when it does not parse as one.
template <class WantsChildren, class OnField>
bool walk_fields(od::parser& parser, PaddedBuffer& buffer, std::string_view text,
                 WantsChildren&& wants_children, OnField&& on_field) {
    // The on-demand parser checks the text as it moves forward, so an error may show up after
    // on_field has been called for earlier fields. Callers must hold back what they gathered until
    // this returns true.
    const std::string_view base = buffer.load(text);
    od::document doc;
    if (parser.iterate(base.data(), base.size(), buffer.capacity()).get(doc)) return false;
    od::object root;
    if (doc.get_object().get(root)) return false;
    std::string path;
    for (auto field_result : root) {
        od::field field;
        if (std::move(field_result).get(field)) return false;
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        path.assign(key);
        od::value value = field.value();
        od::json_type type;
        if (value.type().get(type)) return false;
        // An object whose children are wanted is not handed over itself, and an empty one yields
        // no call. Only one level is opened: for {"a":{"b":{"c":1}}} the path is "a.b" and its
        // value the whole inner object.
        if (type == od::json_type::object && wants_children(path)) {
            od::object child;
            if (value.get_object().get(child)) return false;
            const size_t parent_length = path.size();
            for (auto child_result : child) {
                od::field child_field;
                if (std::move(child_result).get(child_field)) return false;
                std::string_view child_key;
                if (child_field.unescaped_key().get(child_key)) return false;
                // Cuts the previous child off again, so "a.b" becomes "a" before ".c" is added.
                path.resize(parent_length);
                path.append(".").append(child_key);
                od::value child_value = child_field.value();
                if (!on_field(path, child_value, base)) return false;
            }
            continue;
        }
        if (!on_field(path, value, base)) return false;
    }
    // Text after the closing brace was ruled out by json_object_offset (it ends in "}").
    return true;
}

}  // namespace

// Looks at the outer characters only; whether the text between them is valid shows in the walk.
// The size test keeps a lone brace from counting as both ends.
bool looks_like_json_object(std::string_view text) {
    text = trim(text);
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

// Accepts a bare object or one behind an RFC 3339 timestamp. In the second case the offset is that
// of the blank after the timestamp: one of 20 characters at the start of the line gives 20. The
// parser skips that blank.
std::optional<size_t> json_object_offset(std::string_view line) {
    if (looks_like_json_object(line)) return 0;
    const size_t token_start = line.find_first_not_of(" \t");
    if (token_start == std::string_view::npos) return std::nullopt;
    const size_t token_end = line.find_first_of(" \t", token_start);
    if (token_end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(token_end);
    // The brace test comes before the timestamp is parsed, so ordinary text lines are mostly
    // turned away without that work.
    if (!looks_like_json_object(rest)) return std::nullopt;
    if (!parse_rfc3339(line.substr(token_start, token_end - token_start))) return std::nullopt;
    return token_end;
}

std::vector<JsonFieldInfo> discover_json_fields(std::span<const std::string_view> lines) {
    od::parser parser;
    PaddedBuffer buffer;
    std::vector<JsonFieldInfo> fields;
    std::map<std::string, size_t, std::less<>> index;  // path -> position in `fields`
    std::vector<std::set<std::string, std::less<>>> values;
    const size_t count = std::min(lines.size(), JSON_DISCOVERY_LINES);
    for (size_t i = 0; i < count; ++i) {
        // A line's fields count only when the whole line parses.
        std::vector<std::pair<std::string, std::string>> found;
        const auto offset = json_object_offset(lines[i]);
        if (!offset) continue;
        // Asks for the children of every top-level object, so such an object is listed by its
        // fields and not as a field of its own.
        const bool whole = walk_fields(
            parser, buffer, lines[i].substr(*offset), [](const std::string&) { return true; },
            [&](const std::string& path, od::value& value, std::string_view base) {
                Slice slice;
                if (value_slice(value, base, slice)) return false;
                found.emplace_back(path, std::string(base.substr(slice.start, slice.end - slice.start)));
                return true;
            });
        if (!whole) continue;
        for (auto& [path, text] : found) {
            auto it = index.find(path);
            // Fields are listed in the order they first appear, with the first value as sample.
            // `values` grows together with `fields`, so one index serves both.
            if (it == index.end()) {
                it = index.emplace(path, fields.size()).first;
                fields.push_back(JsonFieldInfo{path, text, 0, 0, false, false});
                values.emplace_back();
            }
            ++fields[it->second].seen;
            auto& distinct = values[it->second];
            // The set stops growing at the limit, which bounds memory; from there on `distinct`
            // means "at least this many".
            if (distinct.size() < JSON_DISTINCT_LIMIT) distinct.insert(std::move(text));
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        auto& field = fields[i];
        field.distinct = values[i].size();
        // A facet needs values that repeat, on average at least twice each: 5 distinct values need
        // 10 sightings, and a field seen once does not qualify.
        field.facet = field.distinct <= JSON_FACET_MAX_DISTINCT && field.distinct * 2 <= field.seen;
    }
    // The order of the names is their priority: the first one found becomes the content field and
    // the search ends. It loses its facet mark even if its values repeat.
    for (std::string_view name : JSON_CONTENT_FIELDS) {
        const auto it = index.find(name);
        if (it == index.end()) continue;
        fields[it->second].content = true;
        fields[it->second].facet = false;
        break;
    }
    return fields;
}

std::vector<CustomColumnData> json_column_data(const std::vector<JsonFieldInfo>& fields) {
    auto columns = init_column_data(false);
    for (const auto& field : fields) {
        CustomColumnData column;
        column.id = Uuid::new_v4();
        column.ty = LogColumn::custom(field.path);
        // Other fields are still offered as columns but start hidden.
        column.visible = field.facet || field.content;
        column.facet = field.facet;
        column.log_type = LogType::All;
        column.is_default = field.content;
        column.name = field.path;
        column.sample = field.sample;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<std::string> json_field_paths(const CustomColumnConfig& config) {
    std::vector<std::string> paths;
    // Reserved names are skipped ignoring case, so a field called "pod" is not read from the JSON.
    for (const auto& column : config.column_data)
        if (column.ty.is_custom() && !is_reserved_column_name(column.ty.name()))
            paths.push_back(column.ty.name());
    return paths;
}

struct JsonColumnExtractor::Impl {
    od::parser parser;
    PaddedBuffer buffer;
    std::vector<ColumnName> names;          // one per wanted path
    std::set<std::string, std::less<>> parents;  // top-level keys whose fields are wanted
    // Kept between lines so that its memory is reused; each entry points to an element of `names`.
    std::vector<ColumnValue> found;         // the values of one line

    // The address returned goes into the stored values. It stays valid because `names` is filled
    // in the constructor and not changed afterwards.
    const ColumnName* find(std::string_view path) const {
        for (const auto& name : names)
            if (*name == path) return &name;
        return nullptr;
    }
};

JsonColumnExtractor::JsonColumnExtractor(std::vector<std::string> paths)
    : impl_(std::make_unique<Impl>()) {
    for (auto& path : paths) {
        // Done before the path is moved from. "a.b" records "a", which tells the walk to open that
        // object; objects not recorded here are handed over whole.
        if (const size_t dot = path.find('.'); dot != std::string::npos)
            impl_->parents.insert(path.substr(0, dot));
        impl_->names.push_back(std::make_shared<const std::string>(std::move(path)));
    }
}

JsonColumnExtractor::~JsonColumnExtractor() = default;

// Rebuilds from copies of the paths, so the two share neither parser and buffer nor the reference
// counts of their names.
std::unique_ptr<JsonColumnExtractor> JsonColumnExtractor::twin() const {
    std::vector<std::string> paths;
    for (const auto& name : impl_->names) paths.push_back(*name);
    return std::make_unique<JsonColumnExtractor>(std::move(paths));
}

void JsonColumnExtractor::extract(LogData& line, std::string_view content, RecordArena* arena) {
    Impl& impl = *impl_;
    impl.found.clear();
    const auto offset = json_object_offset(content);
    if (!offset) return;
    const bool whole = walk_fields(
        impl.parser, impl.buffer, content.substr(*offset),
        [&](const std::string& key) { return impl.parents.contains(key); },
        [&](const std::string& path, od::value& value, std::string_view base) {
            const ColumnName* name = impl.find(path);
            if (!name) return true;  // skipped unread; the walk still checks the syntax
            Slice slice;
            if (value_slice(value, base, slice)) return false;
            // Slices count from the start of the object, so the offset is added to get positions
            // in `content`: 6 to 9 behind an offset of 20 become 26 to 29.
            impl.found.push_back(ColumnValue{name, *offset + slice.start, *offset + slice.end});
            return true;
        });
    // A line that breaks off or is malformed keeps the columns it had, even if some fields were
    // read before the error.
    if (whole) line.set_columns(impl.found, arena);
}

}  // namespace trelvik
