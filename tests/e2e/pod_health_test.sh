#!/usr/bin/env bash
# End-to-end test of pods' health in the real program under Xvfb, against the test API server.
#   pod_health_test.sh <trelvik binary> <output folder> <kube_server.py>
# The pod list of "shop" shows each pod's status as the cluster's client prints it
# (ImagePullBackOff, ContainerCreating, CrashLoopBackOff) with its restarts, the failing ones
# in red; it follows the cluster's changes without Refresh. The crash-looping pod's tab shows
# its previous instance's line first and marks each restart with a line of its own, saved through the real dialog, which does not hold the window
# while it is open and saves on Enter in its name field.
# Positions are in points of the 1600 x 800 window at zoom 1.
set -euo pipefail

SERVER_SCRIPT=$(realpath "$3")
source "$(dirname "$0")/e2e_common.sh"
# The pod list reports its rows at trace level: the test reads the list through it.
export TRELVIK_LOG=trace

CRASHING=payments-api-7f9c6d-x1k2p
cat >"$WORK/scenario.json" <<JSON
{
  "users": {"admin": {"token": "admin-token"}},
  "namespaces": ["default", "shop"],
  "pods": [
    {"name": "image-pull-5c9d8-h2k7q", "namespace": "shop", "phase": "Pending",
     "containers": [{"name": "app", "waiting": "ImagePullBackOff"}]},
    {"name": "ledger-0", "namespace": "shop", "phase": "Pending",
     "containers": [{"name": "app", "waiting": "ContainerCreating"}]},
    {"name": "$CRASHING", "namespace": "shop", "phase": "Running",
     "containers": [{"name": "app", "restartEvery": 3, "end": "close",
                     "crashExitCode": 137, "crashReason": "OOMKilled"}]}
  ]
}
JSON
start_kube_server "$SERVER_SCRIPT" test

logged() { grep -q -F "$1" "$OUT/run.out"; }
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
pod_list() { grep -o 'Pod list: .*' "$OUT/run.out" | tail -n 1; }

cd "$WORK"  # the save dialog's folder
start_focused_app run
wait_for 30 logged "Loading namespaces in context 'test'" || fail "the context was not chosen"
sleep 4  # the crash loop has restarted the container once
click_at 45 120  # the "shop" box (third row)
listed() { pod_list | grep -q "CrashLoopBackOff"; }
wait_for 30 listed || fail "the pod list shows no crash loop: $(pod_list)"
pod_list | grep -q "image-pull-5c9d8-h2k7q ImagePullBackOff 0, ledger-0 ContainerCreating 0, $CRASHING CrashLoopBackOff [1-9]" ||
    fail "the statuses are not the cluster's: $(pod_list)"
sleep 0.5
shoot pods >/dev/null
# The Status column of the three rows: the pull back-off and the crash loop are red.
red=$(pixels_of pods 100x52+205+356 "rgb(233,64,64)")
[ "$red" -gt 40 ] || fail "no failing status in red ($red pixels)"
yellow=$(pixels_of pods 100x52+205+356 "rgb(223,216,86)")
[ "$yellow" -gt 20 ] || fail "the starting pod is not yellow ($yellow pixels)"
# Hovering the crash-looping pod's status tells how its last instance ended.
xdotool mousemove --window "$WID" 230 398
sleep 1
shoot status-hover >/dev/null

click_at 12 398  # the crash-looping pod's box
click_at 159 295  # Load logs
started() { logged "Starting stream for pod/container: $CRASHING/app"; }
wait_for 30 started || fail "the crash-looping pod's stream did not start"
# The list stays current without Refresh: a pod deleted, one added, one started.
change_pods '{"delete": ["image-pull-5c9d8-h2k7q"],
              "add": [{"name": "payments-api-7f9c6d-z9y8w", "namespace": "shop", "phase": "Running",
                       "containers": [{"name": "app"}]}],
              "modify": [{"name": "ledger-0", "phase": "Running",
                          "containers": [{"name": "app"}]}]}'
updated() {
    pod_list | grep -q "ledger-0 Running 0, $CRASHING CrashLoopBackOff [0-9]*, payments-api-7f9c6d-z9y8w Running 0$"
}
wait_for 15 updated || fail "the pod list did not follow the cluster: $(pod_list)"
sleep 7  # two more restarts
shoot tab >/dev/null

# The save dialog does not hold the window: while it is open, frames are drawn and the crash
# loop's new lines come in. A plain name and Enter in its name field save into the folder it
# shows, the program's working folder.
total() { grep -o 'Rows in view: [0-9]*-[0-9]* of [0-9]*' "$OUT/run.out" | tail -n 1 | awk '{ print $NF }'; }
frames() { grep -c "Frame drawn in" "$OUT/run.out" || true; }
click_at 509 58  # Save log to disk
wait_for 15 save_dialog_focused || fail "no save dialog"
rows_before=$(total)
frames_before=$(frames)
more_rows() { [ "$(total)" -gt "$rows_before" ]; }
wait_for 15 more_rows || fail "no line came in while the save dialog was open: $(total) rows"
more_frames() { [ "$(frames)" -gt $((frames_before + 5)) ]; }
wait_for 15 more_frames || fail "frames stopped while the save dialog was open"
shoot save-dialog >/dev/null
xdotool type --delay 60 "saved.log"
sleep 0.3
xdotool key Return
wait_for 15 logged "Done saving to file" || fail "Enter in the name field did not save"
cp "$WORK/saved.log" "$OUT/saved.log"
# The previous instance's line first; no two instances' lines without a restart mark between
# them (a mark may follow the new instance's line: the status and the log are read apart).
python3 - "$WORK/saved.log" <<'PY' || fail "the tab's lines are not the instances with marks between: $(cat "$WORK/saved.log")"
import re, sys
lines = open(sys.argv[1]).read().splitlines()
mark = re.compile(r"^Container app restarted: exit code 137 \(OOMKilled\) at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
assert len(lines) >= 5 and lines[0].startswith("instance "), lines
marked, instances = True, []
for line in lines:
    if mark.match(line):
        marked = True
        continue
    assert marked and line.startswith("instance "), line
    marked = False
    instances.append(int(line.split()[1]))
assert len(instances) >= 3 and instances == sorted(set(instances)), instances
PY
exit_by_menu
expect_exit_0 run
echo "PASS"
