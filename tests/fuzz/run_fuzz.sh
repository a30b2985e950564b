#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for a while, each from its seed corpus, and prints
# per target its executions, executions per second and whether it found anything.
#
#   tests/fuzz/run_fuzz.sh <fuzz build dir> [seconds per target (60)] [target ...]
#
# New inputs go to a temporary folder, not into the seed corpus; a finding (crash, hang, leak,
# sanitizer report) is copied to $TRELVIK_FUZZ_FINDINGS (default: a folder under /tmp) and
# makes the script fail. Add a finding to tests/fuzz/corpus/<target>/ once it is fixed.
set -uo pipefail

BUILD="${1:?usage: tests/fuzz/run_fuzz.sh <fuzz build dir> [seconds] [target ...]}"
SECONDS_EACH="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FINDINGS="${TRELVIK_FUZZ_FINDINGS:-$(mktemp -d /tmp/trelvik-fuzz-findings.XXXXXX)}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in "$HERE"/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

status=0
summary=()
for target in "${targets[@]}"; do
  binary="$BUILD/tests/fuzz/fuzz_$target"
  [ -x "$binary" ] || { echo "fuzz: missing $binary" >&2; exit 1; }
  mkdir -p "$WORK/$target/new" "$WORK/$target/artifacts"
  echo "== $target: ${SECONDS_EACH} s"
  # -timeout: an input taking longer is a hang; -rss_limit_mb: a run growing past this is a
  # finding too. Seeds are read from the corpus, new inputs written to the work folder.
  "$binary" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$WORK/$target/artifacts/" \
    "$WORK/$target/new" "$HERE/corpus/$target" >"$WORK/$target/log" 2>&1
  rc=$?
  runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$WORK/$target/log")
  speed=$(awk '/stat::average_exec_per_sec:/ { print $2 }' "$WORK/$target/log")
  found=$(find "$WORK/$target/artifacts" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    mkdir -p "$FINDINGS/$target"
    cp "$WORK/$target/artifacts/"* "$FINDINGS/$target/" 2>/dev/null
    cp "$WORK/$target/log" "$FINDINGS/$target/log"
    grep -m5 -E 'ERROR|SUMMARY|fuzz check failed|runtime error' "$WORK/$target/log"
    summary+=("$(printf '%-18s %12s %10s  FINDING (%s)' "$target" "${runs:-?}" "${speed:-?}" "$FINDINGS/$target")")
  else
    summary+=("$(printf '%-18s %12s %10s  ok' "$target" "${runs:-?}" "${speed:-?}")")
  fi
done

echo
printf '%-18s %12s %10s  %s\n' target executions exec/s result
printf '%s\n' "${summary[@]}"
exit "$status"
