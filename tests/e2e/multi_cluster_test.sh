#!/usr/bin/env bash
# End-to-end test of one pod tab over two clusters in the real program under Xvfb: two instances
# of the test API server, "staging" and "prod", as two contexts of one kubeconfig.
#   multi_cluster_test.sh <trelvik binary> <output folder> <kube_server.py>
# A staging pod opens in a tab ("Load logs"); the context drop-down switches to prod, and the
# same Deployment's pod there joins the tab ("Add to current tab") with the tab's since value,
# its lines merged by timestamp while both follow. The Streams window groups the streams by
# context, the facet view names each pod with its context and has a Context facet. Then the prod
# server stops: its stream reconnects while staging's keeps streaming.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"
export TRELVIK_LOG=trace
PROD_PID=""
trap '[ -n "$PROD_PID" ] && kill -TERM "$PROD_PID" 2>/dev/null; cleanup' EXIT

# --- The clusters --------------------------------------------------------------------------------
# scenario <cluster>: a "web" pod in "shop" with a history of access and JSON lines 30 s apart,
# then a line a second.
scenario() {
    python3 - "$1" <<'PY'
import json, sys
cluster = sys.argv[1]
history = []
for i in range(20):
    if i % 4 == 0:
        history.append(json.dumps({"level": "info", "msg": "order placed", "cluster": cluster,
                                   "order": 4000 + i, "note": "Lieferung geprüft ✓"},
                                  ensure_ascii=False))
    elif i % 4 == 1:
        history.append("ERROR payment declined cluster=%s order=%d" % (cluster, 4000 + i))
    else:
        history.append('10.1.%d.7 - - "GET /api/orders/%d HTTP/1.1" 200 %d cluster=%s'
                       % (i, i, 100 + i, cluster))
live = ["INFO %s serving request %d" % (cluster, i) for i in range(600)]
print(json.dumps({
    "users": {"admin": {"token": "admin-token"}},
    "namespaces": ["default", "shop"],
    "pods": [{"name": "web-6f7c9d8b4-abcde", "namespace": "shop", "phase": "Running",
              "containers": [{"name": "app", "lineInterval": 30, "logs": history,
                              "followLines": live, "followInterval": 1.0}]}]},
    ensure_ascii=False))
PY
}
scenario staging >"$WORK/scenario.json"
start_kube_server "$SERVER_SCRIPT" staging
STAGING_PORT=$PORT
mkdir -p "$WORK/prod"
scenario prod >"$WORK/prod/scenario.json"
python3 "$SERVER_SCRIPT" --scenario "$WORK/prod/scenario.json" --pki "$WORK/prod/pki" \
    --request-log "$WORK/prod/requests.jsonl" >"$WORK/prod/server.out" 2>&1 &
PROD_PID=$!
wait_for 30 grep -q '^READY' "$WORK/prod/server.out" || fail "the prod API server did not start"
PROD_PORT=$(awk '/^READY/ { print $2 }' "$WORK/prod/server.out")
cat >"$WORK/kubeconfig" <<YAML
apiVersion: v1
kind: Config
clusters:
- {name: staging, cluster: {server: "https://127.0.0.1:$STAGING_PORT", certificate-authority: "$WORK/pki/ca.crt"}}
- {name: prod, cluster: {server: "https://127.0.0.1:$PROD_PORT", certificate-authority: "$WORK/prod/pki/ca.crt"}}
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: staging, context: {cluster: staging, user: admin}}
- {name: prod, context: {cluster: prod, user: admin}}
current-context: staging
YAML

# --- helpers -------------------------------------------------------------------------------------
logged() { grep -q -F "$1" "$OUT/run.out"; }
logged_count() { grep -c -F "$1" "$OUT/run.out" || true; }
settle_and_shoot() {
    xdotool mousemove --window "$WID" 200 700
    sleep 1
    shoot "$1" >/dev/null
}
# The log requests a server answered, as "status sinceSeconds" lines.
log_requests() {
    python3 - "$1" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"].endswith("/log"):
        print(r["status"], r["query"].get("sinceSeconds", ["-"])[0])
PY
}
window_opened() { logged "Window opened: $1"; }

# --- A staging pod in a tab ----------------------------------------------------------------------
start_app run
xdotool windowfocus --sync "$WID" || true
wait_for 30 logged "Loading namespaces in context 'staging'" || fail "staging was not chosen"
sleep 1.5
click_at 12 119  # the "shop" box (third row, below "All" and "default")
wait_for 30 logged "Loading pods for namespaces 'shop' in context 'staging'" ||
    fail "ticking shop loaded no staging pods"
sleep 1.5
click_at 12 364  # the pod's box, the first row
click_at 159 295  # Load logs
started() { [ "$(logged_count "Starting stream for pod/container: web-6f7c9d8b4-abcde/app")" -ge "$1" ]; }
wait_for 30 started 1 || fail "the staging stream did not start"
history_in() { [ -n "$(shown_total)" ] && [ "$(shown_total)" -ge 20 ]; }
wait_for 30 history_in || fail "the staging history did not arrive"
settle_and_shoot staging

# --- The prod pod joins the tab --------------------------------------------------------------------
click_at 200 31  # the context drop-down
click_at 25 70  # "prod", the second context
wait_for 30 logged "Loading namespaces in context 'prod'" || fail "picking prod did nothing"
sleep 1.5
click_at 12 119  # "shop" of prod
wait_for 30 logged "Loading pods for namespaces 'shop' in context 'prod'" ||
    fail "ticking shop loaded no prod pods"
sleep 1.5
click_at 12 364  # the prod pod's box
shoot prod-ticked >/dev/null
click_at 248 295  # "Add to current tab", right of "Load logs"
wait_for 15 logged "Adding 1 pods of context 'prod' to the log" || fail "the prod pod was not added"
wait_for 30 started 2 || fail "the prod stream did not start"
both_in() { [ "$(shown_total)" -ge 40 ]; }
wait_for 30 both_in || fail "the prod history did not join the tab: $(shown_total) rows"
[ "$(logged_count "Starting log stream")" -eq 1 ] || fail "a second tab was opened"
# The prod reader asked for the tab's since value, 30 minutes.
[ "$(log_requests "$WORK/prod/requests.jsonl" | head -n 1)" = "200 1800" ] ||
    fail "the prod pod was not read with the tab's since value: $(log_requests "$WORK/prod/requests.jsonl")"
settle_and_shoot merged

# --- The facet view: pods named with their context, and a Context facet -------------------------------
click_at 569 58  # "Facet view", the sixth toolbar button
sleep 1
settle_and_shoot facets
# The facet pane takes the tab's right part.
at_least "$(changed_pixels merged facets 300x300+1250+100)" 2000 || fail "no facet view"
click_at 569 58

# --- The Streams window, by context ----------------------------------------------------------------
click_at 744 57  # the stream summary, "2 streams: 2 streaming"
wait_for 10 window_opened "Streams" || fail "the Streams window did not open"
settle_and_shoot streams

# --- The prod server stops: only its stream reconnects ------------------------------------------------
kill -TERM "$PROD_PID"
wait "$PROD_PID" 2>/dev/null || true
PROD_PID=""
prod_lost() { logged "Log stream cut" || logged "Failed to load stream"; }
wait_for 30 prod_lost || fail "the prod stream did not notice its server going"
before=$(logged_count "Rows in view")
more_views() { [ "$(logged_count "Rows in view")" -gt "$((before + 2))" ]; }
wait_for 20 more_views || fail "staging lines stopped arriving after prod went away"
settle_and_shoot prod-gone

exit_by_menu
expect_exit_0 run
echo "e2e_multi_cluster: passed"
