#!/usr/bin/env bash
# End-to-end test of custom column sets in the real program under Xvfb.
#   columns_test.sh <trelvik binary> <output folder>
# Run 1 opens a plain-text log, right-clicks a line, "Configure custom columns", "Generate regex",
# names the set and applies it: the table shows the generated columns, the facet view lists the
# level values and the set is stored. Run 2 does the same with a log of JSON lines and "Columns
# from JSON fields". Screenshots of each step are kept in the output folder.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"

# 300 lines of each kind; levels cycle through INFO, INFO, DEBUG, WARN, ERROR.
TEXT_LOG="$WORK/service.log"
JSON_LOG="$WORK/json.log"
python3 - "$TEXT_LOG" "$JSON_LOG" <<'PY'
import json, sys
levels = ["INFO", "INFO", "DEBUG", "WARN", "ERROR"]
with open(sys.argv[1], "w") as text, open(sys.argv[2], "w") as js:
    for i in range(300):
        stamp = "2024-05-01T10:%02d:%02d.000Z" % (i // 60 % 60, i % 60)
        level = levels[i % 5]
        text.write("%s %s [worker-%d] request %d served in %d ms\n"
                   % (stamp, level, i % 3, i, (i * 37) % 900))
        js.write(stamp + " " + json.dumps({
            "level": level.lower(), "msg": "request %d served" % i,
            "http": {"status": 503 if i % 7 == 0 else 200, "path": "/api/orders/%d" % (i % 13)},
            "user": "u%d" % i}) + "\n")
PY

# The pointer out of the way, then a screenshot.
settle_and_shoot() {
    xdotool mousemove --window "$WID" 800 760
    sleep "${2:-1}"
    shoot "$1" >/dev/null
}

# "name|kind|columns": the stored set called $1, its kind, and its custom columns as
# name:visible:facet:content.
stored_set() {
    python3 - "$STORAGE" "$1" <<'PY'
import json, sys
config = json.loads(json.load(open(sys.argv[1]))["config"])
for key, s in (config.get("custom_column_config") or {}).items():
    if s["name"] != sys.argv[2]:
        continue
    columns = []
    for c in s["column_data"]:
        ty = c["ty"]
        if isinstance(ty, dict) and c["name"] not in ("Pod", "Container"):
            columns.append("%s:%d:%d:%d" % (c["name"], c["visible"], bool(c.get("facet")),
                                            c["is_default"]))
    print("%s|%s|%s" % (s["name"], s.get("kind", "Regex"), ",".join(columns)))
PY
}

# Whether the stored set called $1 matches the pattern $2 (the program stores its configuration
# a second after a change, while it runs).
set_stored_as() {
    [ -f "$STORAGE" ] || return 1
    # shellcheck disable=SC2053
    [[ "$(stored_set "$1")" == $2 ]]
}

# Right-click a line of the table, "Configure custom columns" in its menu.
open_editor() {
    click_at 300 343 3
    click_at 370 357
}

# --- Run 1: a regex set generated from a plain-text line -------------------------------------
start_focused_app run1 "$TEXT_LOG"
wait_for 60 table_has_lines || fail "run1: the log's lines did not appear"
settle_and_shoot text-before
open_editor
settle_and_shoot editor-open
# The editor opens over the table, its test text taken from the clicked line.
at_least "$(changed_pixels text-before editor-open 780x560+400+200)" 20000 ||
    fail "run1: the column editor did not open"

click_at 1151 409  # "Generate regex"
settle_and_shoot generated
# The expression and the generated columns (Date, Level, ... with their samples) appear.
at_least "$(changed_pixels editor-open generated 760x24+405+399)" 500 || fail "run1: no expression"
at_least "$(changed_pixels editor-open generated 760x220+405+646)" 2000 ||
    fail "run1: no generated columns"

click_at 700 266  # the name box
xdotool type --delay 50 "service"
sleep 0.3
click_at 425 763  # "Apply"
settle_and_shoot applied
# The table now has the Level and Message columns: its header changed.
at_least "$(changed_pixels text-before applied 1100x16+90+82)" 300 ||
    fail "run1: the table's columns did not change"

click_at 140 58  # the facet view's button, the fifth: the file's times give a timeline button
settle_and_shoot facets
# The facet view on the right lists the four levels with their counts.
at_least "$(changed_pixels applied facets 430x140+1145+70)" 3000 || fail "run1: no facet view"

wait_for 10 set_stored_as service 'service|Regex|*Level:1:1:0*Message:1:0:1*' ||
    fail "run1: stored set is '$(stored_set service)'"
no_errors_logged run1
exit_by_menu
expect_exit_0 run1

# --- Run 2: a JSON set from the fields of JSON lines ------------------------------------------
start_focused_app run2 "$JSON_LOG"
wait_for 60 table_has_lines || fail "run2: the log's lines did not appear"
settle_and_shoot json-before
open_editor
settle_and_shoot json-editor
click_at 473 432  # "Columns from JSON fields"
settle_and_shoot json-fields
at_least "$(changed_pixels json-editor json-fields 760x220+405+656)" 2000 ||
    fail "run2: no columns from the JSON fields"
click_at 700 266
xdotool type --delay 50 "json"
sleep 0.3
click_at 425 763
settle_and_shoot json-applied
at_least "$(changed_pixels json-before json-applied 1100x16+90+82)" 300 ||
    fail "run2: the table's columns did not change"
click_at 140 58
settle_and_shoot json-facets
# Two facet columns: http.status and level.
at_least "$(changed_pixels json-applied json-facets 430x240+1145+70)" 5000 ||
    fail "run2: no facet view"

wait_for 10 set_stored_as json \
    'json|Json|level:1:1:0,msg:1:0:1,http.status:1:1:0,http.path:0:0:0,user:0:0:0' ||
    fail "run2: stored set is '$(stored_set json)'"
[ -n "$(stored_set service)" ] || fail "run2: the first set is gone"
no_errors_logged run2
exit_by_menu
expect_exit_0 run2

echo "e2e_columns: passed"
