#!/usr/bin/env bash
# End-to-end test of a live, following pod log in the real program under Xvfb, against the test
# API server.
#   live_pod_test.sh <trelvik binary> <output folder> <kube_server.py>
# Two pods of the "checkout" Deployment write lines while the tab follows them (JSON lines over
# 400 bytes with text beyond ASCII, access-log lines, 1.3 KB stack-trace lines, errors). With
# lines arriving, the test uses the column chooser ("Pod", shown for two pods, unticked), the
# row menu ("Configure custom columns" picked after the clicked row has scrolled away), the
# findings window of
# "Errors", the timeline, an exclude filter and the Streams window. Then the Deployment rolls out: a pod of its
# new ReplicaSet joins the tab, while a new pod of another Deployment in the namespace does not.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"
# The log view reports the rows in view at trace level: the test reads the table through it.
export TRELVIK_LOG=trace

# --- The cluster -----------------------------------------------------------------------------
# lines <count> <pod tag>: a JSON array of realistic lines.
lines() {
    python3 - "$1" "$2" <<'PY'
import json, sys
count, tag = int(sys.argv[1]), sys.argv[2]
out = []
for i in range(count):
    k = i % 9
    if k == 0:
        out.append(json.dumps({"level": "info", "msg": "order placed", "order": 1000 + i,
                               "customer": {"name": "Zoë Ærøskøbing", "city": "Göteborg"},
                               "items": [{"sku": "SKU-%d" % j, "qty": j} for j in range(12)],
                               "note": "Lieferung geprüft ✓ — 配送済み", "pod": tag},
                              ensure_ascii=False))
    elif k == 3:
        out.append("ERROR payment declined order=%d reason=\"card expired\" pod=%s" % (1000 + i, tag))
    elif k == 5:
        out.append("java.lang.IllegalStateException: cart is empty " + " ".join(
            "at com.shop.checkout.Service%d.call(Service%d.java:%d)" % (j, j, 40 + j)
            for j in range(22)))
    else:
        out.append('10.0.%d.%d - - [15/Dec/2026] "GET /api/v1/orders/%d HTTP/1.1" 200 %d "-" "curl/8.1"'
                   % (i % 7, i % 200, i, 100 + i))
print(json.dumps(out, ensure_ascii=False))
PY
}
# pod <name> <replica set> <uid> <pod tag> <follow interval>: a running pod of a ReplicaSet
# whose log has a history and then a line every <follow interval> seconds for minutes.
pod() {
    cat <<JSON
{"name": "$1", "namespace": "shop", "phase": "Running",
 "owner": {"kind": "ReplicaSet", "name": "$2", "uid": "$3"},
 "containers": [{"name": "app", "lineInterval": 10, "logs": $(lines 40 "$4"),
                 "followLines": $(lines 1500 "$4"), "followInterval": $5}]}
JSON
}
cat >"$WORK/scenario.json" <<JSON
{
  "users": {"admin": {"token": "admin-token"}},
  "namespaces": ["default", "shop"],
  "deployments": [
    {"name": "checkout", "namespace": "shop", "uid": "deploy-checkout"},
    {"name": "cart", "namespace": "shop", "uid": "deploy-cart"}
  ],
  "replicaSets": [
    {"name": "checkout-6f7c9d8b4", "namespace": "shop", "uid": "rs-checkout-1",
     "owner": {"kind": "Deployment", "name": "checkout", "uid": "deploy-checkout"}},
    {"name": "checkout-7a8b9c0d1", "namespace": "shop", "uid": "rs-checkout-2",
     "owner": {"kind": "Deployment", "name": "checkout", "uid": "deploy-checkout"}},
    {"name": "cart-5b6c7d8e9", "namespace": "shop", "uid": "rs-cart-1",
     "owner": {"kind": "Deployment", "name": "cart", "uid": "deploy-cart"}}
  ],
  "pods": [
    $(pod checkout-6f7c9d8b4-abcde checkout-6f7c9d8b4 rs-checkout-1 abcde 0.2),
    $(pod checkout-6f7c9d8b4-fghij checkout-6f7c9d8b4 rs-checkout-1 fghij 0.25),
    {"name": "cart-5b6c7d8e9-zzzzz", "namespace": "shop", "phase": "Running",
     "owner": {"kind": "ReplicaSet", "name": "cart-5b6c7d8e9", "uid": "rs-cart-1"},
     "containers": [{"name": "app", "logs": ["cart ready"]}]}
  ]
}
JSON
start_kube_server "$SERVER_SCRIPT" prod-eu

# Changes the test server's pods: the JSON body of POST /test/pods.
change_pods() {
    python3 - "$PORT" "$WORK/pki/ca.crt" "$1" <<'PY'
import ssl, sys, urllib.request
port, ca, body = sys.argv[1], sys.argv[2], sys.argv[3].encode()
request = urllib.request.Request("https://127.0.0.1:%s/test/pods" % port, data=body, method="POST",
                                 headers={"Content-Type": "application/json"})
urllib.request.urlopen(request, context=ssl.create_default_context(cafile=ca)).read()
PY
}

# --- helpers -------------------------------------------------------------------------------------
logged() { grep -q -F "$1" "$OUT/run.out"; }
logged_count() { grep -c -F "$1" "$OUT/run.out" || true; }
# The pointer away from the table's rows and the toolbar, then a screenshot.
settle_and_shoot() {
    xdotool mousemove --window "$WID" 200 700
    sleep "${2:-1}"
    shoot "$1" >/dev/null
}
# Whether the log keeps growing: more rows than $1.
more_rows_than() { [ "$(shown_total)" -gt "$1" ]; }

# --- Open the two checkout pods, following --------------------------------------------------------
start_app run
xdotool windowfocus --sync "$WID" || true
wait_for 30 logged "Loading namespaces in context 'prod-eu'" || fail "the context was not chosen"
sleep 1.5
click_at 12 119  # the "shop" box (third row, below "All" and "default")
wait_for 30 logged "Loading pods for namespaces" || fail "ticking shop loaded no pods"
sleep 1.5
shoot pods >/dev/null
click_at 12 380  # checkout-6f7c9d8b4-abcde (the second row; cart-... is the first)
click_at 12 397  # checkout-6f7c9d8b4-fghij
click_at 159 295  # Load logs
streams_started() { [ "$(logged_count "Starting stream for pod/container: checkout-6f7c9d8b4-")" -ge 2 ]; }
wait_for 30 streams_started || fail "the two container streams did not start"
history_in() { [ -n "$(shown_total)" ] && [ "$(shown_total)" -ge 80 ]; }
wait_for 30 history_in || fail "the log did not get its history: $(last_view)"
before=$(shown_total)
wait_for 15 more_rows_than "$before" || fail "no lines arrived while following: $(last_view)"
settle_and_shoot following

# Floating windows open through one helper, which logs each window it opens at debug level; the
# table scrolls under them while lines arrive, so the log, not the pixels, tells what opened.
window_opened() { logged "Window opened: $1"; }

# --- The column chooser: "Select columns", "Pod" unticked -------------------------------------------
# A tab of two pods shows which pod each line is from.
logged "Source columns shown: Pod" || fail "the tab of two pods shows no Pod column"
click_at 419 58  # "Select columns", the first toolbar button, right at the side panel's edge
settle_and_shoot chooser
click_at 453 138  # the box of "Pod", the fourth entry
click_at 1300 30  # the empty tab bar: the chooser closes
settle_and_shoot pod-column
# The header (which does not scroll) loses the Pod column: the user's choice wins.
at_least "$(changed_pixels following pod-column 700x16+405+82)" 200 ||
    fail "unticking \"Pod\" removed no column from the header"

# --- The row menu while lines arrive --------------------------------------------------------------
click_at 700 400 3
sleep 1.5  # lines arrive and scroll the clicked row away while the menu is open
shoot row-menu >/dev/null
click_at 760 414  # "Configure custom columns", the menu's entry
wait_for 10 window_opened "Configure custom columns" ||
    fail "the row menu's \"Configure custom columns\" did not open the editor"
settle_and_shoot editor
click_at 1189 209  # the editor's close button

# --- Findings of "Errors" ------------------------------------------------------------------------
click_at 1203 57  # the "Errors" chip
wait_for 10 window_opened "Errors" || fail "the findings window did not open"
settle_and_shoot findings
click_at 1571 360  # its close button

# --- The timeline --------------------------------------------------------------------------------
click_at 449 58  # "Toggle timeline"
settle_and_shoot timeline
# Bars of "Errors" in its colour, right of the table's match dots.
at_least "$(pixels_of timeline 1090x150+500+80 'rgb(233,64,64)')" 60 ||
    fail "no bars of the Errors search in the timeline"
click_at 449 58

# --- An exclude filter for the access-log lines, while lines arrive --------------------------------
before=$(shown_total)
click_at 943 57  # the search box
xdotool type --delay 20 'GET /api/v1/orders'
sleep 0.3
click_at 1147 57  # "Hide lines matching the search box", right of the search modes
fewer_rows() { [ "$(shown_total)" -lt "$before" ]; }
wait_for 15 fewer_rows || fail "the exclude filter hid no line: $(last_view)"
settle_and_shoot excluded
after=$(shown_total)
wait_for 15 more_rows_than "$after" || fail "no lines arrived under the exclude filter: $(last_view)"

# --- The save dialog beside the frames: lines still reach the table, Escape closes it -----------
click_at 509 58  # "Save log to disk", the fourth toolbar button
wait_for 15 save_dialog_focused || fail "the save dialog did not open"
during=$(shown_total)
wait_for 15 more_rows_than "$during" ||
    fail "no lines arrived while the save dialog was open: $(last_view)"
shoot save-dialog >/dev/null
xdotool key Escape
dialog_gone() { ! save_dialog_focused; }
wait_for 10 dialog_gone || fail "Escape did not close the save dialog"
after=$(shown_total)
wait_for 15 more_rows_than "$after" ||
    fail "no lines arrived once the save dialog closed: $(last_view)"

# --- A rollout: the new ReplicaSet's pod joins, another Deployment's pod does not -------------------
change_pods '{"add": [
  {"name": "checkout-7a8b9c0d1-klmno", "phase": "Running",
   "owner": {"kind": "ReplicaSet", "name": "checkout-7a8b9c0d1", "uid": "rs-checkout-2"},
   "containers": [{"name": "app", "logs": ["INFO rolled out version=2.4.1 pod=klmno"],
                   "followLines": ["INFO new version serving pod=klmno"], "followInterval": 0.5}]},
  {"name": "cart-5b6c7d8e9-yyyyy", "phase": "Running",
   "owner": {"kind": "ReplicaSet", "name": "cart-5b6c7d8e9", "uid": "rs-cart-1"},
   "containers": [{"name": "app", "logs": ["cart ready"]}]}]}'
joined() { logged "Starting stream for pod/container: checkout-7a8b9c0d1-klmno/app"; }
wait_for 30 joined || fail "the rollout's new pod did not join the tab"
! logged "Starting stream for pod/container: cart-" || fail "a pod of another Deployment joined"

# --- The Streams window --------------------------------------------------------------------------
click_at 744 57  # the stream summary, "3 streams: 3 streaming"
wait_for 10 window_opened "Streams" || fail "the Streams window did not open"
settle_and_shoot streams

no_errors_logged run
exit_by_menu
expect_exit_0 run
echo "e2e_live_pod: passed"
