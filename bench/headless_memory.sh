#!/usr/bin/env bash
# Peak resident memory and time of headless runs that keep no lines: a count and a printed run
# of one large generated file, a merge of three files, a sparse file of NULs, and a follow of a
# file that grows by empty lines for a while.
#
#   bench/headless_memory.sh <build dir>
#
# TRELVIK_BENCH_LINES sets the size of the generated file (default 8,800,000 lines, about
# 1.5 GB), TRELVIK_BENCH_SPARSE_GB the size of the sparse file (default 2), and
# TRELVIK_BENCH_FOLLOW_SECONDS how long the follow runs (default 100; 0 skips it).
set -euo pipefail

BUILD="${1:?usage: bench/headless_memory.sh <build dir>}"
LINES="${TRELVIK_BENCH_LINES:-8800000}"
SPARSE_GB="${TRELVIK_BENCH_SPARSE_GB:-2}"
FOLLOW_SECONDS="${TRELVIK_BENCH_FOLLOW_SECONDS:-100}"
GEN="$BUILD/tools/trelvik_loggen"
PROGRAM="$BUILD/trelvik"
for tool in "$GEN" "$PROGRAM" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench: missing $tool" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/trelvik-headless-bench.XXXXXX")"
cleanup() {
  [ -n "${WRITER:-}" ] && kill "$WRITER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data"
mkdir -p "$XDG_DATA_HOME"

# measure <name> <arguments...>: the run's peak memory and time, its output dropped.
measure() {
  local name="$1"
  shift
  /usr/bin/time -f "%M %e" -o "$WORK/time" "$PROGRAM" --headless "$@" >/dev/null || true
  read -r kb seconds <"$WORK/time"
  printf '%-34s peak %7d MiB  %6.2f s\n' "$name" $((kb / 1024)) "$seconds"
}

echo "== generating $LINES lines, three files of a third each, a ${SPARSE_GB} GB sparse file"
"$GEN" --lines "$LINES" --seed 42 --out "$WORK/app.log"
for part in 1 2 3; do
  "$GEN" --lines $((LINES / 3)) --seed $((42 + part)) --out "$WORK/part$part.log"
done
truncate -s "${SPARSE_GB}G" "$WORK/zeros.img"
echo "file: $(stat -c %s "$WORK/app.log") bytes"

measure "count" --count "$WORK/app.log"
measure "count of the Errors search" --count --saved Errors "$WORK/app.log"
measure "printed" "$WORK/app.log"
measure "three files merged, printed" --prefix "$WORK/part1.log" "$WORK/part2.log" \
  "$WORK/part3.log"
measure "count of the sparse file" --count "$WORK/zeros.img"

if [ "$FOLLOW_SECONDS" -gt 0 ]; then
  # 200,000 empty lines a second, written in a hundred slices a second.
  : >"$WORK/grow.log"
  python3 - "$WORK/grow.log" "$FOLLOW_SECONDS" <<'PY' &
import sys, time
path, seconds = sys.argv[1], float(sys.argv[2]) + 5
start = time.monotonic()
with open(path, "ab", buffering=0) as out:
    n = 0
    while time.monotonic() - start < seconds:
        out.write(b"\n" * 2000)
        n += 1
        delay = start + n / 100 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
PY
  WRITER=$!
  /usr/bin/time -f "%M %e" -o "$WORK/time" "$PROGRAM" --headless --follow "$WORK/grow.log" \
    >/dev/null &
  TIMED=$!
  sleep "$FOLLOW_SECONDS"
  kill -INT "$(pgrep -P "$TIMED")"
  wait "$TIMED" || true
  read -r kb seconds <"$WORK/time"
  printf '%-34s peak %7d MiB  after %s s, %d lines\n' "followed growing file" $((kb / 1024)) \
    "$FOLLOW_SECONDS" "$(wc -l <"$WORK/grow.log")"
fi
