#!/usr/bin/env bash
# End-to-end test of the timeline and the facet view in the real program under Xvfb, against the
# test API server.
#   timeline_test.sh <trelvik binary> <output folder> <kube_server.py>
# Two pods of "payments" are opened as one log (lines spread over twenty minutes, some of them
# errors, with JSON, a stack trace, long and non-ASCII lines). "Toggle timeline" shows the
# default "Errors" search as bars; a click on the chart scrolls the table to the first line of
# the picked minute. The facet view lists both pods with their line counts, and checking one
# leaves only that pod's lines in the table. The first toolbar button, just right of the side
# panel, opens the column chooser, where ticking "Pod" adds that column.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"
# The log view reports the rows in view at trace level: the test reads the table through it.
export TRELVIK_LOG=trace

# --- The cluster: two pods in "payments", a line every 15 s and every 20 s --------------------
# lines <count> <pod tag>: a JSON array of realistic lines, every seventh one an error.
lines() {
    python3 - "$1" "$2" <<'PY'
import json, sys
count, tag = int(sys.argv[1]), sys.argv[2]
out = []
for i in range(count):
    if i % 7 == 3:
        out.append("ERROR payment declined order=%d reason=\"card expired\" pod=%s" % (1000 + i, tag))
    elif i % 11 == 5:
        out.append(json.dumps({"level": "info", "msg": "booking", "order": 1000 + i,
                               "note": "Überweisung geprüft ✓", "pod": tag}, ensure_ascii=False))
    elif i % 13 == 8:
        out.append("    at com.shop.checkout.PaymentService.charge(PaymentService.java:%d)" % (40 + i))
    elif i % 17 == 9:
        out.append("DEBUG payload " + "x=%d;" % i * 200)
    else:
        out.append("INFO request handled path=/api/v1/orders/%d took=%dms pod=%s" % (1000 + i, i % 97, tag))
print(json.dumps(out, ensure_ascii=False))
PY
}
cat >"$WORK/scenario.json" <<JSON
{
  "users": {"admin": {"token": "admin-token"}},
  "namespaces": ["default", "shop", "payments"],
  "pods": [
    {"name": "checkout-api-7d9f8b6c5-x2k4p", "namespace": "payments", "phase": "Running",
     "containers": [{"name": "app", "lineInterval": 15, "logs": $(lines 80 checkout)}]},
    {"name": "ledger-worker-5c6b7f8d9-qwert", "namespace": "payments", "phase": "Running",
     "containers": [{"name": "worker", "lineInterval": 20, "logs": $(lines 50 ledger)}]},
    {"name": "web-1", "namespace": "shop", "phase": "Running", "containers": [{"name": "app"}]}
  ]
}
JSON
start_kube_server "$SERVER_SCRIPT" prod-eu

# --- helpers -------------------------------------------------------------------------------------
logged() { grep -q -F "$1" "$OUT/run.out"; }
# --- Open the two pods ---------------------------------------------------------------------------
start_app run
xdotool windowfocus --sync "$WID" || true
wait_for 30 logged "Loading namespaces in context 'prod-eu'" || fail "the context was not chosen"
sleep 1.5
click_at 45 137  # the "payments" box (fourth row)
wait_for 30 logged "Loading pods for namespaces 'payments' in context 'prod-eu'" ||
    fail "ticking payments loaded no pods"
sleep 1.5
click_at 12 364  # checkout-api's box
click_at 12 381  # ledger-worker's box
click_at 159 295  # Load logs
all_lines() { [ "$(shown_total)" = 130 ]; }
wait_for 30 all_lines || fail "the log did not get its 130 lines: $(last_view)"
sleep 1
shoot log >/dev/null

# --- The timeline ------------------------------------------------------------------------------
click_at 449 58  # "Toggle timeline", the second toolbar button
xdotool mousemove --window "$WID" 1200 700
sleep 1
shoot timeline >/dev/null
# The "Errors" bars in their colour (233, 64, 64) in the chart.
at_least "$(pixels_of timeline 1180x150+410+80 'rgb(233,64,64)')" 60 ||
    fail "no bars of the Errors search in the timeline"

# A click in the middle of the chart picks a minute; the table scrolls to its first line.
click_at 1000 140
wait_for 10 logged "in the timeline: row " || fail "the click picked no minute"
picked=$(grep -o 'in the timeline: row [0-9]*' "$OUT/run.out" | tail -n 1 | awk '{ print $NF }')
sleep 1
view=$(last_view)
first=$(awk -F'[ -]' '{ print $4 }' <<<"$view")
last=$(awk -F'[ -]' '{ print $5 }' <<<"$view")
[ "$first" -le "$picked" ] && [ "$picked" -le "$last" ] ||
    fail "row $picked of the picked minute is not in view ($view)"
[ "$first" -gt 1 ] || [ "$last" -lt 130 ] || fail "the table did not move ($view)"
shoot picked >/dev/null

# --- The facet view ----------------------------------------------------------------------------
click_at 569 58  # "Facet view", the sixth
sleep 1
shoot facets >/dev/null
click_at 1279 349  # the box of the first pod, checkout-api (80 lines), below Container and Level
only_checkout() { [ "$(shown_total)" = 80 ]; }
wait_for 10 only_checkout || fail "checking checkout-api left $(last_view)"
sleep 1
shoot facet-checked >/dev/null

# --- The column chooser: the first toolbar button, right at the side panel's edge ---------------
xdotool mousemove --window "$WID" 1100 700
sleep 1
shoot before-chooser >/dev/null
click_at 419 58  # "Select columns"
xdotool mousemove --window "$WID" 1100 700  # away, so its hover text goes and the chooser stays
sleep 1
shoot chooser >/dev/null
# The chooser opens under the button: Line, Matches, Timestamp, Level, Pod, Container, Content.
at_least "$(changed_pixels before-chooser chooser 100x130+425+65)" 1500 ||
    fail "Select columns opened no chooser"
click_at 453 160  # the box of "Pod", the fifth (after Level)
xdotool mousemove --window "$WID" 1100 700
sleep 1
shoot pod-column >/dev/null
# A Pod column now stands before Content: the table right of the chooser (below the timeline)
# changes.
at_least "$(changed_pixels chooser pod-column 560x450+560+250)" 1000 ||
    fail "ticking Pod added no column"
click_at 1300 30  # the empty tab bar: the chooser closes

exit_by_menu
expect_exit_0 run
echo "PASS"
