#!/usr/bin/env bash
# End-to-end start-up test of the real program under Xvfb.
#   startup_test.sh <trelvik binary> <output folder for screenshots and logs>
# Run 1: start with a file argument and a fresh XDG_DATA_HOME, wait for the window and its
# first frame, check the screenshot, end it with SIGTERM; exit status 0, a log file with an
# INFO line, and a storage file holding "config".
# Run 2: corrupt the stored configuration, start again, quit through File > Exit; exit status 0,
# defaults stored (the two built-in searches) and the bad text kept in the backup file.
# Runs 3 and 4: View > Theme > Dark, exit, start again dark, switch back to Light, exit; the
# choice is stored while the program runs (a second after the change) and comes back after a
# restart. Screenshots of each theme are kept.
# Before them, starts without a display: a non-zero exit status with the reason on standard
# error. Run 1 also finds the log file written while it runs, and old log files pruned to 20.
# Run 5: the storage cannot be written (its temporary file's place is a folder); a change is
# toasted as not saved, and saved by the retry once the folder is gone.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"
printf '2024-05-01T10:00:00.000000000Z first line\n' >"$WORK/sample.log"

# True once the window shows more than one flat colour (the first frame is drawn).
frame_drawn() {
    shoot "$1" >/dev/null
    local deviation
    deviation=$(convert "$OUT/$1.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }'
}

config_json() {
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["config"])' "$STORAGE"
}

# Menu positions are in points at zoom 1: the bar's menus and their entries.
# Quits through File > Exit; with an argument, a screenshot of the open menu is kept under it.
exit_by_menu() {
    xdotool mousemove --window "$WID" 20 9 click 1   # File
    sleep 0.5
    [ $# -eq 0 ] || shoot "$1" >/dev/null
    xdotool mousemove --window "$WID" 30 61 click 1  # File > Exit (third entry)
}

# Chooses View > Theme > $1 ("Dark" or "Light") and keeps a screenshot of the open sub-menu.
choose_theme() {
    xdotool mousemove --window "$WID" 55 9 click 1   # View
    sleep 0.5
    xdotool mousemove --window "$WID" 80 61 click 1  # View > Theme (third entry)
    sleep 0.5
    shoot "theme-menu-$1" >/dev/null
    local y=61
    [ "$1" = Light ] && y=77
    xdotool mousemove --window "$WID" 150 61 mousemove --window "$WID" 200 "$y" click 1
    sleep 0.5
}

# Mean brightness of a screenshot, 0 (black) to 1 (white).
brightness() {
    convert "$OUT/$1.png" -colorspace Gray -format '%[fx:mean]' info:
}

stored_theme() {
    config_json | python3 -c 'import json,sys; print(json.load(sys.stdin)["theme"])'
}

theme_stored_as() { [ "$(stored_theme)" = "$1" ]; }

# --- Without a display: DISPLAY unset, or naming a display nobody serves ---
for display in "" ":4242"; do
    status=0
    if [ -z "$display" ]; then display_env=(-u DISPLAY); else display_env=("DISPLAY=$display"); fi
    env "${display_env[@]}" XDG_DATA_HOME="$WORK/no-display" timeout 30 "$BIN" \
        >"$OUT/no-display.out" 2>"$OUT/no-display.err" ||
        status=$?
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] ||
        fail "no display '$display': exit status $status"
    grep -q '^trelvik: Failed to ' "$OUT/no-display.err" ||
        fail "no display '$display': no reason on standard error: $(cat "$OUT/no-display.err")"
done

# --- Run 1: fresh start, closed by SIGTERM ---
LOGS="$XDG_DATA_HOME/trelvik/logs"
mkdir -p "$LOGS"
for day in $(seq -w 1 25); do
    echo "[2026-12-$day 09:30:00.125000 +00:00] INFO [trelvik] main.cpp:1: old" \
        >"$LOGS/trelvik.2026-12-${day}_09-30-00.125.log"
done
start_app run1 "$WORK/sample.log"
wait_for 60 frame_drawn first-frame || fail "run1: the window stayed blank"
logs=("$LOGS"/trelvik.*.log)
[ "${#logs[@]}" -eq 20 ] || fail "run1: ${#logs[@]} log files kept, not 20"
[ ! -e "$LOGS/trelvik.2026-12-06_09-30-00.125.log" ] || fail "run1: an old log file was kept"
[ -e "$LOGS/trelvik.2026-12-07_09-30-00.125.log" ] || fail "run1: a newer log file was removed"
# The running program's own file already holds its start.
wait_for 5 grep -q 'Starting Trelvik' "${logs[-1]}" || fail "run1: the log file is written at exit only"
read -r width height < <(shoot first-frame)
[ "$width" -eq 1600 ] && [ "$height" -eq 800 ] || fail "run1: window is ${width}x${height}"
# The default theme is light: the window is mostly bright.
mean=$(convert "$OUT/first-frame.png" -colorspace Gray -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.8) }' || fail "run1: not the light theme (mean $mean)"

kill -TERM "$APP_PID"
expect_exit_0 run1

logs=("$LOGS"/trelvik.*.log)
[ -f "${logs[-1]}" ] || fail "run1: no log file in $LOGS"
grep -q '] INFO \[trelvik\] .*: Exiting' "${logs[-1]}" || fail "run1: no INFO line in ${logs[-1]}"
[ -f "$STORAGE" ] || fail "run1: no storage file"
config_json >/dev/null || fail "run1: the storage holds no \"config\""

# --- Run 2: corrupt configuration, quit through File > Exit ---
python3 - "$STORAGE" <<'PY'
import json, sys
path = sys.argv[1]
storage = json.load(open(path))
storage["config"] = '{"version": 2, "theme": "Dark", "saved_searches": ['
json.dump(storage, open(path, "w"))
PY
start_app run2
wait_for 60 frame_drawn defaults || fail "run2: the window stayed blank"
mean=$(convert "$OUT/defaults.png" -colorspace Gray -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.8) }' || fail "run2: not the default light theme"
exit_by_menu menu-open
expect_exit_0 run2

[ -f "$STORAGE.config-backup" ] || fail "run2: no backup of the corrupt configuration"
grep -q '"saved_searches": \[' "$STORAGE.config-backup" || fail "run2: backup does not hold the bad text"
names=$(config_json | python3 -c 'import json,sys; c=json.load(sys.stdin); print(",".join(s["name"] for s in c["saved_searches"]), c["theme"])')
[ "$names" = "Errors,Warnings Light" ] || fail "run2: stored defaults are '$names'"

# --- Run 3: switch to the dark theme, exit through the menu ---
start_app run3
wait_for 60 frame_drawn light-theme || fail "run3: the window stayed blank"
awk -v m="$(brightness light-theme)" 'BEGIN { exit !(m > 0.8) }' || fail "run3: not light at start"
choose_theme Dark
shoot dark-theme >/dev/null
awk -v m="$(brightness dark-theme)" 'BEGIN { exit !(m < 0.3) }' ||
    fail "run3: the theme did not switch to dark (mean $(brightness dark-theme))"
wait_for 10 theme_stored_as Dark || fail "run3: stored theme is '$(stored_theme)' while running"
exit_by_menu
expect_exit_0 run3
[ "$(stored_theme)" = Dark ] || fail "run3: stored theme is '$(stored_theme)'"

# --- Run 4: the dark theme comes back; switch to light again ---
start_app run4
wait_for 60 frame_drawn dark-restarted || fail "run4: the window stayed blank"
awk -v m="$(brightness dark-restarted)" 'BEGIN { exit !(m < 0.3) }' ||
    fail "run4: the stored dark theme was not applied (mean $(brightness dark-restarted))"
choose_theme Light
shoot light-again >/dev/null
awk -v m="$(brightness light-again)" 'BEGIN { exit !(m > 0.8) }' || fail "run4: not light again"
wait_for 10 theme_stored_as Light || fail "run4: stored theme is '$(stored_theme)' while running"
exit_by_menu
expect_exit_0 run4
[ "$(stored_theme)" = Light ] || fail "run4: stored theme is '$(stored_theme)'"

# --- Run 5: the settings cannot be written until the blocking folder goes ---
mkdir "$STORAGE.tmp"
start_app run5
wait_for 60 frame_drawn blocked-start || fail "run5: the window stayed blank"
choose_theme Dark
wait_for 10 grep -q 'Failed to write the storage' "$OUT/run5.out" ||
    fail "run5: the failed save was not logged"
sleep 0.5
shoot save-failed-toast >/dev/null
[ "$(stored_theme)" = Light ] || fail "run5: stored theme changed although the write failed"
rmdir "$STORAGE.tmp"
# The retry stores it, well before the 30 s autosave would.
wait_for 15 theme_stored_as Dark || fail "run5: the retry did not store the change"
sleep 1
shoot save-retried-toast >/dev/null
choose_theme Light
exit_by_menu
expect_exit_0 run5

echo "e2e_startup: 5 passed, 0 failed"
