#!/usr/bin/env bash
# A soak of followed pod log streams from the test API server: 400 streams (200 pods x 2
# containers) at 50 lines/s each for 10 minutes, one stream cut every 10 s (the server ends the
# response early or drops the connection; the log re-attaches), one pod replaced by a pod of a
# new name every minute (the log follows the workload's new pod). Prints the samples as they
# come (every 10 s: lines delivered and served, resident memory, threads, CPU), then a summary.
#
#   bench/soak.sh <build dir>    (a Release tree that built trelvik_bench_pod_soak)
#
# TRELVIK_SOAK_SECONDS (default 600), TRELVIK_SOAK_PODS (200), TRELVIK_BENCH_RATE (50) and
# TRELVIK_BENCH_FLUSH_MS (100: the server writes a stream's due lines together that often) change
# the run; TRELVIK_SOAK_CUT_EVERY (10) and TRELVIK_SOAK_REPLACE_EVERY (60) the events (0: none).
# The lines served are the server's own count of what it wrote. The CPU figures are this
# program's process alone; the test server's own CPU is printed apart (one Python process).
set -euo pipefail

BUILD="${1:?usage: bench/soak.sh <build dir>}"
BENCH="$BUILD/bench/trelvik_bench_pod_soak"
[ -x "$BENCH" ] || { echo "bench: missing $BENCH (build the target first)" >&2; exit 1; }

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
status=0
"$BENCH" --pods "${TRELVIK_SOAK_PODS:-200}" --containers 2 --rate "${TRELVIK_BENCH_RATE:-50}" \
  --seconds "${TRELVIK_SOAK_SECONDS:-600}" --flush-ms "${TRELVIK_BENCH_FLUSH_MS:-100}" \
  --cut-every "${TRELVIK_SOAK_CUT_EVERY:-10}" \
  --replace-every "${TRELVIK_SOAK_REPLACE_EVERY:-60}" | tee "$OUT/soak.txt" || status=$?

# "name value unit ..." lines of the output: the value of one name, or its whole line.
value() { awk -v name="$1" '$1 == name { print $2; exit }' "$OUT/soak.txt"; }
line() { awk -v name="$1" '$1 == name { $1 = ""; sub(/^ /, ""); print; exit }' "$OUT/soak.txt"; }

echo
echo "== soak summary"
printf '%-34s %s\n' "lines served (the server's count)" "$(value lines_served)" \
  "lines delivered" "$(value lines_delivered)" \
  "missing / duplicated / foreign" \
  "$(value lines_missing) / $(value lines_duplicated) / $(value lines_foreign)" \
  "streams complete" "$(line streams_complete)" \
  "streams cut / re-attaches" "$(value streams_cut) / $(value reattaches)" \
  "pods replaced / streams ended" "$(value pods_replaced) / $(value streams_deleted)" \
  "streams not served to their end" "$(value streams_short)" \
  "resident memory, max of minute 1" "$(line rss_minute1_max)" \
  "resident memory, max after it" "$(line rss_after_minute1_max)" \
  "resident memory, last sample" "$(line rss_last)" \
  "memory per line after minute 1" "$(line rss_per_line_after_minute1)" \
  "memory per delivered line" "$(line rss_per_delivered_line)" \
  "memory" "$(line memory_verdict)" \
  "threads (minute 1 / after)" \
  "$(value threads_minute1_max) / $(value threads_after_minute1_max): $(value threads_verdict)" \
  "CPU per delivered line" "$(line cpu_per_line)" \
  "CPU" "$(line cpu_time)" \
  "network thread CPU" "$(line network_thread_cpu_time)" \
  "test server CPU" "$(line server_cpu_time)"
[ "$status" -eq 0 ] && echo "result: every served line arrived once" ||
  echo "result: FAILED (exit status $status)"
exit "$status"
