#!/usr/bin/env bash
# End-to-end test of the reading aids of a file log tab in the real program under Xvfb.
#   reading_aids_test.sh <trelvik binary> <output folder>
# A short log of JSON lines, plain lines and lines over 1 KB: a click on a JSON line opens the
# "Log Details" window with the line as a tree in the theme's key colour; "Wrap lines" then
# wraps the long lines, and switched off again gives every row one line; "Hide lines matching the search box"
# hides the lines a typed word matches and says how many in its chip.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"
export TRELVIK_LOG=trace

LOG="$WORK/reading.log"
python3 - "$LOG" <<'PY'
import json, sys
lines = []
for i in range(24):
    stamp = "2024-05-01T10:00:%02d.000000000Z" % i
    if i == 0:
        lines.append(stamp + " " + json.dumps({
            "level": "error", "msg": "Zahlung fehlgeschlagen – Karte abgelehnt",
            "order": {"id": "A-17", "items": [{"sku": "SKU-1", "qty": 2}, {"sku": "SKU-9", "qty": 1}],
                      "total": 12.5},
            "retry": True, "trace": None}, ensure_ascii=False))
    elif i % 4 == 1:
        lines.append(stamp + " WARN payload=" + " ".join("field%d=value-%d" % (k, k * i) for k in range(110)))
    elif i % 4 == 2:
        lines.append(stamp + " INFO GET /healthz 200 kube-probe/1.29")
    else:
        lines.append(stamp + " INFO order %d shipped to Göteborg" % i)
open(sys.argv[1], "w", encoding="utf-8").write("\n".join(lines) + "\n")
PY

logged() { grep -q -F "$1" "$OUT/run.out"; }
settle_and_shoot() {
    xdotool mousemove --window "$WID" 800 780
    sleep 1
    shoot "$1" >/dev/null
}

start_app run "$LOG"
xdotool windowfocus --sync "$WID" || true
wait_for 60 table_has_lines || fail "the log's lines did not appear"
all_in() { last_view | grep -q ' of 24$'; }
wait_for 30 all_in || fail "the 24 lines did not arrive: $(last_view)"
settle_and_shoot unwrapped

# --- The JSON line in the detail window ----------------------------------------------------------
click_at 700 109  # the first row's content
wait_for 10 logged "Window opened: Log Details" || fail "the detail window did not open"
settle_and_shoot json-detail
# Keys in the light theme's key colour, inside the window (it opens in the middle), where the
# table alone has none.
keys_before=$(pixels_of unwrapped 1000x400+300+200 'rgb(0,84,166)')
keys_after=$(pixels_of json-detail 1000x400+300+200 'rgb(0,84,166)')
at_least "$keys_after" "$((keys_before + 150))" ||
    fail "no JSON keys in the detail window ($keys_before before, $keys_after after)"
xdotool key Escape
sleep 0.5

# --- Wrap lines ----------------------------------------------------------------------------------
click_at 78 57  # "Wrap lines", the third toolbar button
settle_and_shoot wrapped
# The long lines now take several text lines each: the table's text moved almost everywhere
# (the view follows the end, so the rows in view change at the top, not at the bottom).
at_least "$(changed_pixels unwrapped wrapped 1450x640+100+100)" 40000 ||
    fail "wrapping did not change the table"
click_at 78 57
settle_and_shoot unwrapped-again
[ "$(changed_pixels unwrapped unwrapped-again 1450x640+100+100)" -lt 2000 ] ||
    fail "switching wrapping off did not give the rows back their single lines"

# --- An exclude filter --------------------------------------------------------------------------
xdotool mousemove --window "$WID" 800 500
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 40 "kube-probe"
sleep 0.3
click_at 576 57  # "Hide lines matching the search box", right of the search modes
hidden() { last_view | grep -q ' of 18$'; }
wait_for 10 hidden || fail "the probe lines were not hidden: $(last_view)"
settle_and_shoot excluded

! grep -q "\] ERROR \[" "$OUT/run.out" || fail "an error was logged"
exit_by_menu
expect_exit_0 run
echo "e2e_reading_aids: passed"
