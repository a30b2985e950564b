#!/usr/bin/env bash
# End-to-end test of a file log tab in the real program under Xvfb.
#   open_file_test.sh <trelvik binary> <output folder> [trelvik_loggen binary]
# Starts the program with a generated log file as its argument, waits until the tab shows the
# lines, focuses the search box with Ctrl+F, searches for a word and presses Enter. Screenshots
# of each step are kept in the output folder; the log must name the file and hold no error.
set -euo pipefail

LOGGEN=${3:-}
source "$(dirname "$0")/e2e_common.sh"

LOG="$WORK/service.log"
if [ -n "$LOGGEN" ] && [ -x "$LOGGEN" ]; then
    "$LOGGEN" --lines 2000 --out "$LOG"
else
    for i in $(seq 0 1999); do
        printf '2024-05-01T10:%02d:%02d.000000000Z INFO request %d served in 12 ms\n' \
            $((i / 60 % 60)) $((i % 60)) "$i"
    done >"$LOG"
fi

start_app logview "$LOG"

# The table area (below the menu, tab bar and toolbar) shows text once lines are drawn
# (table_has_lines); before any line arrives it holds only the spinner.

wait_for 60 table_has_lines || fail "the log's lines did not appear"
grep -q "Loading log from path: $LOG" "$OUT/logview.out" || fail "no 'Loading log from path' line"

# Ctrl+F over the log focuses the search box; type a word and search. Keys go through XTEST
# to the focused window (SDL ignores synthetic key events).
xdotool windowfocus --sync "$WID"
xdotool mousemove --window "$WID" 800 500
sleep 0.3
# A plain, instant key press: the program hands the press and the release to separate frames.
xdotool key ctrl+f
sleep 0.3
xdotool type --delay 50 "payment"
sleep 0.5
shoot search-typed
xdotool key Return
sleep 1
shoot search-done
# The search box is empty again and the toolbar lists the new search: the two toolbar strips
# differ.
diff_pixels=$(compare -metric AE -crop 1600x60+0+20 "$OUT/search-typed.png" "$OUT/search-done.png" \
    null: 2>&1 || true)
awk -v d="$diff_pixels" 'BEGIN { exit !(d > 100) }' || fail "the toolbar did not change after Enter"
! grep -q "Failed to search" "$OUT/logview.out" || fail "the search failed"
! grep -q "\] ERROR \[" "$OUT/logview.out" || fail "an error was logged"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended"

kill -TERM "$APP_PID"
wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after SIGTERM"
status=0
wait "$APP_PID" || status=$?
APP_PID=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "e2e_open_file: passed"
