#!/usr/bin/env bash
# Time and peak memory of headless runs given JSON they cannot use: pod lists nested a million
# and 100,000 levels deep from the hostile test API server, a pod list holding a malformed pod,
# and stored settings of 100 MB (95,000 saved searches), just under the size limit, a directory
# and a corrupt file, each with a one-line count. Prints one row per case: exit status, seconds,
# peak resident MiB and the first line the run wrote to standard error.
#
#   bench/hostile_json.sh <build dir>   (a tree that built the program `trelvik`)
set -euo pipefail

BUILD="${1:?usage: bench/hostile_json.sh <build dir>}"
BIN="$(realpath "$BUILD/trelvik")"
[ -x "$BIN" ] || { echo "bench: missing $BIN (build the program first)" >&2; exit 1; }
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill -TERM "$SERVER_PID" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

python3 - "$WORK" <<'PY'
import json, os, sys, uuid
work = sys.argv[1]
def scenario(name, routes):
    json.dump({"routes": routes}, open(os.path.join(work, name + ".json"), "w"))
pods = "^/api/v1/namespaces/shop/pods$"
scenario("million", [{"path": pods, "answer": "nested", "prefix": "{\"items\":", "unit": "[",
                      "close": "]", "times": 1000000, "suffix": "}"}])
scenario("objects", [{"path": pods, "answer": "nested", "prefix": "{\"items\":[{\"metadata\":",
                      "unit": "{\"a\":", "middle": "1", "close": "}", "times": 100000,
                      "suffix": "}]}"}])
pod = lambda name, owners: {"metadata": {"name": name, "namespace": "shop", "ownerReferences": owners},
                            "spec": {"containers": [{"name": "app"}]}, "status": {"phase": "Running"}}
scenario("malformed", [
    {"path": pods, "answer": "json", "body": {"items": [pod("web-1", []), pod("web-3", [5])]}},
    {"path": "^/api/v1/namespaces/shop/pods/web-1/log$", "answer": "raw",
     "headers": {"Content-Type": "text/plain"},
     "body": "2026-12-01T10:00:00.000000000Z INFO web-1 started\n"}])

def storage(name, searches):
    folder = os.path.join(work, name, "data", "trelvik")
    os.makedirs(folder)
    entries = [{"id": str(uuid.UUID(int=i + 1, version=4)), "name": "search %d %s" % (i, "x" * 900),
                "query": "order=%d" % i, "color": [233, 64, 64, 255], "icon": "\u23fa",
                "default": False} for i in range(searches)]
    config = {"version": 2, "saved_searches": entries, "theme": "Light"}
    json.dump({"config": json.dumps(config)}, open(os.path.join(folder, "storage.json"), "w"))
storage("large", 95000)
storage("limit", 15500)
os.makedirs(os.path.join(work, "folder", "data", "trelvik", "storage.json"))
os.makedirs(os.path.join(work, "corrupt", "data", "trelvik"))
open(os.path.join(work, "corrupt", "data", "trelvik", "storage.json"), "w").write('{"config": "{')
open(os.path.join(work, "one.log"), "w").write("2026-12-01T10:00:00Z INFO checkout started order=1001\n")
PY

start_server() {
  python3 "$HERE/tests/kube_server/hostile_server.py" --scenario "$WORK/$1.json" --pki "$WORK/pki" \
    --request-log "$WORK/requests.jsonl" >"$WORK/server.out" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 300); do grep -q '^READY' "$WORK/server.out" && break; sleep 0.1; done
  local port
  port=$(awk '/^READY/ { print $2 }' "$WORK/server.out")
  cat >"$WORK/kubeconfig" <<YAML
clusters:
- {name: test, cluster: {server: "https://127.0.0.1:$port", certificate-authority: "$WORK/pki/ca.crt"}}
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: admin, context: {cluster: test, user: admin}}
YAML
}
stop_server() { kill -TERM "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }

# measure <case> <home> <args...>
measure() {
  local name=$1 home=$2
  shift 2
  local status=0
  KUBECONFIG="$WORK/kubeconfig" HOME="$home" XDG_DATA_HOME="$home/data" \
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$BIN" --headless "$@" >/dev/null 2>"$WORK/err" ||
    status=$?
  read -r seconds kib < <(tail -n 1 "$WORK/time")
  printf '%-22s %4s %8s %8s  %s\n' "$name" "$status" "$seconds" "$((kib / 1024))" \
    "$(head -n 1 "$WORK/err" | sed "s|$WORK/[a-z]*/data/trelvik/||" | cut -c1-120)"
}

printf '%-22s %4s %8s %8s  %s\n' case exit seconds peak_MiB "standard error"
for case in million objects malformed; do
  start_server "$case"
  mkdir -p "$WORK/home-$case"
  measure "pods: $case" "$WORK/home-$case" --context admin --namespace shop --all-pods
  stop_server
done
for case in large limit folder corrupt; do
  measure "settings: $case" "$WORK/$case" "$WORK/one.log" --count
done
measure "settings: large, saved" "$WORK/large" "$WORK/one.log" --count --saved Errors
