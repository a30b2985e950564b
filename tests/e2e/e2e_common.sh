# Shared set-up of the end-to-end scripts, sourced first: a scratch folder,
# a private Xvfb display, a fresh data folder, and helpers to start, watch and drive the
# program. Every wait is bounded; Xvfb and the program are stopped on any exit.
# The scripts' first two arguments are the program and the folder for their output and
# screenshots; screenshots of an earlier run are removed.
BIN=$(realpath "$1")
OUT=$(realpath "$2")
mkdir -p "$OUT"
rm -f "$OUT"/*.png
WORK=$(mktemp -d)
XVFB_PID=""
APP_PID=""
SERVER_PID=""
WID=""

cleanup() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill -KILL "$APP_PID"; fi
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then kill -TERM "$SERVER_PID"; fi
    if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then kill -TERM "$XVFB_PID"; fi
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# Fails the test with a message and the end of each run's output.
fail() {
    echo "FAIL: $*" >&2
    for out in "$OUT"/*.out; do
        [ -f "$out" ] && { echo "--- $out"; tail -n 40 "$out"; } >&2
    done
    exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# Xvfb picks a free display and writes its number to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
wait_for 15 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(head -n 1 "$WORK/display")"

export XDG_DATA_HOME="$WORK/data"
export TRELVIK_LOG=info
# SDL's D-Bus connection (input methods) is never freed; leak checking of the whole process
# would report it. Memory errors are still checked; our own code's leaks are checked by the
# unit tests.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
STORAGE="$XDG_DATA_HOME/trelvik/storage.json"

# Starts the test API server (the script $1) on $WORK/scenario.json, its requests logged to
# $WORK/requests.jsonl, and points KUBECONFIG at a kubeconfig whose contexts are the remaining
# arguments, in order, all with the user "admin" (token "admin-token"); the first is current
# unless CURRENT_CONTEXT names another. Sets SERVER_PID and PORT; the server stops on exit.
start_kube_server() {
    local script=$1
    shift
    python3 "$script" --scenario "$WORK/scenario.json" --pki "$WORK/pki" \
        --request-log "$WORK/requests.jsonl" >"$WORK/server.out" 2>&1 &
    SERVER_PID=$!
    wait_for 30 grep -q '^READY' "$WORK/server.out" || fail "the test API server did not start"
    PORT=$(awk '/^READY/ { print $2 }' "$WORK/server.out")
    {
        echo "apiVersion: v1"
        echo "kind: Config"
        echo "clusters:"
        echo "- {name: test, cluster: {server: \"https://127.0.0.1:$PORT\", certificate-authority: \"$WORK/pki/ca.crt\"}}"
        echo "users:"
        echo "- {name: admin, user: {token: admin-token}}"
        echo "contexts:"
        local context
        for context in "$@"; do echo "- {name: $context, context: {cluster: test, user: admin}}"; done
        echo "current-context: ${CURRENT_CONTEXT:-$1}"
    } >"$WORK/kubeconfig"
    export KUBECONFIG="$WORK/kubeconfig"
}

# Starts the program with the remaining arguments, its output in $OUT/$1.out; sets APP_PID and
# WID.
start_app() {
    local name=$1
    shift
    "$BIN" "$@" >"$OUT/$name.out" 2>&1 &
    APP_PID=$!
    WID=$(timeout 30 xdotool search --sync --name '^Trelvik$' | head -n 1) ||
        fail "$name: no window within 30 s"
}

# Screenshot of the window into $OUT/$1.png, cropped to the window; prints its size.
shoot() {
    local geometry X Y WIDTH HEIGHT
    geometry=$(xdotool getwindowgeometry --shell "$WID")
    eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$geometry")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/$1.png" 2>/dev/null
    echo "$WIDTH $HEIGHT"
}

# Waits for the program to exit by itself within 30 s and checks its status.
expect_exit_0() {
    local name=$1
    wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "$name: still running after 30 s"
    local status=0
    wait "$APP_PID" || status=$?
    APP_PID=""
    [ "$status" -eq 0 ] || fail "$name: exit status $status"
}

# --- Driving and looking, shared by the scripts. Positions are in points of the 1600 x 800
# window at zoom 1.

# The program with the keyboard focus on its window.
start_focused_app() {
    start_app "$@"
    xdotool windowfocus --sync "$WID"
}

# A click held for a moment, so that the program's frame sees the button down and up; $3 is
# the button (default 1).
click_at() {
    xdotool mousemove --window "$WID" "$1" "$2"
    sleep 0.3
    xdotool mousedown "${3:-1}"
    sleep 0.15
    xdotool mouseup "${3:-1}"
    sleep 0.5
}

# Waits until the file dialog (a window named "trelvik") is mapped and holds the keyboard focus,
# so that what the script types next reaches its name field; its id goes to $DIALOG. The search
# ignores case and lists the main window ("Trelvik") and GTK's hidden windows too, in no set
# order: each window of that exact name is asked.
save_dialog_focused() {
    local focused id
    focused=$(xdotool getwindowfocus 2>/dev/null) || return 1
    for id in $(xdotool search --name '^trelvik$' 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = trelvik ] || continue
        DIALOG=$id
        [ "$focused" = "$id" ] && return 0
        # The focus may sit on a child of the dialog's top-level window.
        xwininfo -children -id "$id" 2>/dev/null |
            grep -q "^ *0x0*$(printf '%x' "$focused") " && return 0
    done
    return 1
}

# A key press, with time for the frame that handles it.
press() {
    xdotool key "$@"
    sleep 0.3
}

# The rows of the table in view and their total, from the run "run"'s last "Rows in view: a-b of
# n".
last_view() { grep -o 'Rows in view: [0-9]*-[0-9]* of [0-9]*' "$OUT/run.out" | tail -n 1; }
shown_total() { last_view | awk '{ print $NF }'; }

# The requests the test server answered on a path, as "status query" lines.
requests_to() {
    python3 - "$WORK/requests.jsonl" "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"] == sys.argv[2]:
        print(r["status"], json.dumps(r["query"], sort_keys=True))
PY
}

# Quits through File > Exit (the menu's third entry).
exit_by_menu() {
    click_at 20 9
    click_at 30 61
}

at_least() { awk -v v="$1" -v m="$2" 'BEGIN { exit !(v >= m) }'; }

# Standard deviation of the grey levels of a region of a screenshot: 0 for a flat colour.
deviation() {
    convert "$OUT/$1.png" -crop "$2" +repage -colorspace Gray \
        -format '%[fx:standard_deviation]' info:
}

# Pixels that differ between two screenshots in a region.
changed_pixels() {
    compare -metric AE -crop "$3" "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 || true
}

# Pixels of a screenshot's region ("WxH+X+Y") within 6 % of a colour ("rgb(r,g,b)").
pixels_of() {
    convert "$OUT/$1.png" -crop "$2" +repage -fuzz 6% -fill white -opaque "$3" \
        -fill black +opaque white -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Whether the table area shows text (its brightness varies), from a fresh screenshot.
table_has_lines() {
    shoot lines >/dev/null
    at_least "$(deviation lines 1500x500+50+150)" 0.05
}

no_errors_logged() {
    ! grep -q "\] ERROR \[" "$OUT/$1.out" || fail "$1: an error was logged"
}
