// A set of columns from JSON fields, applied to a file of JSON lines: each column as wide as
// what it shows needs, the message column the room left.
#include <gtest/gtest.h>

#include <imgui.h>

#include "logview_fixture.hpp"
#include "processing/json_columns.hpp"

namespace trelvik::testing {
namespace {

// Access lines of a service as JSON, over 400 bytes, with non-ASCII text and a long user agent.
std::string access_log(int count) {
    std::string text;
    const char* methods[] = {"GET", "POST", "DELETE"};
    for (int i = 0; i < count; ++i) {
        char line[1024];
        std::snprintf(
            line, sizeof line,
            "{\"ts\":\"2024-05-01T10:00:%02d.123Z\",\"level\":\"%s\",\"method\":\"%s\","
            "\"path\":\"/api/v1/orders/%d/items\",\"status\":%d,\"duration_ms\":%d,"
            "\"user_agent\":\"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/124.0.0.0 Safari/537.36 Edg/124.0.2478.51\",\"trace_id\":"
            "\"4bf92f3577b34da6a3ce929d0e0e%04d\",\"msg\":\"Bestellung %d für Zoë Ærøskøbing "
            "angelegt: 3 Artikel, Lieferung nach Göteborg, Zahlung per Karte bestätigt\"}\n",
            i % 60, i % 7 == 0 ? "error" : "info", methods[i % 3], 1000 + i,
            i % 7 == 0 ? 503 : 200, 3 + i % 400, i, i);
        text += line;
    }
    return text;
}

TEST(JsonColumnWidths, ShortFieldsAreNarrowAndTheMessageTakesTheRest) {
    LogViewFixture f;
    const std::string text = access_log(60);
    f.open_file(f.dir.write("access.log", text));
    ASSERT_TRUE(f.wait_rows(60));
    std::vector<std::string_view> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(std::string_view(text).substr(at, end - at));
    CustomColumnConfig set;
    set.name = "access";
    set.kind = ColumnSetKind::Json;
    set.column_data = json_column_data(discover_json_fields(lines));
    for (CustomColumnData& column : set.column_data)
        if (column.ty.is_custom()) column.visible = true;
    f.wrapper->apply_column_config(set);
    for (int i = 0; i < 10; ++i) f.frame();  // the widths follow the values a frame later
    const auto width = [&](const char* name) {
        const auto header = f.item(name);
        EXPECT_TRUE(header) << name;
        return header ? header->max.x - header->min.x : 0;
    };
    const float msg = width("msg");
    for (const char* name : {"level", "method", "status"}) {
        SCOPED_TRACE(name);
        EXPECT_LE(width(name), 60) << "a short field stays narrow";
        EXPECT_GE(width(name), ImGui::CalcTextSize(name).x) << "its title shows";
    }
    EXPECT_GE(width("duration_ms"), ImGui::CalcTextSize("duration_ms").x);
    EXPECT_LE(width("user_agent"), FIELD_COLUMN_MAX_WIDTH + 20) << "a long field is bounded";
    EXPECT_GE(width("path"), ImGui::CalcTextSize("/api/v1/orders/1000/items").x);
    for (const char* name : {"ts", "path", "user_agent", "trace_id"}) EXPECT_GT(msg, width(name));
    EXPECT_GE(msg, 400) << "the message takes the room left";
}

}  // namespace
}  // namespace trelvik::testing
