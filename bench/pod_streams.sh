#!/usr/bin/env bash
# Followed pod log streams from the test API server through the source service: 40 streams and
# then 400 (pods x 2 containers), each at 50 lines/s for 20 s, in separate processes so that each
# run's threads, CPU time and memory are its own. Ends with a summary table of both runs.
#
#   bench/pod_streams.sh <build dir> [streams ...]   (a Release tree that built
#                                                    trelvik_bench_pod_streams; default: 40 400)
#
# TRELVIK_BENCH_RATE, TRELVIK_BENCH_SECONDS and TRELVIK_BENCH_FLUSH_MS change the rate, the
# duration and how often the server writes. The CPU figures are the program's process alone;
# the test server's own CPU is printed apart (it is one Python process).
set -euo pipefail

BUILD="${1:?usage: bench/pod_streams.sh <build dir> [streams ...]}"
shift
BENCH="$BUILD/bench/trelvik_bench_pod_streams"
[ -x "$BENCH" ] || { echo "bench: missing $BENCH (build the target first)" >&2; exit 1; }
RATE="${TRELVIK_BENCH_RATE:-50}"
SECONDS_EACH="${TRELVIK_BENCH_SECONDS:-20}"
# The server writes the lines due on a stream together every this many ms (0: line by line).
FLUSH_MS="${TRELVIK_BENCH_FLUSH_MS:-100}"
COUNTS=("$@")
[ ${#COUNTS[@]} -gt 0 ] || COUNTS=(40 400)

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
status=0
for streams in "${COUNTS[@]}"; do
  "$BENCH" --pods $((streams / 2)) --containers 2 --rate "$RATE" --seconds "$SECONDS_EACH" \
    --flush-ms "$FLUSH_MS" | tee "$OUT/$streams.txt" || status=$?
  echo
done

# "name value ..." lines of a run's output: the value of one name.
value() { awk -v name="$2" '$1 == name { print $2; exit }' "$OUT/$1.txt"; }
percent() { awk -v name="$2" '$1 == name { gsub(/\(/, "", $4); print $4; exit }' "$OUT/$1.txt"; }

printf '%-8s %9s %11s %8s %9s %8s %10s %11s\n' streams cpu_%core network_%core threads \
  rss_MiB missing duplicated server_%core
for streams in "${COUNTS[@]}"; do
  rss=$(value "$streams" rss_peak)
  printf '%-8s %9s %11s %8s %9s %8s %10s %11s\n' "$streams" "$(percent "$streams" cpu_time)" \
    "$(percent "$streams" network_thread_cpu_time)" "$(value "$streams" threads_peak)" \
    "$(( ${rss:-0} / 1024 ))" "$(value "$streams" lines_missing)" \
    "$(value "$streams" lines_duplicated)" "$(percent "$streams" server_cpu_time)"
done
exit "$status"
