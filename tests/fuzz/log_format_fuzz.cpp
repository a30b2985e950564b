// Reading lines with the line format table: each line of the input read in turn by one source
// (as a file's and as a pod's content), every format tried on it alone. Checked: a time is a
// real instant (nanoseconds below a second), a joined line has no time of its own, and reading
// never looks past a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "processing/log_format.hpp"

namespace {

using namespace trelvik;

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "log_format: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    const int64_t reference = int64_t(input.byte()) * 86400 * 30;
    SourceFormat file(reference);
    SourceFormat pod;
    TimeContext context(reference);
    std::string_view text = input.rest();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // A copy of its own, so that a read past the line's end is a sanitizer's finding.
        const std::string line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const LineRead read = file.read(line);
        check(!read.time || read.time->nanos < 1'000'000'000, "nanoseconds beyond a second");
        check(!(read.joined && read.time), "a joined line with a time of its own");
        check(unsigned(pod.read_level(line)) < LEVEL_COUNT, "a level out of range");
        for (const LogFormat& format : log_formats()) {
            const FormatRead one = read_with_format(format, line, context);
            check(one.matched == one.time.has_value(), "a match without a time");
        }
        (void)level_of_text(line);
    }
    return 0;
}
