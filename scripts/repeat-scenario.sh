#!/usr/bin/env bash
# Runs one main-job scenario several times and compares the transcripts
# byte for byte (exit status included); prints the first difference and
# fails when any run differs from the first.
#
#   NB_BUILD=build/release bash scripts/repeat-scenario.sh [-n RUNS] [-j AT_ONCE] scripts/demo.d/NN-name.sh
#
# By default two runs, one after the other (the check CI makes for every
# scenario); -n 20 -j 8 runs twenty, eight at a time.
set -uo pipefail
runs=2
at_once=1
while getopts "n:j:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    j) at_once=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
scenario=${1:?a scenario script}
: "${NB_BUILD:?NB_BUILD names the build folder}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() {
  bash "$scenario" >"$dir/$1" 2>&1
  echo "exit status $?" >>"$dir/$1"
}
for ((i = 1; i <= runs; i += at_once)); do
  for ((j = i; j < i + at_once && j <= runs; ++j)); do run "$j" & done
  wait
done
status=0
for ((i = 2; i <= runs; ++i)); do
  if ! cmp -s "$dir/1" "$dir/$i"; then
    echo "$(basename "$scenario"): run $i differs from run 1:"
    diff -u "$dir/1" "$dir/$i" | head -40
    status=1
    break
  fi
done
[ $status = 0 ] && echo "$(basename "$scenario"): $runs runs, the same transcript ($(wc -l <"$dir/1") lines, $(tail -1 "$dir/1"))"
exit $status
