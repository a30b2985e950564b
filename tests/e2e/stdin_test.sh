#!/usr/bin/env bash
# End-to-end test of standard input in the window, in the real program under Xvfb.
#   stdin_test.sh <trelvik binary> <output folder>
# 1. "trelvik -" with a pipe on standard input opens a tab that shows the pipe's lines and
#    follows it: lines written later arrive; when the writer closes the pipe the tab tells that
#    the input ended, logged once.
# 2. A pipe on standard input without any argument opens the same tab.
# 3. "-" named twice is refused with a clear error before any window opens.
# Screenshots of each step are kept in the output folder.
set -euo pipefail

BIN=$(realpath "$1")
OUT=$(realpath "$2")
mkdir -p "$OUT"
source "$(dirname "$0")/e2e_common.sh"

# lines <first> <count>: a service's lines as a pod writes them: plain and JSON lines (one in
# seven over 1 KB), non-ASCII text, a stack trace.
lines() {
    local i pad
    pad=$(printf '%01100d' 0 | tr 0 x)
    for ((i = $1; i < $1 + $2; i++)); do
        local t
        t=$(printf '2024-05-01T10:%02d:%02d.%03d000000Z' $((i / 60 % 60)) $((i % 60)) $((i % 1000)))
        case $((i % 7)) in
            3) echo "$t {\"level\":\"info\",\"msg\":\"réponse envoyée\",\"n\":$i,\"body\":\"$pad\"}" ;;
            5) echo "$t ERROR Zahlung fehlgeschlagen: request $i"
               echo "java.lang.IllegalStateException: timeout after 30s"
               echo "    at com.example.pay.Client.call(Client.java:$i)" ;;
            *) echo "$t INFO GET /api/orders/$i 200 12ms ✓" ;;
        esac
    done
}

# The program reading a fifo: it is started first (its open waits for the writer), so it does
# not inherit the test's writing end.
mkfifo "$WORK/pipe"
"$BIN" - <"$WORK/pipe" >"$OUT/piped.out" 2>&1 &
APP_PID=$!
exec 4>"$WORK/pipe"
lines 0 40 >&4
WID=$(timeout 30 xdotool search --sync --name '^Trelvik$' | head -n 1) || fail "piped: no window"
xdotool windowfocus --sync "$WID"
wait_for 60 table_has_lines || fail "the tab shows none of the pipe's lines"
sleep 1
shoot piped >/dev/null

# Lines written later arrive.
lines 40 400 >&4
arrived() {
    shoot followed >/dev/null
    [ "$(changed_pixels piped followed 1500x500+50+150)" -gt 1000 ]
}
wait_for 30 arrived || fail "lines written to the pipe later did not arrive"
sleep 1
shoot followed >/dev/null
! grep -q "ended: its writer closed it" "$OUT/piped.out" || fail "ended while the pipe was open"

# The writer closes the pipe: the tab tells the end.
exec 4>&-
wait_for 30 grep -q "ended: its writer closed it" "$OUT/piped.out" || fail "the end was not seen"
sleep 1
shoot ended >/dev/null
# The notice line under the toolbar moves the table down.
[ "$(changed_pixels followed ended 1500x60+50+40)" -gt 200 ] || fail "the tab shows no end"
[ "$(grep -c "ended: its writer closed it" "$OUT/piped.out")" -eq 1 ] || fail "end told twice"
no_errors_logged piped
kill -TERM "$APP_PID"
wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after SIGTERM"
APP_PID=""
[ -z "$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'trelvik-stdin-*' -newer "$WORK/pipe" 2>/dev/null)" ] ||
    fail "the spool of standard input was left behind"

# A pipe without any argument; the writer is done at once.
lines 0 30 | "$BIN" >"$OUT/bare_pipe.out" 2>&1 &
APP_PID=$!
WID=$(timeout 30 xdotool search --sync --name '^Trelvik$' | head -n 1) || fail "bare pipe: no window"
wait_for 60 table_has_lines || fail "a bare pipe shows no lines"
wait_for 30 grep -q "ended: its writer closed it" "$OUT/bare_pipe.out" ||
    fail "the bare pipe's end was not seen"
sleep 1
shoot bare_pipe >/dev/null
no_errors_logged bare_pipe
kill -TERM "$APP_PID"
wait_for 30 bash -c "! kill -0 $APP_PID 2>/dev/null" || fail "still running after SIGTERM"
APP_PID=""

# Standard input named twice.
status=0
"$BIN" - - </dev/null >"$OUT/twice.out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "'-' twice: exit status $status"
grep -q "standard input (-) can be read once only" "$OUT/twice.out" || fail "'-' twice: no reason"
echo "e2e_stdin: passed"
