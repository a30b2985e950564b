#!/usr/bin/env bash
# The real program in a real window (Xvfb), nobody touching it:
#   - how long a generated file takes until its last row is on screen, against the headless
#     file-opening figure of the same run;
#   - resident memory against the file's size: the peak, and once the last blocks are
#     compressed (2 s after the last row showed);
#   - frame times while a second file grows by 20,000 lines per second;
#   - CPU used while idle for 10 s with three tabs (the large file, the grown file, an empty one).
#
#   bench/gui_window.sh <Release build dir>     (TRELVIK_BENCH_LINES: default 5,000,000)
#
# The program reports what it shows at trace level ("Rows in view", "Frame drawn in"); the
# script reads its standard output. Everything is written into a temporary folder.
set -euo pipefail

BUILD="${1:?usage: bench/gui_window.sh <Release build dir>}"
LINES="${TRELVIK_BENCH_LINES:-5000000}"
BIN="$BUILD/trelvik"
GEN="$BUILD/tools/trelvik_loggen"
OPEN="$BUILD/bench/trelvik_bench_open_file"
for tool in "$BIN" "$GEN" "$OPEN"; do
  [ -x "$tool" ] || { echo "gui bench: missing $tool (build the Release tree first)" >&2; exit 1; }
done
for cmd in Xvfb xdotool; do
  command -v "$cmd" >/dev/null || { echo "gui bench: $cmd is not installed" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/trelvik-gui-bench.XXXXXX")"
XVFB_PID=""
APP_PID=""
WRITER_PID=""
cleanup() {
  for pid in "$WRITER_PID" "$APP_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$(dirname "$0")/bench_common.sh"
# shown <count>: the program has had the last of <count> rows in view.
shown() { grep -q "Rows in view: [0-9]*-$1 of $1\$" "$WORK/app.out"; }
# open_tab <path>: Ctrl+O, the path typed into the file dialog, Enter.
open_tab() {
  xdotool key --window "$WID" ctrl+o
  sleep 1.5
  xdotool type --delay 20 "$1"
  sleep 0.3
  xdotool key Return
}

echo "== generating $LINES lines"
"$GEN" --lines "$LINES" --seed 7 --out "$WORK/big.log"
BYTES=$(stat -c %s "$WORK/big.log")
echo "file: $BYTES bytes"

echo "== headless: the file opened as a log"
"$OPEN" "$WORK/big.log" 1 | tee "$WORK/open.txt"
HEADLESS=$(grep -Eo 'after [0-9.]+ s' "$WORK/open.txt" | tail -n 1 | awk '{ print $2 }')

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
wait_for 15 test -s "$WORK/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$WORK/display")"
export XDG_DATA_HOME="$WORK/data" TRELVIK_LOG=trace

echo "== the program on the file, nobody touching the window"
start=$(now)
"$BIN" "$WORK/big.log" >"$WORK/app.out" 2>&1 &
APP_PID=$!
wait_for 600 shown "$LINES" || { echo "the last row never showed" >&2; tail -n 5 "$WORK/app.out" >&2; exit 1; }
SHOWN_SECONDS=$(elapsed "$start" "$(now)")
HWM_KB=$(awk '/^VmHWM:/ { print $2 }' "/proc/$APP_PID/status")
RSS_RATIO=$(awk -v kb="$HWM_KB" -v bytes="$BYTES" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')
sleep 2
RSS_KB=$(awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status")
SETTLED_RATIO=$(awk -v kb="$RSS_KB" -v bytes="$BYTES" 'BEGIN { printf "%.2f", kb * 1024 / bytes }')
WID=$(xdotool search --name '^Trelvik$' | head -n 1)

echo "== a second file growing by 20,000 lines per second for 10 s"
"$GEN" --lines 2000 --seed 9 --out "$WORK/grow.log"
open_tab "$WORK/grow.log"
wait_for 30 shown 2000 || echo "the grown file's first lines did not show"
"$GEN" --lines 200000 --seed 11 --out "$WORK/more.log"
MARK=$(wc -l <"$WORK/app.out")
# 200 lines every 10 ms.
python3 - "$WORK/more.log" "$WORK/grow.log" <<'PY' &
import sys, time
src, dst = sys.argv[1], sys.argv[2]
lines = open(src, "rb").read().splitlines(keepends=True)
with open(dst, "ab") as out:
    start = time.monotonic()
    for i in range(0, len(lines), 200):
        out.write(b"".join(lines[i:i + 200]))
        out.flush()
        delay = start + (i // 200 + 1) * 0.01 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
PY
WRITER_PID=$!
wait "$WRITER_PID" || true
WRITER_PID=""
wait_for 30 shown 202000 || echo "the grown file's last line did not show"
tail -n +"$MARK" "$WORK/app.out" | grep -Eo 'Frame drawn in [0-9]+ us \(views [0-9]+ us\)' |
  awk '{ print $4, $7 }' | tr -d '(' >"$WORK/frames.txt"
FRAMES=$(wc -l <"$WORK/frames.txt")
pct() { sort -n | awk -v p="$1" '{ v[NR] = $1 } END { if (NR) print v[int((NR - 1) * p) + 1] / 1000; else print "n/a" }'; }
FRAME_P50=$(awk '{ print $1 }' "$WORK/frames.txt" | pct 0.5)
FRAME_P95=$(awk '{ print $1 }' "$WORK/frames.txt" | pct 0.95)
VIEWS_P95=$(awk '{ print $2 }' "$WORK/frames.txt" | pct 0.95)

echo "== an empty file as the third tab, then 10 s of idling"
: >"$WORK/empty.log"
open_tab "$WORK/empty.log"
sleep 3
ticks_before=$(cpu_ticks "$APP_PID")
sleep 10
ticks_after=$(cpu_ticks "$APP_PID")
HZ=$(getconf CLK_TCK)
IDLE_PERCENT=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$HZ" 'BEGIN { printf "%.1f", 100 * t / hz / 10 }')

echo "== summary"
SHARE=$(ratio "$SHOWN_SECONDS" "$HEADLESS")
printf '%-62s %s\n' "last of $LINES rows on screen: $SHOWN_SECONDS s ($SHARE x headless $HEADLESS s)" \
  "$(verdict "$SHARE" 1.1 le) (goal <= 1.1)"
printf '%-62s %s\n' "peak resident memory: $RSS_RATIO x the file" "$(verdict "$RSS_RATIO" 1.6 le) (goal <= 1.6)"
printf '%-62s %s\n' "resident memory once settled: $SETTLED_RATIO x the file" \
  "$(verdict "$SETTLED_RATIO" 0.35 le) (goal <= 0.35 with the window's own share)"
printf '%-62s %s\n' "frames while following ($FRAMES): p50 $FRAME_P50 ms, p95 $FRAME_P95 ms" \
  "$(verdict "$FRAME_P95" 4 le) (goal <= 4 ms; views alone p95 $VIEWS_P95 ms)"
printf '%-62s %s\n' "CPU while idle, three tabs: $IDLE_PERCENT % of a core" \
  "$(verdict "$IDLE_PERCENT" 1 le) (goal <= 1 %)"
