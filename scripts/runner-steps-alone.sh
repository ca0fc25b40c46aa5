#!/usr/bin/env bash
# Runs every step of every runner under tools/ alone (--step NAME), and
# prints a table of the result: whether it passed, how long it took, the
# steps the runner ran first because the step needs them, and the last
# line it printed when it failed. tools/README.md keeps the table.
#
#   bash scripts/runner-steps-alone.sh [-j JOBS] [-t SECONDS] [RUNNER...]
#
# NB_BUILD names the build (default build/debug, built first by the
# caller). JOBS steps run at once (default 4); each gets SECONDS (default
# 600) before it counts as hung. RUNNER picks runners by name (all when
# none is given). Exit status 1 when a step failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NB_BUILD:-$root/build/debug}
jobs=4
limit=600
while getopts "j:t:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    t) limit=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
runners=(bexlorhost/bexlorhost cameraneuralhost/cameraneuralhost fwhost/fwhost gfxhost/gfxhost isphost/isphost
         kodo2host/kodo2host mediabushost/mediabushost nbdiag/nbdiag nuvohost/nuvohost sensorhubhost/sensorhubhost
         yomblenimbrahost/yomblenimbrahost yombledemos/yomble_boot_demo yombledemos/yomble_graph_demo
         yombledemos/yomble_iop_demo yombledemos/yomble_services_demo)
if [[ $# -gt 0 ]]; then
  picked=()
  for r in "${runners[@]}"; do
    for want in "$@"; do [[ $(basename "$r") == "$want" ]] && picked+=("$r"); done
  done
  runners=("${picked[@]}")
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
n=0
for r in "${runners[@]}"; do
  bin=$build/tools/$r
  [[ -x $bin ]] || { echo "runner-steps-alone: no $bin (build it first)" >&2; exit 2; }
  while read -r step _; do
    [[ -n $step ]] || continue
    n=$((n + 1))
    printf '%s\t%s\t%s\n' "$n" "$r" "$step"
  done < <("$bin" --list)
done >"$out/todo"

one() {
  local n=$1 r=$2 step=$3 start end rc
  start=$(date +%s.%N)
  (cd "$root" && timeout -k 5 "$limit" "$build/tools/$r" --step "$step" </dev/null >"$out/$n.log" 2>&1)
  rc=$?
  end=$(date +%s.%N)
  printf '%s\t%s\t%s\t%s\t%.1f\n' "$n" "$(basename "$r")" "$step" "$rc" "$(echo "$end - $start" | bc)" >"$out/$n.res"
}
export -f one
export out build limit root
cut -f1-3 "$out/todo" | xargs -P "$jobs" -L 1 bash -c 'one "$@"' _

failed=0
echo "| runner | step | alone | seconds | ran first |"
echo "|---|---|---|---|---|"
for f in $(cd "$out" && ls -- *.res | sort -n); do
  IFS=$'\t' read -r n runner step rc secs <"$out/$f"
  first=$(sed -n 's/^(step \(.*\) runs first: a step picked needs it)$/\1/p' "$out/$n.log" | paste -sd, - | sed 's/,/, /g')
  if [[ $rc -eq 0 ]]; then
    result=passes
  else
    failed=1
    # The last line that says more than that the step or the run failed.
    why=$(grep -v -e '^$' -e ': step .* failed$' -e 'FAILED$' "$out/$n.log" | tail -1 | cut -c1-120 | sed 's/|/\\|/g')
    [[ $rc -eq 124 ]] && why="hung past ${limit} s"
    result="FAILS ($rc): $why"
  fi
  echo "| \`$runner\` | \`$step\` | $result | $secs | ${first:--} |"
done
exit $failed
