#!/usr/bin/env bash
# End-to-end test of the real program under Xvfb against the hostile test API server's JSON.
#   hostile_json_test.sh <trelvik binary> <output folder> <hostile_server.py>
# Run 1: the namespace list is a million nested "[" and "]" (2 MB): the window stays up and
# tells that the namespaces could not be loaded.
# Run 2: namespace "shop" lists a good pod and one whose ownerReferences holds a number; the bad
# pod is left out, the good one is ticked and "Load logs" opens its tab; the namespace's watch
# then sends the bad pod again and an event nested a million levels deep, and the window stays
# up with the good pod's lines. Screenshots of each step are kept in the output folder.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"

RUN=""
logged() { grep -q -F "$1" "$OUT/$RUN.out"; }
alive() { kill -0 "$APP_PID" 2>/dev/null; }
stop_server() {
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
}

# --- Run 1: a namespace list nested a million levels deep -----------------------------------------
cat >"$WORK/scenario.json" <<'JSON'
{"routes": [
  {"path": "^/api/v1/namespaces$", "answer": "nested", "prefix": "{\"items\":", "unit": "[",
   "close": "]", "times": 1000000, "suffix": "}"}
]}
JSON
start_kube_server "$SERVER_SCRIPT" prod-eu
RUN=run1
start_app run1
wait_for 30 logged "Failed to load namespaces: the API server's answer is nested deeper than 512 levels" ||
    fail "run1: the deep namespace list was not refused"
sleep 2
alive || fail "run1: the window ended"
shoot deep-namespaces >/dev/null
exit_by_menu
expect_exit_0 run1
stop_server

# --- Run 2: a malformed pod in the list and in the watch ------------------------------------------
python3 - "$WORK/scenario.json" <<'PY'
import json, sys

def pod(name, owners):
    return {"metadata": {"name": name, "namespace": "shop", "resourceVersion": "7",
                         "creationTimestamp": "2026-12-01T09:00:00Z", "ownerReferences": owners},
            "spec": {"containers": [{"name": "app"}]},
            "status": {"phase": "Running", "containerStatuses": [
                {"name": "app", "restartCount": 0, "state": {"running": {}}}]}}

web = [{"apiVersion": "apps/v1", "kind": "ReplicaSet", "name": "web-5d9", "uid": "rs-web",
        "controller": True}]
log = "".join(
    "2026-12-01T10:00:%02d.000000000Z %s\n" % (i, line) for i, line in enumerate([
        "INFO web-1 started, listening on :8080",
        json.dumps({"level": "info", "msg": "order placed", "order": 1001,
                    "note": "Lieferung geprüft ✓"}, ensure_ascii=False),
        "ERROR payment declined order=1001 reason=\"card expired\"",
        "\tat com.shop.checkout.PaymentClient.charge(PaymentClient.java:214)",
        "INFO 10.0.3.7 \"GET /api/orders?ids=" + ",".join(str(4000 + i) for i in range(150))
        + "\" 200 1834 ms",
    ]))
routes = [
    {"path": "^/api/v1/namespaces$", "answer": "json",
     "body": {"kind": "NamespaceList", "items": [{"metadata": {"name": "shop"}}]}},
    {"path": "^/api/v1/namespaces/shop/pods$", "query": {"watch": "true"}, "answer": "watch",
     "hold": 120,
     "events": [{"type": "ADDED", "object": pod("web-3", [5])},
                {"nested": {"prefix": "{\"type\":\"ADDED\",\"object\":{\"metadata\":{\"x\":",
                            "unit": "[", "close": "]", "times": 1000000, "suffix": "}}}"}}]},
    {"path": "^/api/v1/namespaces/shop/pods$", "answer": "json",
     "body": {"kind": "PodList", "metadata": {"resourceVersion": "41"},
              "items": [pod("web-1", web), pod("web-3", [5])]}},
    {"path": "^/apis/apps/v1/namespaces/shop/replicasets/web-5d9$", "answer": "json",
     "body": {"metadata": {"name": "web-5d9", "uid": "rs-web"}}},
    {"path": "^/api/v1/namespaces/shop/pods/web-1$", "answer": "json", "body": pod("web-1", web)},
    {"path": "^/api/v1/namespaces/shop/pods/web-1/log$", "answer": "raw",
     "headers": {"Content-Type": "text/plain"}, "body": log},
]
json.dump({"routes": routes}, open(sys.argv[1], "w"), ensure_ascii=False)
PY
start_kube_server "$SERVER_SCRIPT" prod-eu
RUN=run2
start_app run2
xdotool windowfocus --sync "$WID" || true
namespaces_listed() { [ -n "$(requests_to /api/v1/namespaces)" ]; }
wait_for 30 namespaces_listed || fail "run2: no namespace request reached the server"
sleep 1.5
shoot namespaces >/dev/null
click_at 45 103  # the "shop" box (second row, under "All")
wait_for 30 logged "Left out 1 of the 2 pods in the API server's list as malformed: items[1].metadata.ownerReferences[0] is not an object" ||
    fail "run2: the malformed pod was not left out of the list"
sleep 1.5
shoot pods >/dev/null
click_at 12 364  # web-1's box, the only pod listed
shoot ticked >/dev/null
click_at 159 295  # Load logs
wait_for 30 logged "Starting stream for pod/container: web-1/app" || fail "run2: web-1's stream did not start"
watched() { [ -n "$(requests_to /api/v1/namespaces/shop/pods | grep '"watch": \["true"\]')" ]; }
wait_for 30 watched || fail "run2: the namespace was not watched"
wait_for 30 logged "Skipped a watch event: the watch event is nested deeper than 512 levels" ||
    fail "run2: the deep watch event was not skipped"
logged "Skipped a watch event: the watch event is malformed: object.metadata.ownerReferences[0] is not an object" ||
    fail "run2: the malformed watch event was not skipped"
sleep 4  # the window ended 3 s after such an event before
alive || fail "run2: the window ended"
xdotool mousemove --window "$WID" 200 700
sleep 1
shoot tab >/dev/null
table_has_lines || fail "run2: the tab shows no lines"
[ -z "$(requests_to /api/v1/namespaces/shop/pods/web-3/log)" ] || fail "run2: the malformed pod was read"
exit_by_menu
expect_exit_0 run2
echo "PASS"
