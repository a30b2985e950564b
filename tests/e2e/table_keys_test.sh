#!/usr/bin/env bash
# End-to-end test of the log table's keys and scrollbar in the real program under Xvfb.
#   table_keys_test.sh <trelvik binary> <output folder>
# A file of 200,000 lines (access lines, JSON over 400 bytes with text beyond ASCII, stack traces
# over 1 KB, an error every 1,000 lines and a declined payment between them) opens following its
# end. Over the table: Home and "g" go to the top, End and "G" back to the end, Ctrl+Home and
# Ctrl+End too, "n" and "N" step through the newest search's lines, "/" focuses the search box
# (what is typed next is a search), a click on the scrollbar's track jumps there, and a right
# click on the empty part of a row opens the row menu.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"
# The log view reports the rows in view at trace level: the test reads the table through it.
export TRELVIK_LOG=trace

LINES=200000
LOG="$WORK/service.log"
python3 - "$LOG" "$LINES" <<'PY'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
trace = " ".join("at com.shop.checkout.Service%d.call(Service%d.java:%d)" % (j, j, 40 + j)
                 for j in range(24))
with open(path, "w", encoding="utf-8") as out:
    for i in range(count):
        stamp = "2024-05-01T%02d:%02d:%02d.%06dZ" % (i // 36000 % 24, i // 600 % 60, i // 10 % 60,
                                                    i % 10 * 100000)
        if i % 1000 == 999:
            text = "ERROR database timeout after 30000 ms request=%d" % i
        elif i % 1000 == 499:
            text = "WARN payment declined order=%d reason=\"card expired\"" % i
        elif i % 7 == 3:
            text = json.dumps({"level": "info", "msg": "order placed", "order": i,
                               "customer": {"name": "Zoë Ærøskøbing", "city": "Göteborg"},
                               "items": [{"sku": "SKU-%d" % j, "qty": j} for j in range(14)],
                               "note": "Lieferung geprüft ✓ — 配送済み"}, ensure_ascii=False)
        elif i % 97 == 5:
            text = "java.lang.IllegalStateException: cart is empty " + trace
        else:
            text = '10.0.%d.%d - - "GET /api/v1/orders/%d HTTP/1.1" 200 %d' % (i % 7, i % 200, i, i % 900)
        out.write("%s %s\n" % (stamp, text))
PY

view() { grep -o 'Rows in view: [0-9]*-[0-9]* of [0-9]*' "$OUT/run.out" | tail -n 1; }
first_row() { view | sed -E 's/Rows in view: ([0-9]*)-.*/\1/'; }
at_end() { view | grep -qE "Rows in view: [0-9]+-$LINES of $LINES$"; }
at_top() { [ "$(first_row)" = 1 ]; }
first_is() { [ "$(first_row)" = "$1" ]; }
key() {
    xdotool key "$@"
    sleep 0.5
}

start_focused_app run "$LOG"
wait_for 60 at_end || fail "the log did not open at its end: $(view)"
xdotool mousemove --window "$WID" 900 450
sleep 0.5

key Home
wait_for 5 at_top || fail "Home did not go to the top: $(view)"
key End
wait_for 5 at_end || fail "End did not go to the end: $(view)"
key g
wait_for 5 at_top || fail "g did not go to the top: $(view)"
key G
wait_for 5 at_end || fail "G did not go to the end: $(view)"
key ctrl+Home
wait_for 5 at_top || fail "Ctrl+Home did not go to the top: $(view)"
shoot top >/dev/null
key ctrl+End
wait_for 5 at_end || fail "Ctrl+End did not go to the end: $(view)"

# "n" and "N" through the default "Errors" search: rows 1000, 2000 and back.
# The search runs over the lines after they are in: "n" does nothing until it has found them.
key g
wait_for 5 at_top || fail "g did not go to the top: $(view)"
# Presses "n" until the table is asked to scroll (the search has found its lines), each time
# waiting for the request.
scrolls() { grep -c "Scroll to row: " "$OUT/run.out" || true; }
n_from_top() {
    local tries before
    for tries in $(seq 1 20); do
        before=$(scrolls)
        key n
        wait_for 3 bash -c "[ \$(grep -c 'Scroll to row: ' '$OUT/run.out') -gt $before ]" && return 0
    done
    return 1
}
n_from_top || fail "n never left the top: $(view)"
wait_for 30 first_is 1000 || fail "n did not go to the first error: $(view)"
key n
wait_for 30 first_is 2000 || fail "n did not go to the second error: $(view)"
key N
wait_for 30 first_is 1000 || fail "N did not go back to the first error: $(view)"
shoot next-error >/dev/null

# "/" focuses the search box: the typed words become the newest search, which "n" follows.
key slash
xdotool type --delay 60 "payment declined"
sleep 0.3
key Return
sleep 1
xdotool mousemove --window "$WID" 900 450
key g
wait_for 5 at_top || fail "g did not go to the top: $(view)"
n_from_top || fail "n never left the top: $(view)"
wait_for 30 first_is 500 || fail "n did not follow the search typed after /: $(view)"
shoot searched >/dev/null

# A click on the scrollbar's track, half way down, jumps to the middle of the log, also while
# the log is followed.
key G
wait_for 5 at_end || fail "G did not go to the end: $(view)"
click_at 1587 450
sleep 1
shoot track-click >/dev/null
middle=$(first_row)
at_least "$middle" $((LINES * 35 / 100)) && at_least $((LINES * 65 / 100)) "$middle" ||
    fail "a click half way down the track did not jump to the middle: $(view)"
# A right click on the empty part of the first row, far right of its short access line, opens
# the row menu; its entry opens the column editor (the log names each window it opens).
key g
wait_for 5 at_top || fail "g did not go to the top: $(view)"
click_at 1400 110 3
shoot row-menu >/dev/null
click_at 1460 124  # "Configure custom columns", the menu's entry
wait_for 10 grep -q -F "Window opened: Configure custom columns" "$OUT/run.out" ||
    fail "a right click beside the row's text opened no row menu"
shoot editor >/dev/null
no_errors_logged run
exit_by_menu
expect_exit_0 run
echo "PASS"
