// A processor that keeps no lines (a headless run printing as it reads): every line the log
// shows is handed out in the order it came, through the same filters as stored lines, and
// nothing stays in the lists, the findings or the timeline.
#include <gtest/gtest.h>

#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"

namespace trelvik {
namespace {

using testing::make_search;
using testing::ProcessorFixture;
using testing::stamp;
using Lines = std::vector<std::string>;

struct HandOutCase {
    const char* name;
    const char* exclude;  // an exclude filter's pattern, or none
    const char* pod;      // the one pod a facet filter lets through, or none
    Lines handed_out;
};

TEST(HandOutTest, LinesAreHandedOutInArrivalOrderAndNoneIsKept) {
    const std::vector<HandOutCase> cases = {
        {"no filter", nullptr, nullptr,
         {"error: payment refused", "GET /healthz 200", "order 17 shipped", "late error",
          "\tat com.example.Pay.run(Pay.java:42)"}},
        {"an exclude filter", "healthz", nullptr,
         {"error: payment refused", "order 17 shipped", "late error",
          "\tat com.example.Pay.run(Pay.java:42)"}},
        {"a facet filter", nullptr, "b", {"GET /healthz 200", "late error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchRef errors = make_search("error");
        ProcessorFixture log(true, {errors});
        Lines handed_out;
        log.processor.set_keep_lines(false);
        log.processor.set_on_stored([&](std::span<const LogDataRef> lines) {
            for (const LogDataRef& line : lines)
                handed_out.emplace_back(testing::content_of(*line));
        });
        if (c.exclude)
            log.send(ChangeExcludeFilter{make_search(c.exclude), ChangeExcludeFilter::Change::Add});
        if (c.pod) {
            FacetFilters filters;
            filters.set_checked(POD_COLUMN, c.pod, true);
            log.send(ApplyFacetFilters{std::move(filters)});
        }
        log.line("a", stamp(2, 0) + " error: payment refused");
        log.line("b", stamp(3, 0) + " GET /healthz 200");
        log.line("a", stamp(4, 0) + " order 17 shipped");
        // Out of time order: handed out where it came.
        log.line("b", stamp(1, 0) + " late error");
        log.line("a", "\tat com.example.Pay.run(Pay.java:42)");

        EXPECT_EQ(handed_out, c.handed_out);
        EXPECT_TRUE(log.log_data->read()->empty());
        EXPECT_TRUE(log.filtered->read()->empty());
        EXPECT_TRUE(log.findings(errors).empty());
        EXPECT_TRUE(log.counts(errors).empty());
        // The facets still count every line: they hold values, not lines.
        const auto svc = log.search_svc->read();
        EXPECT_EQ(svc->facet_data.read()->counts.at(std::string(POD_COLUMN)).size(), 2u);
    }
}

}  // namespace
}  // namespace trelvik
