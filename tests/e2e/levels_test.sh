#!/usr/bin/env bash
# End-to-end test of a Java service's log file in the real program under Xvfb.
#   levels_test.sh <trelvik binary> <output folder>
# The file (logback's default layout, with stack traces, long and non-ASCII lines) opens with
# its Timestamp and Level columns, the rows of errors and warnings marked in their colours;
# "Toggle timeline" shows the "Errors" search as bars; the facet view lists the Level values,
# and checking ERROR leaves the error records with every line of their stack traces.
# Ctrl+Shift+E goes to the previous error or warning.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"
# The log view reports the rows in view at trace level: the test reads the table through it.
export TRELVIK_LOG=trace
export TZ=UTC

LOGS="$WORK/logs"
mkdir -p "$LOGS"
# 90 records over 15 minutes: every ninth an ERROR with a five-line stack trace, every seventh
# a WARN, the rest INFO, some of them over 1 KB or in other scripts.
python3 - "$LOGS/orders.log" <<'PY'
import sys
out = []
for i in range(90):
    minute, second = divmod(i * 10, 60)
    stamp = "2027-01-04 10:%02d:%02d,%03d" % (minute, second, i * 7 % 1000)
    if i % 9 == 4:
        out.append("%s ERROR [http-nio-8080-exec-%d] c.s.orders.OrderService - order %d failed for "
                   "client Müller" % (stamp, i % 8, 4700 + i))
        out.append("java.lang.IllegalStateException: payment gateway unavailable")
        out.append("\tat com.shop.pay.Gateway.charge(Gateway.java:88)")
        out.append("\tat com.shop.orders.OrderService.place(OrderService.java:141)")
        out.append("Caused by: java.net.SocketTimeoutException: Read timed out")
        out.append("\t... 42 more")
    elif i % 7 == 2:
        out.append("%s WARN  [scheduler-1] c.s.orders.PriceCache - cache miss for SKU-%d" % (stamp, i))
    elif i % 11 == 5:
        out.append("%s INFO  [main] c.s.orders.Audit - payload %s" % (stamp, "x=%d;" % i * 180))
    else:
        out.append("%s INFO  [http-nio-8080-exec-%d] c.s.orders.Api - GET /api/orders/%d 200 "
                   "took %dms — 注文を受け付けました" % (stamp, i % 8, 4700 + i, i % 97))
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
TOTAL=$(wc -l <"$LOGS/orders.log")
ERROR_LINES=$(( $(grep -c ' ERROR ' "$LOGS/orders.log") * 6 ))

logged() { grep -q -F "$1" "$OUT/run.out"; }
start_focused_app run "$LOGS/orders.log"
all_lines() { [ "$(shown_total)" = "$TOTAL" ]; }
wait_for 30 all_lines || fail "the file did not show its $TOTAL lines: $(last_view)"
xdotool mousemove --window "$WID" 1200 780
sleep 1
shoot opened >/dev/null
# The Level column's ERROR and WARN in their colours (the light theme's, or the dark one's).
marked() {
    echo $(( $(pixels_of opened 60x680+262+95 "$1") + $(pixels_of opened 60x680+262+95 "$2") ))
}
at_least "$(marked 'rgb(200,40,40)' 'rgb(226,84,76)')" 20 || fail "no ERROR in its colour"
at_least "$(marked 'rgb(200,130,0)' 'rgb(214,160,40)')" 20 || fail "no WARN in its colour"

# --- The timeline ------------------------------------------------------------------------------
click_at 49 58  # "Toggle timeline", the second toolbar button
xdotool mousemove --window "$WID" 1200 780
sleep 1
shoot timeline >/dev/null
# The chart above the table: the "Errors" bars in their colour, where the table's first rows
# were.
at_least "$(changed_pixels opened timeline 1500x150+50+80)" 5000 || fail "no timeline"
at_least "$(pixels_of timeline 1500x150+50+80 'rgb(233,64,64)')" 60 ||
    fail "no bars of the Errors search in the timeline"
click_at 49 58  # the timeline goes again

# --- Ctrl+Shift+E: the error or warning before the first row in view -----------------------------
first_in_view() { last_view | awk -F'[ -]' '{ print $4 }'; }
xdotool mousemove --window "$WID" 900 500
sleep 1
xdotool key ctrl+shift+e
wait_for 10 logged "Previous error or warning: row " || fail "Ctrl+Shift+E did nothing"
ROW=$(grep -o 'Previous error or warning: row [0-9]*' "$OUT/run.out" | tail -n 1 | awk '{ print $NF }')
sed -n "${ROW}p" "$LOGS/orders.log" | grep -Eq '^2027-01-04 [0-9:,]+ (ERROR|WARN) ' ||
    fail "row $ROW is not an error or a warning: $(sed -n "${ROW}p" "$LOGS/orders.log")"
at_row() { [ "$(first_in_view)" = "$ROW" ]; }
wait_for 10 at_row || fail "the table did not scroll to row $ROW: $(last_view)"
sleep 0.3
shoot previous-error >/dev/null

# --- The Level facet ---------------------------------------------------------------------------
click_at 140 58  # "Facet view", the fifth
xdotool mousemove --window "$WID" 900 780
sleep 1
shoot facets >/dev/null
click_at 1163 135  # the box of ERROR, the Level facet's first value
only_errors() { [ "$(shown_total)" = "$ERROR_LINES" ]; }
wait_for 10 only_errors || fail "Level = ERROR left $(last_view), not $ERROR_LINES lines"
xdotool mousemove --window "$WID" 900 780
sleep 1
shoot errors-only >/dev/null

# --- Findings: each entry tells how many lines of its record follow ------------------------------
click_at 633 57  # the "Errors: 10" chip
sleep 1
shoot findings >/dev/null
at_least "$(changed_pixels errors-only findings 880x390+690+355)" 5000 ||
    fail "the findings window did not open"
no_errors_logged run

exit_by_menu
expect_exit_0 run
echo "PASS"
