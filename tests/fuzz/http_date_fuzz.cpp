// A Date header as a server sends it, read for the server's clock: a date that is accepted
// reads back, field by field, as the date the text names.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "base/time.hpp"
#include "fuzz_input.hpp"
#include "net/http_date.hpp"

namespace {

unsigned digits(std::string_view text, size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + unsigned(text[i] - '0');
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trelvik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto date = net::parse_http_date(text);
    if (!date) return 0;
    FUZZ_CHECK(date->nanos == 0);
    const std::string_view fixed = trim(text, " \t");
    FUZZ_CHECK(fixed.size() == 29);
    // A leap second (60) reads as the second after the minute's last.
    const bool leap = digits(fixed, 23, 2) == 60;
    const CivilTime civil = civil_from_datetime(DateTime{date->secs - (leap ? 1 : 0), 0});
    FUZZ_CHECK(civil.year == int64_t(digits(fixed, 12, 4)));
    FUZZ_CHECK(civil.day == digits(fixed, 5, 2));
    FUZZ_CHECK(civil.hour == digits(fixed, 17, 2));
    FUZZ_CHECK(civil.minute == digits(fixed, 20, 2));
    FUZZ_CHECK(civil.second == std::min(digits(fixed, 23, 2), 59u));
    static constexpr std::string_view MONTHS = "JanFebMarAprMayJunJulAugSepOctNovDec";
    FUZZ_CHECK(MONTHS.substr((civil.month - 1) * 3, 3) == fixed.substr(8, 3));
    return 0;
}
