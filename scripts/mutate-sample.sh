#!/usr/bin/env bash
# Runs scripts/mutate.sh on a sample of the values a host or a peer can see,
# picked by a seed, and prints the result as a table for a README.
#
#   scripts/mutate-sample.sh [-B BUILD_DIR] [-n COUNT] SEED FOLDER [LIST]
#
# LIST (FOLDER/mutations.list unless given) holds one change a line:
#   FILE:LINE:FROM:TO:TARGET:TEST_REGEX
# FILE relative to FOLDER; "\:" is a colon inside FROM or TO; TEST_REGEX
# is the rest of the line and may be empty (mutate.sh then runs FILE's
# module tests); blank lines and lines starting with # are skipped.
# COUNT changes (5 unless given) are drawn without repeats by SEED, so the
# same seed on the same list draws the same rows; COUNT at least the list's
# length takes every row, in list order. Exit status 0 when every drawn
# change was caught, 1 when one survived, 2 when one could not be made.
set -uo pipefail

usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }

here=$(cd "$(dirname "$0")" && pwd)
build=build/debug
count=5
while [[ $# -gt 0 ]]; do
  case $1 in
    -B) [[ $# -ge 2 ]] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    -n) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { usage >&2; exit 2; }; count=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) break ;;
  esac
done
if [[ $# -lt 2 || $# -gt 3 ]]; then usage >&2; exit 2; fi
seed=$1 folder=${2%/} list=${3:-$2/mutations.list}
[[ $seed =~ ^[0-9]+$ ]] || { echo "mutate-sample: seed '$seed' is not a number" >&2; exit 2; }
[[ -d $folder ]] || { echo "mutate-sample: no folder $folder" >&2; exit 2; }
[[ -f $list ]] || { echo "mutate-sample: no list $list" >&2; exit 2; }

# The draw, one change a line as NUL-separated fields (file, line, from, to,
# target, regex, list line).
drawn=$(python3 - "$seed" "$count" "$list" <<'PY'
import random, sys
seed, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rows = []
for number, text in enumerate(open(path, encoding="utf-8").read().split("\n"), 1):
    if not text.strip() or text.lstrip().startswith("#"):
        continue
    fields, cur, i = [], "", 0
    while i < len(text):
        if text[i] == "\\" and text[i + 1:i + 2] == ":":
            cur += ":"; i += 2; continue
        if text[i] == ":" and len(fields) < 5:
            fields.append(cur); cur = ""; i += 1; continue
        cur += text[i]; i += 1
    fields.append(cur)
    if len(fields) != 6 or not fields[0] or not fields[1].isdigit() or not fields[2] or not fields[4]:
        sys.exit(f"mutate-sample: {path}:{number}: not FILE:LINE:FROM:TO:TARGET:TEST_REGEX")
    rows.append(fields + [str(number)])
if not rows:
    sys.exit(f"mutate-sample: {path} lists no change")
picked = rows if count >= len(rows) else [rows[i] for i in sorted(random.Random(seed).sample(range(len(rows)), count))]
print(len(rows))
for r in picked:
    print("\x1f".join(r))
PY
) || exit 2

total=$(head -1 <<<"$drawn")
caught=0 survived=0 broken=0 n=0
table="| # | list line | where | change | result |
|---|---|---|---|---|"
while IFS=$'\x1f' read -r file line from to target regex number; do
  n=$((n + 1))
  out=$("$here/mutate.sh" -B "$build" "$folder/$file" "$line" "$from" "$to" "$target" "$regex" 2>&1)
  case $out in
    caught*) caught=$((caught + 1)); verdict=${out%%:*} ;;
    SURVIVED*) survived=$((survived + 1)); verdict="**SURVIVED**" ;;
    *) broken=$((broken + 1)); verdict="not run (${out##*mutate: })" ;;
  esac
  table+=$'\n'"| $n | $number | \`$file:$line\` | \`${from//|/\\|}\` -> \`${to//|/\\|}\` | $verdict |"
done < <(tail -n +2 <<<"$drawn")

echo "Seed $seed: $n of the $total changes in $list"
echo
echo "$table"
echo
echo "$caught caught, $survived survived, $broken not run."
if [[ $broken -gt 0 ]]; then exit 2; fi
if [[ $survived -gt 0 ]]; then exit 1; fi
exit 0
