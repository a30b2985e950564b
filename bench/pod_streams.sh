#!/usr/bin/env bash
# Followed pod log streams from the test API server through the source service: 40 streams and
# then 400 (pods x 2 containers), each at 50 lines/s for 20 s, in separate processes so that each
# run's threads, CPU time and memory are its own.
#
#   bench/pod_streams.sh <build dir>     (a Release tree that built trelvik_bench_pod_streams)
#
# TRELVIK_BENCH_RATE, TRELVIK_BENCH_SECONDS and TRELVIK_BENCH_FLUSH_MS change the rate, the
# duration and how often the server writes.
set -euo pipefail

BUILD="${1:?usage: bench/pod_streams.sh <build dir>}"
BENCH="$BUILD/bench/trelvik_bench_pod_streams"
[ -x "$BENCH" ] || { echo "bench: missing $BENCH (build the target first)" >&2; exit 1; }
RATE="${TRELVIK_BENCH_RATE:-50}"
SECONDS_EACH="${TRELVIK_BENCH_SECONDS:-20}"
# The server writes the lines due on a stream together every this many ms (0: line by line).
FLUSH_MS="${TRELVIK_BENCH_FLUSH_MS:-100}"

status=0
for pods in 20 200; do
  "$BENCH" --pods "$pods" --containers 2 --rate "$RATE" --seconds "$SECONDS_EACH" \
    --flush-ms "$FLUSH_MS" || status=$?
  echo
done
exit "$status"
