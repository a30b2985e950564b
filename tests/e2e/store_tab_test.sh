#!/usr/bin/env bash
# End-to-end test of a log store tab in the real program under Xvfb, against a real
# clickhouse-server started here (127.0.0.1, a free port, a config of its own; as nobody when
# run as root) with a table of pods' lines over the last hours.
#   store_tab_test.sh <trelvik binary> <output folder>
# Run 1: the "Log store" pane beside the contexts opens a tab over one namespace and the last
# 6 hours: its lines appear, the out-of-range and other-namespace lines do not. Run 2: a wrong
# password gives one clear line in the log and the tab, the password itself nowhere. Run 3: a
# server that is down, the same.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"

CLICKHOUSE=/usr/sbin/clickhouse-server
[ -x "$CLICKHOUSE" ] || fail "$CLICKHOUSE is missing; scripts/bootstrap.sh installs it"

# A folder of its own outside $WORK, which only this user may enter.
CH_DIR=$(mktemp -d)
trap 'cleanup; rm -rf "$CH_DIR"' EXIT
mkdir -p "$CH_DIR"/{data,tmp,user_files,format_schemas}
CH_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
PASSWORD="rd-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
cat >"$CH_DIR/config.xml" <<XML
<yandex>
  <logger><level>warning</level><log>$CH_DIR/server.log</log><errorlog>$CH_DIR/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>$CH_PORT</http_port>
  <path>$CH_DIR/data/</path>
  <tmp_path>$CH_DIR/tmp/</tmp_path>
  <user_files_path>$CH_DIR/user_files/</user_files_path>
  <format_schema_path>$CH_DIR/format_schemas/</format_schema_path>
  <users_config>$CH_DIR/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>268435456</mark_cache_size>
</yandex>
XML
cat >"$CH_DIR/users.xml" <<XML
<yandex>
  <profiles><default></default><reading><readonly>1</readonly></reading></profiles>
  <users>
    <default><password></password><networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile><quota>default</quota></default>
    <reader><password>$PASSWORD</password><networks><ip>127.0.0.1</ip></networks>
      <profile>reading</profile><quota>default</quota></reader>
  </users>
  <quotas><default></default></quotas>
</yandex>
XML
RUN_AS=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$CH_DIR"
    RUN_AS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd "$CH_DIR" && exec "${RUN_AS[@]}" "$CLICKHOUSE" --config-file="$CH_DIR/config.xml" \
    >"$CH_DIR/stdout.log" 2>&1) &
SERVER_PID=$!
CH_URL="http://127.0.0.1:$CH_PORT"
sql() { curl -sS --fail-with-body "$CH_URL/" --data-binary @-; }
wait_for 30 bash -c "echo 'SELECT 1' | curl -sf '$CH_URL/' --data-binary @- >/dev/null" ||
    fail "the log store server did not start: $(tail -n 20 "$CH_DIR/stdout.log" "$CH_DIR/error.log" 2>&1)"

# Pods' lines of two namespaces: one every 30 s over the last 10 hours, mixed lengths, JSON,
# a stack trace line, non-ASCII text and a line over 1 KB; the namespace "shop" is shown.
echo "CREATE TABLE default.app_logs (ts DateTime, ts_nsec UInt32, namespace String, pod String,
 container String, node String, severity String, body String, labels Nested(key String,
 value String)) ENGINE = MergeTree PARTITION BY toDate(ts) ORDER BY (namespace, pod, ts, ts_nsec)" | sql
python3 - "$WORK/rows.tsv" <<'PY'
import sys, time
now = int(time.time())
bodies = [
    'GET /cart/checkout 200 12ms user=ana',
    '{"level":"info","msg":"order placed","order":%d,"items":3}',
    'java.lang.IllegalStateException: cart is empty\\n\\tat shop.Cart.checkout(Cart.java:42)',
    'Zahlung bestätigt für Bestellung %d: 12,50 € — 注文を確認しました',
    'payload ' + 'x' * 1200,
]
with open(sys.argv[1], 'w') as out:
    for i in range(1200):
        ts = now - 10 * 3600 + i * 30
        for ns, pod in (('shop', 'web-7f9c-1'), ('billing', 'ledger-0')):
            body = bodies[i % len(bodies)]
            body = body % i if '%d' in body else body
            sev = 'ERROR' if i % 7 == 0 else 'INFO'
            tag = 'old' if ts < now - 6 * 3600 else 'new'
            out.write(f'{ts}\t{i * 1000}\t{ns}\t{pod}\tapp\tnode-a\t{sev}\t{tag}-{ns} {body}\t'
                      f"['app']\t['{pod.split('-')[0]}']\n")
PY
{ echo "INSERT INTO default.app_logs FORMAT TabSeparated"; cat "$WORK/rows.tsv"; } | sql

# The settings: one store connection, the reader's password in an environment variable.
write_settings() {
    python3 - "$STORAGE" "$CH_URL" <<'PY'
import json, os, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
config = {"version": 3, "saved_searches": [], "theme": "Light", "store_connections": [{
    "name": "e2e-store", "url": sys.argv[2], "database": "default", "user": "reader",
    "table": "app_logs", "columns": {}, "ca_file": "", "verify_tls": True,
    "password_source": "Environment", "password_ref": "TRELVIK_E2E_STORE_PASSWORD",
    "query_timeout_seconds": 60}]}
json.dump({"config": json.dumps(config)}, open(sys.argv[1], "w"))
PY
}
# No kubeconfig: the side panel holds the notice and the "Log store" pane beside it.
export KUBECONFIG="$WORK/no-such-kubeconfig"

# The side panel's tab bar: the first tab at the left, "Log store" after it.
open_store_pane() {
    click_at 84 28
    shoot store-pane >/dev/null
}

# --- Run 1: the tab over the last 6 hours of "shop" ---------------------------------------------
write_settings
export TRELVIK_E2E_STORE_PASSWORD="$PASSWORD"
# "Rows in view: a-b of n" (shown_total) is a trace line of the run named "run".
TRELVIK_LOG=trace start_focused_app run
sleep 1
shoot start >/dev/null
open_store_pane
# The namespaces field is the first text box of the pane.
click_at 200 "${NAMESPACE_FIELD_Y:-91}"
xdotool type --delay 30 "shop"
sleep 0.3
shoot typed >/dev/null
click_at "${OPEN_X:-21}" "${OPEN_Y:-233}"
wait_for 60 grep -q "Loading log from the log store e2e-store" "$OUT/run.out" ||
    fail "run1: no store tab was opened"
wait_for 60 table_has_lines || fail "run1: the store's lines did not appear"
# 720 lines of "shop" lie in the last 6 hours, give or take the one at the range's start;
# the older lines and those of "billing" stay out.
in_range() { local n; n=$(shown_total); [ -n "$n" ] && [ "$n" -ge 719 ] && [ "$n" -le 720 ]; }
wait_for 60 in_range || fail "run1: not the range's lines: $(last_view)"
shoot store-tab >/dev/null
! grep -q "\] ERROR \[" "$OUT/run.out" || fail "run1: an error was logged"
! grep -q "Reading e2e-store failed" "$OUT/run.out" || fail "run1: the store read failed"
! grep -qF "$PASSWORD" "$OUT/run.out" || fail "run1: the password is in the log"
kill -TERM "$APP_PID"
expect_exit_0 run

# --- Run 2: a wrong password ---------------------------------------------------------------------
export TRELVIK_E2E_STORE_PASSWORD="wrong-$PASSWORD"
start_focused_app run2
sleep 1
open_store_pane
click_at "${OPEN_X:-21}" "${OPEN_Y:-233}"
wait_for 60 grep -q "Reading e2e-store failed" "$OUT/run2.out" ||
    fail "run2: the wrong password was not reported"
sleep 1
shoot wrong-password >/dev/null
grep "Reading e2e-store failed" "$OUT/run2.out" | grep -qi "password\|Code: 516\|Code: 192\|authentic" ||
    fail "run2: the failure does not say why: $(grep 'Reading e2e-store failed' "$OUT/run2.out")"
! grep -qF "$PASSWORD" "$OUT/run2.out" || fail "run2: the password is in the log"
kill -0 "$APP_PID" 2>/dev/null || fail "run2: the program ended"
kill -TERM "$APP_PID"
expect_exit_0 run2

# --- Run 3: the server is down ---------------------------------------------------------------
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" 2>/dev/null || true
SERVER_PID=""
export TRELVIK_E2E_STORE_PASSWORD="$PASSWORD"
start_focused_app run3
sleep 1
open_store_pane
click_at "${OPEN_X:-21}" "${OPEN_Y:-233}"
wait_for 60 grep -q "Reading e2e-store failed" "$OUT/run3.out" ||
    fail "run3: the stopped server was not reported"
sleep 1
shoot server-down >/dev/null
kill -0 "$APP_PID" 2>/dev/null || fail "run3: the program ended"
kill -TERM "$APP_PID"
expect_exit_0 run3
echo "e2e_store_tab: passed"
