#!/usr/bin/env bash
# End-to-end test of a search's findings in the real program under Xvfb.
#   findings_test.sh <trelvik binary> <output folder>
# Run 1 opens a log file, searches for a word, opens the search's findings window from its chip
# in the toolbar, clicks "Show in log" on a finding (the row flashes in the log), bookmarks that
# line by its number, adds the search to the saved searches and quits through File > Exit.
# Run 2 starts again and finds the new saved search in the "Saved searches" menu. Screenshots of
# each step are kept in the output folder.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"

# 200 lines; every 25th is a failed payment, the word searched for.
LOG="$WORK/service.log"
for i in $(seq 0 199); do
    if [ $((i % 25)) -eq 7 ]; then
        printf '2024-05-01T10:%02d:%02d.000000000Z WARN payment %d declined by bank\n' \
            $((i / 60 % 60)) $((i % 60)) "$i"
    else
        printf '2024-05-01T10:%02d:%02d.000000000Z INFO request %d served in 12 ms\n' \
            $((i / 60 % 60)) $((i % 60)) "$i"
    fi
done >"$LOG"

saved_search_names() {
    python3 - "$STORAGE" <<'PY'
import json, sys
config = json.loads(json.load(open(sys.argv[1]))["config"])
print(",".join(s["name"] for s in config["saved_searches"]))
PY
}

# Mean red minus mean blue of a region: clearly positive on the yellow flash background.
yellowness() {
    convert "$OUT/$1.png" -crop "$2" +repage -format '%[fx:mean.r - mean.b]' info:
}

# --- Run 1: search, findings, "Show in log", bookmark, save the search --------------------------
start_focused_app run1 "$LOG"
wait_for 60 table_has_lines || fail "run1: the log's lines did not appear"

xdotool mousemove --window "$WID" 800 500
sleep 0.3
press ctrl+f
sleep 0.2
xdotool type --delay 50 "payment"
sleep 0.3
shoot typed
press Return
sleep 1
shoot searched
# The chip "payment: 8" appears in the toolbar, right of the "Errors" chip.
at_least "$(changed_pixels typed searched 200x24+660+45)" 200 || fail "run1: no chip for the search"

click_at 702 57  # the chip
sleep 0.5
shoot findings-open
# The findings window opens at the bottom right, over the log.
at_least "$(changed_pixels searched findings-open 880x390+690+355)" 5000 ||
    fail "run1: the findings window did not open"

click_at 700 543  # "Show in log" of the third finding: "payment 57", row 58
shoot shown-in-log
# The log scrolled up to row 58, now its first row, and flashes it.
at_least "$(yellowness shown-in-log 150x12+100+103)" 0.2 || fail "run1: row 58 does not flash"
at_least "$(changed_pixels findings-open shown-in-log 600x200+0+100)" 2000 ||
    fail "run1: the log did not scroll"

click_at 13 109  # the line number of row 58
xdotool mousemove --window "$WID" 400 300
sleep 0.5
shoot bookmarked
# The bookmark icon follows the line number.
at_least "$(changed_pixels shown-in-log bookmarked 40x18+0+100)" 10 ||
    fail "run1: row 58 shows no bookmark"

click_at 730 454  # "Add to saved searches" in the findings window
shoot saved
no_errors_logged run1
exit_by_menu
expect_exit_0 run1
[ "$(saved_search_names)" = "Errors,Warnings,payment" ] ||
    fail "run1: stored saved searches are '$(saved_search_names)'"

# --- Run 2: the saved search is in the "Saved searches" menu --------------------------------------
start_focused_app run2 "$LOG"
wait_for 60 table_has_lines || fail "run2: the log's lines did not appear"
xdotool mousemove --window "$WID" 800 500
sleep 0.5
shoot restarted
click_at 229 57  # "Saved searches"
shoot menu
# The menu lists three saved searches; "Search" in the third row adds "payment" to the log.
at_least "$(changed_pixels restarted menu 320x100+230+60)" 2000 || fail "run2: no menu"
click_at 453 150
xdotool mousemove --window "$WID" 800 500
sleep 1
shoot searched-again
at_least "$(changed_pixels restarted searched-again 200x24+660+45)" 200 ||
    fail "run2: the saved search did not add a chip"
no_errors_logged run2
exit_by_menu
expect_exit_0 run2

echo "e2e_findings: passed"
