#!/usr/bin/env bash
# End-to-end test of files as log rotation leaves them, in the real program under Xvfb.
#   files_test.sh <trelvik binary> <output folder>
# 1. Three files given together (the live file, its rotated copy and an older compressed one)
#    open as one tab whose lines are merged by time; the tab shows lines of all three.
# 2. The live file is rotated (renamed away, a new one created) while the tab follows it: the
#    new file's lines arrive, and the rotation is logged once.
# 3. A path that does not exist opens a tab that says it waits for the file, logged once; the
#    file is read once it appears.
# Screenshots of each step are kept in the output folder.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"

# line <second> <text>: a log line at 10:00:<second>.
line() { printf '2024-05-01T10:00:%02d.000000000Z %s\n' "$1" "$2"; }

LOGS="$WORK/logs"
mkdir -p "$LOGS"
{ for s in 0 3 6 9 12 15; do line "$s" "INFO oldest file, compressed, second $s"; done; } |
    gzip -c >"$LOGS/app.log.2.gz"
{ for s in 1 4 7 10 13 16; do line "$s" "WARN rotated file, second $s"; done; } >"$LOGS/app.log.1"
{ for s in 2 5 8 11 14 17; do line "$s" "ERROR live file, second $s"; done; } >"$LOGS/app.log"

start_focused_app merged "$LOGS/app.log" "$LOGS/app.log.1" "$LOGS/app.log.2.gz"
wait_for 60 table_has_lines || fail "the merged tab shows no lines"
sleep 1
shoot merged >/dev/null
[ "$(grep -c "Loading log from path: " "$OUT/merged.out")" -eq 3 ] ||
    fail "expected one 'Loading log from path' line per file"

# Rotation: rename and create, the new file written at once.
mv "$LOGS/app.log" "$LOGS/app.log.0"
{ for s in 20 21 22; do line "$s" "INFO after the rotation, second $s"; done; } >"$LOGS/app.log"
wait_for 30 grep -q "was replaced (rotated)" "$OUT/merged.out" || fail "the rotation was not seen"
sleep 1
shoot rotated >/dev/null
[ "$(changed_pixels merged rotated 1500x600+50+150)" -gt 100 ] ||
    fail "the table did not change after the rotation"
[ "$(grep -c "was replaced (rotated)" "$OUT/merged.out")" -eq 1 ] || fail "rotation logged twice"
no_errors_logged merged
kill -TERM "$APP_PID"
wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after SIGTERM"
APP_PID=""

# A path that does not exist yet.
start_focused_app missing "$LOGS/later.log"
wait_for 30 grep -q "does not exist; waiting for it to appear" "$OUT/missing.out" ||
    fail "the missing path was not told"
sleep 1
shoot missing >/dev/null
# The empty tab's centre holds the notice's text.
at_least "$(deviation missing 1200x60+200+400)" 0.01 || fail "no notice in the empty tab"
line 30 "INFO the file appeared" >"$LOGS/later.log"
wait_for 30 grep -q "appeared; reading it from its start" "$OUT/missing.out" ||
    fail "the new file was not read"
sleep 1
shoot appeared >/dev/null
[ "$(grep -c "does not exist; waiting" "$OUT/missing.out")" -eq 1 ] || fail "told more than once"
no_errors_logged missing
kill -TERM "$APP_PID"
wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after SIGTERM"
APP_PID=""
echo "e2e_files: passed"
