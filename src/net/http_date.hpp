#pragma once
// The dates of HTTP headers, for reading the server's clock from a Date header. Any thread.
#include <optional>
#include <string_view>

#include "base/time.hpp"

namespace trelvik::net {

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); none when the text is not one.
std::optional<DateTime> parse_http_date(std::string_view text);

}  // namespace trelvik::net
