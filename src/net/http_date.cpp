/*
 * Turns the fixed 29-character HTTP date into a DateTime, or nothing when the text deviates.
 * Length and field positions are settled first, then the numbers and their ranges, and last
 * whether the calendar has that day. The weekday's letters are not examined.
 */
#include "net/http_date.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.hpp"

namespace trelvik::net {

std::optional<DateTime> parse_http_date(std::string_view text) {
    // IMF-fixdate, the form HTTP/1.1 servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    static constexpr std::array<std::string_view, 12> MONTHS{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    text = trim(text, " \t");
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
        return std::nullopt;
    // Reads a fixed-width decimal field, rejecting signs and spaces. It has no bounds check of its
    // own: the test for 29 characters above keeps every index inside the text.
    const auto number = [&](size_t at, size_t digits) -> std::optional<unsigned> {
        unsigned value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            value = value * 10 + unsigned(text[i] - '0');
        }
        return value;
    };
    const auto month = std::find(MONTHS.begin(), MONTHS.end(), text.substr(8, 3));
    const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2),
               minute = number(20, 2), second = number(23, 2);
    // Second 60 is let through for leap seconds and counts on into the next minute.
    if (month == MONTHS.end() || !day || !year || !hour || !minute || !second ||
        text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':' || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const int64_t days =
        days_from_civil(*year, unsigned(month - MONTHS.begin()) + 1, *day);
    // A day the month does not have ("31 Feb") would count on into the next month.
    if (civil_from_datetime(DateTime{days * 86400, 0}).day != *day) return std::nullopt;
    // For 08:49:37 this adds 28800 + 2940 + 37 = 31777 seconds to the start of the day.
    return DateTime{days * 86400 + *hour * 3600 + *minute * 60 + *second, 0};
}

}  // namespace trelvik::net
