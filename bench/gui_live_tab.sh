#!/usr/bin/env bash
# The real program in a real window (Xvfb) following a live pod tab, nobody touching it: CPU used
# while 8 container streams write about 30 lines a second in all (JSON, non-ASCII text, stack
# frames, requests), with the timeline open, then also with the facets open and a set of columns
# from the JSON fields applied; and CPU used idle, before any tab is open. Goal: the live tab at
# most 10 % of a core in the second setting, idle about 0.
#
#   bench/gui_live_tab.sh <Release build dir>   (TRELVIK_BENCH_SECONDS: default 20;
#   TRELVIK_BENCH_SHOT=<file.png>: a screenshot of the window as measured)
#
# The test API server (tests/kube_server/kube_server.py) serves the pods. Everything is written
# into a temporary folder.
set -euo pipefail

BUILD="${1:?usage: bench/gui_live_tab.sh <Release build dir>}"
SECONDS_MEASURED="${TRELVIK_BENCH_SECONDS:-20}"
BIN="$BUILD/trelvik"
SERVER="$(dirname "$0")/../tests/kube_server/kube_server.py"
[ -x "$BIN" ] || { echo "live tab bench: missing $BIN (build the Release tree first)" >&2; exit 1; }
for cmd in Xvfb xdotool python3; do
  command -v "$cmd" >/dev/null || { echo "live tab bench: $cmd is not installed" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/trelvik-live-bench.XXXXXX")"
XVFB_PID=""
APP_PID=""
SERVER_PID=""
cleanup() {
  for pid in "$APP_PID" "$SERVER_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$(dirname "$0")/bench_common.sh"
click_at() {
  xdotool mousemove --window "$WID" "$1" "$2"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.15
  xdotool mouseup 1
  sleep 0.5
}
# percent_of_core <seconds>: the program's CPU over that many seconds, in % of one core.
percent_of_core() {
  local hz before after
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks "$APP_PID")
  sleep "$1"
  after=$(cpu_ticks "$APP_PID")
  awk -v t=$((after - before)) -v hz="$hz" -v s="$1" 'BEGIN { printf "%.1f", 100 * t / hz / s }'
}

# --- The cluster: 8 pods of one container, each writing 4 lines a second -------------------------
python3 - "$WORK/scenario.json" <<'PY'
import json, sys
pods = [{"name": "checkout-7d9f8b6c5-%05d" % i, "namespace": "shop", "phase": "Running",
         "containers": [{"name": "app",
                         "steady": {"rate": 4, "history": 30, "count": 1000000}}]}
        for i in range(8)]
json.dump({"users": {"admin": {"token": "admin-token"}}, "namespaces": ["default", "shop"],
           "pods": pods}, open(sys.argv[1], "w"))
PY
python3 "$SERVER" --scenario "$WORK/scenario.json" --pki "$WORK/pki" \
  --request-log "$WORK/requests.jsonl" >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
wait_for 30 grep -q '^READY' "$WORK/server.out" || { echo "the test API server did not start" >&2; exit 1; }
PORT=$(awk '/^READY/ { print $2 }' "$WORK/server.out")
cat >"$WORK/kubeconfig" <<YAML
apiVersion: v1
kind: Config
clusters:
- {name: test, cluster: {server: "https://127.0.0.1:$PORT", certificate-authority: "$WORK/pki/ca.crt"}}
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: test, context: {cluster: test, user: admin}}
current-context: test
YAML

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
wait_for 15 test -s "$WORK/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$WORK/display")"
export XDG_DATA_HOME="$WORK/data" KUBECONFIG="$WORK/kubeconfig" TRELVIK_LOG=info

# A first run stores the default settings; a set of columns from the lines' JSON fields (level as
# a facet, msg the content column) is added to them.
"$BIN" >"$WORK/first.out" 2>&1 &
APP_PID=$!
timeout 30 xdotool search --sync --name '^Trelvik$' >/dev/null
kill -TERM "$APP_PID"
wait "$APP_PID" || true
APP_PID=""
python3 - "$XDG_DATA_HOME/trelvik/storage.json" <<'PY'
import json, sys, uuid
path = sys.argv[1]
storage = json.load(open(path))
config = json.loads(storage["config"])
def column(ty, name, visible=True, facet=None, default=False):
    return {"id": str(uuid.uuid4()), "ty": ty, "visible": visible, "facet": facet,
            "log_type": "All", "is_default": default, "name": name}
config["custom_column_config"] = {str(uuid.uuid4()): {
    "name": "checkout JSON", "regex": "", "version": 1, "kind": "Json", "column_data": [
        column("Line", "Line"), column("Timestamp", "Timestamp"),
        column({"Custom": "Pod"}, "Pod", facet=True), column("Content", "Content", False),
        column({"Custom": "level"}, "level", facet=True), column({"Custom": "order"}, "order"),
        column({"Custom": "items"}, "items"),
        column({"Custom": "msg"}, "msg", default=True)]}}
storage["config"] = json.dumps(config)
json.dump(storage, open(path, "w"))
PY

"$BIN" >"$WORK/app.out" 2>&1 &
APP_PID=$!
WID=$(timeout 30 xdotool search --sync --name '^Trelvik$' | head -n 1)
wait_for 30 grep -q "Loading namespaces in context 'test'" "$WORK/app.out"
sleep 2
xdotool mousemove --window "$WID" 1000 700
sleep 1
idle=$(percent_of_core 10)

click_at 45 120   # the "shop" namespace
wait_for 30 grep -q "Loading pods for namespaces" "$WORK/app.out"
sleep 2
click_at 12 311   # select all pods
click_at 159 295  # Load logs
streams() { [ "$(grep -c 'Starting stream for pod/container: ' "$WORK/app.out")" -ge 8 ]; }
wait_for 30 streams || { echo "the 8 streams did not start" >&2; exit 1; }
sleep 2
click_at 439 58   # the timeline
xdotool mousemove --window "$WID" 1000 790
sleep 2
# TRELVIK_BENCH_SHOT=<file.png>: a screenshot of the window as measured.
if [ -n "${TRELVIK_BENCH_SHOT:-}" ]; then
  eval "$(xdotool getwindowgeometry --shell "$WID" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$TRELVIK_BENCH_SHOT"
fi
live=$(percent_of_core "$SECONDS_MEASURED")

# The facets and the JSON column set: the funnel, then the gear's "Custom columns" menu.
click_at 568 58   # the facets
click_at 418 58   # the column chooser
xdotool mousemove --window "$WID" 464 222   # "Custom columns"
sleep 1
xdotool mousemove --window "$WID" 540 224
sleep 0.3
click_at 606 225   # the set "checkout JSON"
xdotool mousemove --window "$WID" 1000 790
sleep 3
if [ -n "${TRELVIK_BENCH_SHOT:-}" ]; then
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "${TRELVIK_BENCH_SHOT%.png}-json.png"
fi
full=$(percent_of_core "$SECONDS_MEASURED")

echo "live pod tab (8 streams, ~32 lines/s, timeline open): $live % of a core"
echo "live pod tab, timeline and facets open, JSON columns applied: $full % of a core" \
     "(goal <= 10 %)"
echo "idle, no tab: $idle % of a core (goal about 0)"
