# Helpers the benchmark scripts share; sourced, never run.

now() { date +%s.%N; }
# elapsed <start> <end>: seconds between two `now` readings.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# verdict <measured> <goal> <le|ge>
verdict() {
  awk -v m="$1" -v g="$2" -v op="$3" 'BEGIN {
    ok = (op == "ge") ? (m >= g) : (m <= g); print ok ? "meets the goal" : "MISSES the goal" }'
}
# cpu_ticks <pid>: user + system clock ticks of the process so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# wait_for <seconds> <command...>: until the command succeeds, at most that long.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
