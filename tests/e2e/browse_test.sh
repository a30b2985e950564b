#!/usr/bin/env bash
# End-to-end test of the cluster side panel in the real program under Xvfb, against the test API
# server.
#   browse_test.sh <trelvik binary> <output folder> <kube_server.py>
# Run 1: KUBECONFIG names two contexts; the first is chosen and its namespaces load. Ticking the
# "payments" namespace lists its pods with their states and ages; ticking its two pods (two
# containers each) and pressing "Load logs" opens a tab whose four container streams start;
# "Save log to disk" through the real dialog writes the log's lines in time order; the second
# context is picked and the program exits through File > Exit.
# Run 2: the picked context is chosen again at start.
# Screenshots of each step are kept in the output folder.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"

# --- The cluster: two pods with two containers each in "payments", lines interleaved in time ----
now=$(date +%s)
created() { date -u -d "@$((now - $1))" +%Y-%m-%dT%H:%M:%SZ; }
cat >"$WORK/scenario.json" <<JSON
{
  "users": {"admin": {"token": "admin-token"}},
  "namespaces": ["default", "shop", "payments"],
  "pods": [
    {"name": "checkout-api-7d9f8b6c5-x2k4p", "namespace": "payments", "phase": "Running",
     "creationTimestamp": "$(created $((26 * 3600 + 300)))",
     "containers": [
       {"name": "app", "lineInterval": 40, "logs": [
         "INFO checkout started order=1001", "WARN payment retry order=1001 attempt=2",
         "INFO checkout done order=1001 total=12.50 EUR"]},
       {"name": "istio-proxy", "lineInterval": 55, "logs": [
         "[2024] \"POST /pay HTTP/1.1\" 200 - 512 1032 14 ms",
         "[2024] \"GET /healthz HTTP/1.1\" 200 - 0 2 1 ms"]}]},
    {"name": "ledger-worker-5c6b7f8d9-qwert", "namespace": "payments", "phase": "Pending",
     "creationTimestamp": "$(created 5400)",
     "containers": [
       {"name": "worker", "lineInterval": 35, "logs": [
         "{\"level\":\"info\",\"msg\":\"booking\",\"order\":1001,\"note\":\"Überweisung geprüft\"}",
         "{\"level\":\"error\",\"msg\":\"ledger write failed\",\"retry\":true}"]},
       {"name": "metrics", "lineInterval": 65, "logs": ["scrape ok samples=1204"]}]},
    {"name": "web-1", "namespace": "shop", "phase": "Running", "containers": [{"name": "app"}]}
  ]
}
JSON
CURRENT_CONTEXT=staging start_kube_server "$SERVER_SCRIPT" prod-eu staging

# --- helpers -------------------------------------------------------------------------------------
# The program's log lines of the current run (its copy on standard output; the log file is
# written only when its buffer fills and at exit).
RUN=""
logged() { grep -q -F "$1" "$OUT/$RUN.out"; }
logged_count() { grep -c -F "$1" "$OUT/$RUN.out" || true; }

stored_context() {
    python3 -c 'import json,sys; print(json.loads(json.load(open(sys.argv[1]))["config"]).get("context"))' \
        "$STORAGE"
}

# --- Run 1 ---------------------------------------------------------------------------------------
RUN=run1
cd "$WORK"  # the save dialog's folder
start_app run1
xdotool windowfocus --sync "$WID" || true
wait_for 30 logged "Loading namespaces in context 'prod-eu'" ||
    fail "run1: the first context was not chosen"
namespaces_listed() { [ -n "$(requests_to /api/v1/namespaces)" ]; }
wait_for 30 namespaces_listed || fail "run1: no namespace request reached the server"
sleep 1
shoot namespaces >/dev/null

click_at 45 137  # the "payments" box (fourth row)
wait_for 30 logged "Loading pods for namespaces 'payments' in context 'prod-eu'" ||
    fail "run1: ticking payments loaded no pods"
pods_listed() { [ -n "$(requests_to /api/v1/namespaces/payments/pods)" ]; }
wait_for 30 pods_listed || fail "run1: no pod request reached the server"
sleep 1
shoot pods >/dev/null
# Both pods are listed; their rows (state dot, name, namespace, age) are in pods.png.
click_at 12 364  # checkout-api's box
click_at 12 381  # ledger-worker's box
shoot ticked >/dev/null
click_at 159 295  # Load logs
streams_started() { [ "$(logged_count "Starting stream for pod/container: ")" -ge 4 ]; }
wait_for 30 streams_started || fail "run1: the four container streams did not start"
for container in checkout-api-7d9f8b6c5-x2k4p/app checkout-api-7d9f8b6c5-x2k4p/istio-proxy \
                 ledger-worker-5c6b7f8d9-qwert/worker ledger-worker-5c6b7f8d9-qwert/metrics; do
    logged "Starting stream for pod/container: $container" || fail "run1: no stream for $container"
done
log_requests() {
    python3 - "$WORK/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["path"].endswith("/log") and r["status"] == 200 and r["query"].get("timestamps") == ["true"] \
            and r["query"].get("sinceSeconds") == ["1800"]:
        print(r["path"], r["query"]["container"][0])
PY
}
[ "$(log_requests | sort -u | wc -l)" -eq 4 ] || fail "run1: expected four log requests: $(log_requests)"
sleep 2
shoot tab >/dev/null

# "Save log to disk" (the toolbar's fourth button) through the real file dialog: a typed name and
# Enter write every line of the log, in time order. Lines a stamp apart keep that order; the last
# line of each container shares one stamp, so those four are compared as a set.
click_at 509 58
wait_for 15 save_dialog_focused || fail "run1: no save dialog"
sleep 1
shoot save-dialog >/dev/null
# A plain name: a typed "/" may open the dialog's location field instead of filling its name.
xdotool type --delay 20 "saved.log"
sleep 0.3
xdotool key Return
saved_done() { logged "Done saving to file"; }
wait_for 15 saved_done || fail "run1: the log was not saved"
[ "$(wc -l <"$WORK/saved.log")" -eq 8 ] || fail "run1: saved $(wc -l <"$WORK/saved.log") lines, not 8"
expected_first='INFO checkout started order=1001
[2024] "POST /pay HTTP/1.1" 200 - 512 1032 14 ms
WARN payment retry order=1001 attempt=2
{"level":"info","msg":"booking","order":1001,"note":"Überweisung geprüft"}'
[ "$(head -n 4 "$WORK/saved.log")" = "$expected_first" ] ||
    fail "run1: the saved lines are not in time order: $(cat "$WORK/saved.log")"
expected_last='INFO checkout done order=1001 total=12.50 EUR
[2024] "GET /healthz HTTP/1.1" 200 - 0 2 1 ms
scrape ok samples=1204
{"level":"error","msg":"ledger write failed","retry":true}'
[ "$(tail -n 4 "$WORK/saved.log" | sort)" = "$(sort <<<"$expected_last")" ] ||
    fail "run1: the saved file's last lines differ: $(cat "$WORK/saved.log")"

click_at 200 31  # the context drop-down
shoot contexts >/dev/null
click_at 25 70  # "staging", the second context
wait_for 30 logged "Loading namespaces in context 'staging'" || fail "run1: picking staging did nothing"
exit_by_menu
expect_exit_0 run1
[ "$(stored_context)" = staging ] || fail "run1: the picked context was not stored: $(stored_context)"

# --- Run 2: the picked context comes back --------------------------------------------------------
RUN=run2
start_app run2
wait_for 30 logged "Loading namespaces in context 'staging'" ||
    fail "run2: the remembered context was not chosen"
! logged "Loading namespaces in context 'prod-eu'" || fail "run2: the first context was chosen"
sleep 1
shoot restarted >/dev/null
exit_by_menu
expect_exit_0 run2
echo "PASS"
