#pragma once
// Errors are values: a Result<T> holds either the value or an Error whose message chain
// reads from the outermost context to the root cause.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvik {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Adds an outer context in front of the existing messages.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(outer));
    }

    // The innermost message, as the failing operation reported it.
    const std::string& root_cause() const { return chain_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }
    // All messages joined with ": ", outermost first.
    std::string to_string() const;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> make_error(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// Wraps the error of a failed result in an outer context; values pass through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
    if (result) return result;
    return std::unexpected<Error>(std::move(result.error()).context(std::move(outer)));
}

}  // namespace trelvik
