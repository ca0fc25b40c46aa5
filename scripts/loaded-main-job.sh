#!/usr/bin/env bash
# Runs the main job's scenarios (scripts/demo.d) on the machine as it is,
# then again beside BUSY busy loops (one process each, started before and
# ended after), and reports each scenario's wall time both ways, the ratio
# and whether its transcript (output and exit status) is byte for byte the
# same as the idle run's. A scenario whose ratio passes LIMIT times the
# yardstick's (below), or whose transcript differs, makes the script fail.
#
#   NB_BUILD=build/release bash scripts/loaded-main-job.sh [-n RUNS] [-l BUSY] [-x LIMIT] [-o DIR] [SCENARIO...]
#   bash scripts/loaded-main-job.sh -s DIR   # the table again from a run kept in DIR
#
# Each scenario runs RUNS times each way (default 3), one after the other;
# its time is the median, the runs' range beside. The rounds alternate
# idle and loaded, so that both sides of a ratio are measured minutes, not
# an hour, apart on a machine others share too: its own load is printed
# (the load averages at the start and the end) and the figures are noisy
# in proportion. Without SCENARIO, every scenario of scripts/demo.d.
# A yardstick runs with them: one thread's fixed work, no waits (an awk
# loop), whose ratio is what the machine's share of a processor alone
# costs a task that never waits (1x on a machine with processors to
# spare; more where others' work fills it too); a scenario near it loses
# no time in its waits. Its ratio against the yardstick's is what LIMIT
# (default 3) bounds. -o keeps every run's transcript and time in DIR.
set -uo pipefail
runs=3
busy=12
limit=3
keep=
summary_only=
while getopts "n:l:x:o:s:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    l) busy=$OPTARG ;;
    x) limit=$OPTARG ;;
    o) keep=$OPTARG ;;
    s) summary_only=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -n $summary_only ]] || : "${NB_BUILD:?NB_BUILD names the build folder (build/release)}"
cd "$root" || exit 2
scenarios=("$@")
if [[ ${#scenarios[@]} -eq 0 ]]; then
  for s in scripts/demo.d/*.sh; do scenarios+=("$s"); done
fi
if [[ -n $summary_only ]]; then
  [[ -f $summary_only/run.txt ]] || { echo "loaded-main-job: no run kept in $summary_only" >&2; exit 2; }
  dir=$summary_only
  mapfile -t scenarios <"$dir/scenarios.txt"
elif [[ -n $keep ]]; then
  mkdir -p "$keep" && dir=$keep
else
  dir=$(mktemp -d)
fi
yardstick=$dir/yardstick.sh
[[ -n $summary_only ]] || echo "awk 'BEGIN { for (i = 0; i < 20000000; ++i) s += i % 7; print s }'" >"$yardstick"
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
if [[ -n $keep || -n $summary_only ]]; then
  trap 'stop_loops' EXIT
else
  trap 'stop_loops; rm -rf "$dir"' EXIT
fi
start_loops() {
  local k
  for ((k = 0; k < busy; ++k)); do
    bash -c 'while :; do :; done' &
    loops+=($!)
  done
}

# One run of scenario $1 as way $2 (idle or loaded), round $3: its
# transcript in $dir, its wall time in seconds on stdout.
run_one() {
  local name out begin end
  name=$(basename "$1" .sh)
  out=$dir/$name.$2.$3
  begin=$(date +%s.%N)
  bash "$1" >"$out" 2>&1
  echo "exit status $?" >>"$out"
  end=$(date +%s.%N)
  echo "$begin $end" | awk '{printf "%.3f\n", $2 - $1}' >"$out.time"
}

if [[ -z $summary_only ]]; then
  started=$(date -u '+%-d %b %Y %H:%M:%S UTC')
  load_start=$(cut -d' ' -f1-3 /proc/loadavg)
  for ((r = 1; r <= runs; ++r)); do
    for s in "$yardstick" "${scenarios[@]}"; do
      echo "round $r: $(basename "$s" .sh) idle" >&2
      run_one "$s" idle "$r"
      echo "round $r: $(basename "$s" .sh) beside $busy busy loops" >&2
      start_loops
      run_one "$s" loaded "$r"
      stop_loops
    done
  done
  ended=$(date -u '+%-d %b %Y %H:%M:%S UTC')
  load_end=$(cut -d' ' -f1-3 /proc/loadavg)
  printf '%s\n' "${scenarios[@]}" >"$dir/scenarios.txt"
  echo "$busy" >"$dir/busy.txt"
  {
    echo "Run of $started to $ended on $(nproc) processors, $busy busy loops beside the loaded runs; load averages (1, 5, 15 minutes) $load_start at its start, $load_end at its end."
    echo "Each time the median of $runs runs (their range in brackets), in seconds of wall time."
  } >"$dir/run.txt"
fi
busy=$(cat "$dir/busy.txt")
cat "$dir/run.txt"
echo
status=0
python3 - "$dir" "$limit" "$busy" "$yardstick" "${scenarios[@]}" <<'EOF' || status=1
import filecmp, glob, os, statistics, sys

folder, limit, busy, scenarios = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4:]
yardstick = os.path.basename(scenarios[0])[:-3]


def times(name, way):
    xs = []
    for path in sorted(glob.glob(os.path.join(folder, f"{name}.{way}.*.time"))):
        with open(path) as f:
            xs.append(float(f.read()))
    return xs


def shown(xs):
    m = statistics.median(xs)
    return f"{m:.2f}" + (f" ({min(xs):.2f}–{max(xs):.2f})" if len(xs) > 1 and min(xs) != max(xs) else "")


print(f"| scenario | idle | beside {busy} busy loops | ratio (each round's) | over the yardstick's | transcript |")
print("|---|---|---|---|---|---|")
failed = []
stick = 1.0
for scenario in scenarios:
    name = os.path.basename(scenario)[:-3]
    idle, loaded = times(name, "idle"), times(name, "loaded")
    runs = sorted(p[:-5] for p in glob.glob(os.path.join(folder, f"{name}.*.*.time")))
    first = runs[0] if runs else None
    same = bool(first) and all(filecmp.cmp(first, r, shallow=False) for r in runs)
    ratio = statistics.median(loaded) / statistics.median(idle) if idle and statistics.median(idle) > 0 else float("inf")
    rounds = [l / i for l, i in zip(loaded, idle) if i > 0]
    each = f" ({min(rounds):.1f}–{max(rounds):.1f}×)" if len(rounds) > 1 else ""
    if name == yardstick:
        stick = max(ratio, 1.0)
        print(f"| the yardstick (one thread's work, no waits) | {shown(idle)} | {shown(loaded)} | {ratio:.1f}×{each} | | |")
        continue
    over = ratio / stick
    print(f"| {name} | {shown(idle)} | {shown(loaded)} | {ratio:.1f}×{each} | {over:.1f}× | "
          f"{'the same' if same else 'DIFFERS'} |")
    if not same:
        failed.append(f"{name}: a transcript differs")
    elif over >= limit:
        failed.append(f"{name}: {ratio:.1f}× its idle time beside the busy loops, {over:.1f}× the yardstick's "
                      f"(limit {limit:g}×)")
total_idle = sum(statistics.median(times(os.path.basename(s)[:-3], "idle")) for s in scenarios[1:])
total_loaded = sum(statistics.median(times(os.path.basename(s)[:-3], "loaded")) for s in scenarios[1:])
print(f"| the main job | {total_idle:.2f} | {total_loaded:.2f} | {total_loaded / total_idle:.1f}× | "
      f"{total_loaded / total_idle / stick:.1f}× | |")
for f in failed:
    print("failed: " + f)
sys.exit(1 if failed else 0)
EOF
exit $status
