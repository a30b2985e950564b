#!/usr/bin/env bash
# Pipeline figures on generated logs, and the same file read by lnav and grep in the same run.
#
#   bench/run.sh <build dir>        (`make bench` builds a Release tree and calls this)
#
# Every program runs pinned to the same two cores (TRELVIK_BENCH_CORES, default 2,3) with
# `taskset`, the peers too. TRELVIK_BENCH_LINES sets the size of the generated logs (default
# 5,000,000 lines); the open, index and search figures are also taken at each size of
# TRELVIK_BENCH_SIZES (default 1,000,000 lines) and at the huge size below.
# TRELVIK_BENCH_HUGE_LINES, when set (say 50000000, about 8.5 GB), also opens a file of that many
# lines and reports its resident memory (goal <= 4 GiB); it needs the room on the disk.
# The pod stream figures are apart: bench/pod_streams.sh, and the ten-minute soak bench/soak.sh,
# which runs here only with TRELVIK_BENCH_SOAK=1 (at the end).
set -euo pipefail

BUILD="${1:?usage: bench/run.sh <build dir>}"
LINES="${TRELVIK_BENCH_LINES:-5000000}"
GEN="$BUILD/tools/trelvik_loggen"
PIPELINE="$BUILD/bench/trelvik_bench_pipeline"
MICRO="$BUILD/bench/trelvik_bench_micro"
for tool in "$GEN" "$PIPELINE" "$MICRO"; do
  [ -x "$tool" ] || { echo "bench: missing $tool (build the tree first)" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/trelvik-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

CORES="${TRELVIK_BENCH_CORES:-2,3}"
PIN=()
if command -v taskset >/dev/null 2>&1; then
  PIN=(taskset -c "$CORES")
  echo "every program runs on cores $CORES"
else
  echo "taskset is missing: the programs are not pinned, the ratios are less exact"
fi

source "$(dirname "$0")/bench_common.sh"
# value <name> <file>: the number reported as "<name> <value> <unit>".
value() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }

# measure <name> <command...>: runs the command pinned, its output into $WORK/<name>.out;
# sets SECONDS_TAKEN and PEAK_MIB (the peak resident memory).
measure() {
  local name="$1"
  shift
  /usr/bin/time -f '%e %M' -o "$WORK/$name.time" "${PIN[@]}" "$@" >"$WORK/$name.out" 2>/dev/null ||
    true
  SECONDS_TAKEN=$(awk 'END { print $1 }' "$WORK/$name.time")
  PEAK_MIB=$(awk 'END { printf "%.0f", $2 / 1024 }' "$WORK/$name.time")
}
# lnav with fresh home, configuration, data and cache folders in the temporary folder (no
# earlier index is reused, nothing is written into the tree), and the program with a fresh
# home (the default settings). Both run in the temporary folder (size_figures).
mkdir -p "$WORK/lnav-home" "$WORK/lnav-config" "$WORK/lnav-data" "$WORK/lnav-cache" \
  "$WORK/headless-home"
LNAV_FRESH=(env HOME="$WORK/lnav-home" XDG_CONFIG_HOME="$WORK/lnav-config"
            XDG_DATA_HOME="$WORK/lnav-data" XDG_CACHE_HOME="$WORK/lnav-cache" lnav)
TRELVIK_FRESH=(env HOME="$WORK/headless-home" XDG_DATA_HOME="$WORK/headless-home/data"
               "$(realpath "$BUILD")/trelvik")
declare -A OPEN_RATE=()
# size_figures <lines> <file>: opening and indexing (a headless count) against lnav, its peak
# memory, and the search counts against grep, each judged against its goal.
size_figures() {
  local lines="$1" file="$2" share
  [ -x "$BUILD/trelvik" ] || return 0
  echo "== open, index and search $lines lines ($(stat -c %s "$file") bytes)"
  pushd "$WORK" >/dev/null
  cat "$file" >/dev/null  # the page cache holds the file for every program alike
  measure open "${TRELVIK_FRESH[@]}" --headless --count "$file"
  local open_s="$SECONDS_TAKEN" open_mib="$PEAK_MIB"
  OPEN_RATE[$lines]=$(awk -v n="$lines" -v s="$open_s" 'BEGIN { if (s > 0) printf "%.0f", n / s }')
  local lnav_s="" lnav_mib=""
  if command -v lnav >/dev/null 2>&1; then
    measure lnav "${LNAV_FRESH[@]}" -n -q "$file"
    lnav_s="$SECONDS_TAKEN" lnav_mib="$PEAK_MIB"
  fi
  local regex=' (error|fatal|failed) ' literal='upstream'
  measure search "${TRELVIK_FRESH[@]}" --headless --count --ignore-case --search "$regex" "$file"
  local search_s="$SECONDS_TAKEN" search_n
  search_n=$(awk -F'\t' 'END { print $2 }' "$WORK/search.out")
  measure grep_e grep -c -i -E "$regex" "$file"
  local grep_e_s="$SECONDS_TAKEN" grep_e_n
  grep_e_n=$(cat "$WORK/grep_e.out")
  measure plain "${TRELVIK_FRESH[@]}" --headless --count --plain "$literal" "$file"
  local plain_s="$SECONDS_TAKEN" plain_n
  plain_n=$(awk -F'\t' 'END { print $2 }' "$WORK/plain.out")
  measure grep_f grep -c -F "$literal" "$file"
  local grep_f_s="$SECONDS_TAKEN" grep_f_n
  grep_f_n=$(cat "$WORK/grep_f.out")
  measure grep_all grep -c '' "$file"
  local grep_all_s="$SECONDS_TAKEN"
  popd >/dev/null

  if [ -n "$lnav_s" ]; then
    local share
    share=$(ratio "$open_s" "$lnav_s")
    printf '%-58s %s\n' "open and index: $open_s s, lnav -n -q $lnav_s s, $share x" \
      "$(verdict "$share" 0.5 le) (goal <= 0.5 x lnav)"
    share=$(ratio "$open_mib" "$lnav_mib")
    printf '%-58s %s\n' "  its peak memory: $open_mib MiB, lnav $lnav_mib MiB, $share x" \
      "$(verdict "$share" 0.5 le) (goal <= 0.5 x lnav)"
  else
    echo "open and index: $open_s s, peak $open_mib MiB; lnav: n/a (not installed)"
  fi
  echo "  glogg: n/a (it has no headless mode to time); grep -c '': $grep_all_s s," \
    "$(ratio "$open_s" "$grep_all_s") x"
  local note=""
  [ "$search_n" = "$grep_e_n" ] || note=" (COUNTS DIFFER: $search_n against grep's $grep_e_n)"
  share=$(ratio "$search_s" "$grep_e_s")
  printf '%-58s %s\n' "regex count: $search_s s, grep -c -i -E $grep_e_s s, $share x" \
    "$(verdict "$share" 1.3 le) (goal <= 1.3 x grep)$note"
  note=""
  [ "$plain_n" = "$grep_f_n" ] || note=" (COUNTS DIFFER: $plain_n against grep's $grep_f_n)"
  share=$(ratio "$plain_s" "$grep_f_s")
  printf '%-58s %s\n' "literal count: $plain_s s, grep -c -F $grep_f_s s, $share x" \
    "$(verdict "$share" 2 le) (goal <= 2 x grep)$note"
}

echo "== generating $LINES lines (one file, and eight pods)"
"$GEN" --lines "$LINES" --seed 42 --out "$WORK/app.log"
"$GEN" --lines "$LINES" --seed 42 --pods 8 --out "$WORK/pods"
# The same number of lines in three files that cover the same hours (a rotated set, or three
# instances' logs), to open as one merged log.
for part in 1 2 3; do
  "$GEN" --lines $((LINES / 3)) --seed $((42 + part)) --out "$WORK/part$part.log"
done
BYTES=$(stat -c %s "$WORK/app.log")
echo "file: $WORK/app.log, $BYTES bytes"

echo "== per-line costs"
"${PIN[@]}" "$MICRO" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^BM_.*_median' || true

echo "== pipeline"
"${PIN[@]}" "$PIPELINE" ingest "$WORK/app.log" | tee "$WORK/ingest.txt"
"${PIN[@]}" "$PIPELINE" pods "$WORK/pods" | tee "$WORK/pods.txt"
"${PIN[@]}" "$PIPELINE" file "$WORK/app.log" | tee "$WORK/file.txt"
"${PIN[@]}" "$PIPELINE" files "$WORK/part1.log" "$WORK/part2.log" "$WORK/part3.log" | tee "$WORK/files.txt"

echo "== file ingest per line format (goal >= 1.5 M lines/s each; detection <= 5 ms per file)"
"${PIN[@]}" "$BUILD/bench/trelvik_bench_formats" "$((LINES / 5))" | tee "$WORK/formats.txt"

echo "== peers on the same file"
if ! command -v lnav >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "lnav is not installed; installing it from Debian (apt-get install lnav)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lnav >/dev/null 2>&1 ||
      echo "lnav could not be installed; its figures are skipped"
  else
    echo "lnav is not installed and cannot be installed without root; its figures are skipped"
    echo "(install it with: sudo apt-get install lnav)"
  fi
fi
LNAV_SECONDS=""
LNAV_FILES_SECONDS=""
if command -v lnav >/dev/null 2>&1; then
  start=$(now)
  # Fresh home, configuration, data and cache folders inside the temporary folder, and that
  # folder as the working directory: no earlier index is reused and nothing is written into
  # the tree the benchmark runs from.
  (cd "$WORK" && mkdir -p lnav-home lnav-config lnav-data lnav-cache &&
   HOME="$WORK/lnav-home" XDG_CONFIG_HOME="$WORK/lnav-config" XDG_DATA_HOME="$WORK/lnav-data" \
   XDG_CACHE_HOME="$WORK/lnav-cache" "${PIN[@]}" lnav -n -q "$WORK/app.log" >/dev/null 2>&1) || true
  LNAV_SECONDS=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  echo "lnav -n -q: $LNAV_SECONDS s"
  start=$(now)
  (cd "$WORK" && HOME="$WORK/lnav-home" XDG_CONFIG_HOME="$WORK/lnav-config" \
   XDG_DATA_HOME="$WORK/lnav-data" XDG_CACHE_HOME="$WORK/lnav-cache" \
   "${PIN[@]}" lnav -n -q "$WORK/part1.log" "$WORK/part2.log" "$WORK/part3.log" >/dev/null 2>&1) || true
  LNAV_FILES_SECONDS=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  echo "lnav -n -q on the three files: $LNAV_FILES_SECONDS s"
fi
start=$(now)
GREP_COUNT=$("${PIN[@]}" grep -c -i -E ' (error|fatal|failed) ' "$WORK/app.log" || true)
GREP_SECONDS=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
echo "grep -c -i -E ' (error|fatal|failed) ': $GREP_SECONDS s ($GREP_COUNT lines)"

HEADLESS_SECONDS=""
if [ -x "$BUILD/trelvik" ]; then
  # The program's headless count of the "Errors" saved search, with a fresh home (the defaults).
  mkdir -p "$WORK/headless-home"
  start=$(now)
  HEADLESS_OUT=$(HOME="$WORK/headless-home" XDG_DATA_HOME="$WORK/headless-home/data" \
    "${PIN[@]}" "$BUILD/trelvik" --headless --count --saved Errors "$WORK/app.log" || true)
  HEADLESS_SECONDS=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  echo "trelvik --headless --count --saved Errors: $HEADLESS_SECONDS s ($HEADLESS_OUT)"
fi

INGEST_RATE=$(value ingest_rate "$WORK/ingest.txt")
PODS_RATE=$(value pods_rate "$WORK/pods.txt")
FILE_SECONDS=$(value file_seconds "$WORK/file.txt")
RSS_RATIO=$(value rss_ratio "$WORK/file.txt")
ADD_SEARCH=$(value add_search_seconds "$WORK/file.txt")
APPLY_FILTERS=$(value apply_filters_seconds "$WORK/file.txt")
APPLY_EXCLUDE=$(value apply_exclude_seconds "$WORK/file.txt")
PODS_ORDERED_RATE=$(value pods_ordered_rate "$WORK/pods.txt")
PODS_SHARE=$(ratio "$PODS_RATE" "$INGEST_RATE")
PODS_ORDERED_SHARE=$(ratio "$PODS_RATE" "$PODS_ORDERED_RATE")

echo "== summary"
printf '%-58s %s\n' "ingest with \"Errors\" (goal >= 2,800,000 lines/s): $INGEST_RATE" \
  "$(verdict "$INGEST_RATE" 2800000 ge)"
printf '%-58s %s\n' "pod-log mode, 8 pods out of order: $PODS_RATE lines/s" \
  "$(verdict "$PODS_SHARE" 0.75 ge) ($PODS_SHARE of the ingest figure, goal >= 0.75)"
echo "  (the same pod lines in time order: $PODS_ORDERED_RATE lines/s; out of order is $PODS_ORDERED_SHARE of it)"
printf '%-58s %s\n' "resident memory after opening the file: $RSS_RATIO x file bytes" \
  "$(verdict "$RSS_RATIO" 0.25 le) (goal <= 0.25; lnav keeps about 0.36)"
PODS_RSS=$(value pods_rss_ratio "$WORK/pods.txt")
printf '%-58s %s\n' "a pod log's memory once settled: $PODS_RSS x its text" \
  "$(verdict "$PODS_RSS" 0.45 le) (goal <= 0.45, the text exists nowhere else)"
printf '%-58s %s\n' "AddSearch over the stored lines: $ADD_SEARCH s" \
  "$(verdict "$ADD_SEARCH" 1.0 le) (goal <= 1.0)"
printf '%-58s %s\n' "ApplyFacetFilters over the stored lines: $APPLY_FILTERS s" \
  "$(verdict "$APPLY_FILTERS" 1.0 le) (goal <= 1.0)"
printf '%-58s %s\n' "an exclude filter over the stored lines: $APPLY_EXCLUDE s" \
  "$(verdict "$APPLY_EXCLUDE" 1.0 le) (goal <= 1.0; $(value exclude_hidden_lines "$WORK/file.txt") lines hidden)"
printf '%-58s %s\n' "file opened as a log (read, processed): $FILE_SECONDS s" \
  "$(verdict "$FILE_SECONDS" 1.5 le) (goal <= 1.5)"
if [ -n "$LNAV_SECONDS" ]; then
  echo "  lnav takes $(ratio "$LNAV_SECONDS" "$FILE_SECONDS") x our time"
fi
echo "  grep takes $(ratio "$GREP_SECONDS" "$FILE_SECONDS") x our time"
FILES_SECONDS=$(value files_seconds "$WORK/files.txt")
FILES_SHARE=$(ratio "$FILES_SECONDS" "$FILE_SECONDS")
printf '%-58s %s\n' "three files of $((LINES / 3)) lines as one merged log: $FILES_SECONDS s" \
  "$(verdict "$FILES_SHARE" 1.2 le) ($FILES_SHARE x the single file, goal <= 1.2)"
if [ -n "$LNAV_FILES_SECONDS" ]; then
  echo "  lnav takes $(ratio "$LNAV_FILES_SECONDS" "$FILES_SECONDS") x our time on the three files"
fi
if [ -n "$HEADLESS_SECONDS" ]; then
  HEADLESS_VS_GREP=$(ratio "$HEADLESS_SECONDS" "$GREP_SECONDS")
  printf '%-58s %s\n' "headless --count \"Errors\": $HEADLESS_SECONDS s, $HEADLESS_VS_GREP x grep" \
    "$(verdict "$HEADLESS_VS_GREP" 1.3 le) (goal <= 1.3 x grep's time)"
  if [ -n "$LNAV_SECONDS" ]; then
    echo "  lnav takes $(ratio "$LNAV_SECONDS" "$HEADLESS_SECONDS") x the headless count's time"
  fi
fi

COLUMNS_BENCH="$BUILD/bench/trelvik_bench_columns"
if [ -x "$COLUMNS_BENCH" ]; then
  echo "== custom column sets in the processor ($LINES JSON lines, next to the plain ingest)"
  "${PIN[@]}" "$COLUMNS_BENCH" "$LINES" | tee "$WORK/columns.txt"
  JSON_RATE=$(value ingest_json_columns "$WORK/columns.txt")
  printf '%-58s %s\n' "ingest with a JSON column set: $JSON_RATE lines/s" \
    "$(verdict "$JSON_RATE" 1000000 ge) (goal >= 1,000,000; plain: $(value ingest_plain_json "$WORK/columns.txt"))"
  APPLY_COLUMNS=$(value apply_regex_columns "$WORK/columns.txt")
  printf '%-58s %s\n' "applying a regex column set to the stored lines: $APPLY_COLUMNS s" \
    "$(verdict "$APPLY_COLUMNS" 3 le) (goal <= 3)"
fi

for size in ${TRELVIK_BENCH_SIZES:-1000000}; do
  [ "$size" = "$LINES" ] && continue
  "$GEN" --lines "$size" --seed 42 --out "$WORK/size.log"
  size_figures "$size" "$WORK/size.log"
  rm -f "$WORK/size.log"
done
size_figures "$LINES" "$WORK/app.log"

if [ -n "${TRELVIK_BENCH_HUGE_LINES:-}" ]; then
  echo "== a file of $TRELVIK_BENCH_HUGE_LINES lines"
  "$GEN" --lines "$TRELVIK_BENCH_HUGE_LINES" --seed 7 --out "$WORK/huge.log"
  rm -f "$WORK/app.log" "$WORK/part"*.log  # room on the disk
  "${PIN[@]}" "$PIPELINE" file "$WORK/huge.log" | tee "$WORK/huge.txt"
  HUGE_GIB=$(awk '$1 == "rss_bytes" { printf "%.2f", $2 / 1073741824 }' "$WORK/huge.txt")
  printf '%-58s %s\n' "resident memory, $(stat -c %s "$WORK/huge.log") bytes: $HUGE_GIB GiB" \
    "$(verdict "$HUGE_GIB" 4 le) (goal <= 4 GiB)"
  size_figures "$TRELVIK_BENCH_HUGE_LINES" "$WORK/huge.log"
  LINEAR=$(ratio "${OPEN_RATE[$TRELVIK_BENCH_HUGE_LINES]:-0}" "${OPEN_RATE[$LINES]:-0}")
  printf '%-58s %s\n' "open rate at $TRELVIK_BENCH_HUGE_LINES lines: $LINEAR x that at $LINES" \
    "$(verdict "$LINEAR" 0.9 ge) (goal >= 0.9: linear)"
  rm -f "$WORK/huge.log"
fi

FRAME="$BUILD/bench/trelvik_bench_frame"
if [ -x "$FRAME" ]; then
  echo "== one GUI frame drawing the log table (goal <= 2 ms)"
  "$FRAME" 2>/dev/null | grep -E '^BM_' || true
fi

BROWSE_FRAME="$BUILD/bench/trelvik_bench_browse_frame"
if [ -x "$BROWSE_FRAME" ]; then
  echo "== one GUI frame of the side panel's lists"
  "$BROWSE_FRAME" --benchmark_min_time=0.5 2>/dev/null | tee "$WORK/browse.txt" | grep -E '^BM_' || true
  # frame_ms <benchmark name>: its time per frame in ms.
  frame_ms() { awk -v name="$1" '$1 == name { print $2 }' "$WORK/browse.txt"; }
  POD_MS=$(frame_ms "BM_PodListFrame/1")
  NS_MS=$(frame_ms "BM_NamespaceListFrame/0")
  printf '%-58s %s\n' "pod list, 5,000 pods, filter typed, sorted by age: $POD_MS ms" \
    "$(verdict "$POD_MS" 2 le) (goal <= 2 ms)"
  printf '%-58s %s\n' "namespace list, 2,000 namespaces: $NS_MS ms" \
    "$(verdict "$NS_MS" 1 le) (goal <= 1 ms)"
fi

CHART_FRAME="$BUILD/bench/trelvik_bench_chart_frame"
if [ -x "$CHART_FRAME" ]; then
  echo "== one GUI frame of the timeline and of the facet view"
  "$CHART_FRAME" --benchmark_min_time=0.5 2>/dev/null | tee "$WORK/charts.txt" | grep -E '^BM_' || true
  chart_ms() { awk -v name="$1" '$1 == name { print $2 }' "$WORK/charts.txt"; }
  TIMELINE_MS=$(chart_ms "BM_TimelineFrame")
  FACETS_MS=$(chart_ms "BM_FacetFrame/0")
  FACETS_STREAMING_MS=$(chart_ms "BM_FacetFrame/1")
  printf '%-58s %s\n' "timeline, 1,440 minutes x 10 searches: $TIMELINE_MS ms" \
    "$(verdict "$TIMELINE_MS" 2 le) (goal <= 2 ms)"
  printf '%-58s %s\n' "facet view, 50,000 values, filtered, by count: $FACETS_MS ms" \
    "$(verdict "$FACETS_MS" 2 le) (goal <= 2 ms)"
  printf '%-58s %s\n' "  the same while counts grow every frame: $FACETS_STREAMING_MS ms" \
    "$(verdict "$FACETS_STREAMING_MS" 2 le) (goal <= 2 ms)"
fi

if [ "${TRELVIK_BENCH_SOAK:-}" = 1 ]; then
  echo "== soak: 400 followed pod streams for 10 minutes, streams cut, pods replaced"
  "$(dirname "$0")/soak.sh" "$BUILD"
fi
