#pragma once
// The messages of a stream set's channel, consumed by its log processor.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/regex.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "processing/log_line.hpp"
#include "processing/log_list.hpp"
#include "runtime/bounded_channel.hpp"

namespace trelvik {

class Search;

// A search was added; the processor attaches it to the stored lines.
struct AddSearch {
    std::shared_ptr<Search> search;
};

// A search was removed.
struct RemoveSearch {
    std::shared_ptr<Search> search;
};

// The text of one line. Lines up to INLINE_CAPACITY bytes (nearly all log lines) are stored
// inside the message, so that sending a line through the channel allocates nothing; longer ones
// live on the heap. Moving copies only the bytes in use.
class LineText {
public:
    static constexpr size_t INLINE_CAPACITY = 200;

    LineText() = default;
    LineText(std::string_view text) {
        if (text.size() <= INLINE_CAPACITY) {
            std::memcpy(inline_, text.data(), text.size());
            inline_size_ = uint8_t(text.size());
        } else {
            long_.assign(text);
            is_long_ = true;
        }
    }
    LineText(const char* text) : LineText(std::string_view(text)) {}
    LineText(const std::string& text) : LineText(std::string_view(text)) {}
    LineText(std::string&& text) {
        if (text.size() <= INLINE_CAPACITY) {
            assign(text);
        } else {
            long_ = std::move(text);
            is_long_ = true;
        }
    }
    LineText(const LineText& other) { assign(other.view()); }
    LineText(LineText&& other) noexcept { take(other); }
    LineText& operator=(const LineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    LineText& operator=(LineText&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

    void assign(std::string_view text) {
        if (text.size() <= INLINE_CAPACITY) {
            if (is_long_) std::string().swap(long_);
            std::memcpy(inline_, text.data(), text.size());
            inline_size_ = uint8_t(text.size());
            is_long_ = false;
        } else {
            long_.assign(text);
            is_long_ = true;
        }
    }
    std::string_view view() const {
        return is_long_ ? std::string_view(long_) : std::string_view(inline_, inline_size_);
    }
    operator std::string_view() const { return view(); }
    size_t size() const { return view().size(); }
    bool empty() const { return size() == 0; }
    friend bool operator==(const LineText& a, std::string_view b) { return a.view() == b; }

private:
    void take(LineText& other) {
        is_long_ = other.is_long_;
        if (is_long_) {
            long_ = std::move(other.long_);
        } else {
            std::memcpy(inline_, other.inline_, other.inline_size_);
            inline_size_ = other.inline_size_;
        }
    }

    bool is_long_ = false;
    uint8_t inline_size_ = 0;
    char inline_[INLINE_CAPACITY];
    std::string long_;
};

// One line of raw log text, its terminator removed, with the pod and container names it came
// from (none: both empty). The processor checks its UTF-8 and parses it; readers send their
// lines as `LogLines` instead, checked and parsed on their side.
struct LogLine {
    LogLine() = default;
    LogLine(Rc<LogSource> from, LineText text) : source(std::move(from)), line(std::move(text)) {}
    // The text is copied straight into the message.
    LogLine(Rc<LogSource> from, std::string_view text) : source(std::move(from)), line(text) {}
    LogLine(Rc<LogSource> from, const char* text) : LogLine(std::move(from), std::string_view(text)) {}
    explicit LogLine(LineText text) : line(std::move(text)) {}
    LogLine(std::string pod, std::string container, LineText text)
        : source(LogSource::create(std::move(pod), std::move(container))), line(std::move(text)) {}

    std::string_view pod() const { return source ? std::string_view(source->pod()) : ""; }
    std::string_view container() const {
        return source ? std::string_view(source->container()) : "";
    }

    Rc<LogSource> source;  // null: no pod and no container
    LineText line;
};

// A new custom column set: its compiled expression and the names of its facet columns. A JSON
// set sends its field paths instead; its `regex` is then not used.
struct ColumnConfig {
    Regex regex;
    FacetColumns facet_columns;
    std::optional<std::vector<std::string>> json_fields;
};

// An exclude filter was added (switched on), switched on or off, or removed; the processor
// builds the filtered list anew.
struct ChangeExcludeFilter {
    enum class Change { Add, Enable, Disable, Remove };
    std::shared_ptr<Search> filter;
    Change change = Change::Add;
};

// The log holds pods of several contexts from now on, and its sources name their pods so
// ("<context>/<pod>"): the facets are counted anew, with a Context facet, and the Pod values of
// the facet filters, named before after the pods of `first_context`, follow.
struct QualifyPods {
    std::string first_context;
};

// New facet filters to apply.
struct ApplyFacetFilters {
    FacetFilters filters;
};

// Calls `reached` once the processor has handled every message sent before it (a headless run
// learns so that every line read so far is stored).
struct Checkpoint {
    std::function<void()> reached;
};

using WorkerMsg = std::variant<AddSearch, RemoveSearch, LogLine, LogLines, ColumnConfig,
                               ApplyFacetFilters, ChangeExcludeFilter, QualifyPods, Checkpoint>;

// A message's share of the channel's capacity and of the processor's per-tick budget: the
// lines it carries, or one.
inline size_t channel_weight(const WorkerMsg& message) {
    const auto* lines = std::get_if<LogLines>(&message);
    return lines && !lines->empty() ? lines->size() : 1;
}

// The capacity of a stream set's channel, in lines (a message that is not a line counts as one).
inline constexpr size_t WORKER_CHANNEL_CAPACITY = 22000;

using WorkerSender = ChannelSender<WorkerMsg>;
using WorkerReceiver = ChannelReceiver<WorkerMsg>;

}  // namespace trelvik
