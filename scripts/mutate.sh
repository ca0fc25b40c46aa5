#!/usr/bin/env bash
# Does a test notice when one value in the code is wrong?
#
#   scripts/mutate.sh [-B BUILD_DIR] FILE LINE FROM TO TARGET [TEST_REGEX]
#
# Changes the first FROM on line LINE of FILE into TO (both fixed text, not
# patterns), builds TARGET in BUILD_DIR (build/debug unless given), runs the
# tests TEST_REGEX selects with ctest (every test under FILE's module folder
# when no regex is given) and puts FILE back as it was, whatever happens,
# interrupts included, and builds TARGET again from the file as it is, so
# no binary is left holding the wrong value. Prints one line:
#   caught (build fails): ...      the change does not build
#   caught by N test(s): ...       a selected test fails
#   SURVIVED: ...                  every selected test still passes
# A selected test that is not run (its binary not built) catches nothing;
# their number follows the verdict on standard error.
# Exit status 0 for either verdict, 2 when the change cannot be made (FROM
# not on that line, no such file, no configured build, no test selected).
# Run it from the repository root on a tree whose tests pass.
set -uo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }

build=build/debug
if [[ ${1:-} == -B ]]; then
  [[ $# -ge 2 ]] || { usage >&2; exit 2; }
  build=$2
  shift 2
fi
if [[ $# -lt 5 || $# -gt 6 ]]; then usage >&2; exit 2; fi
file=$1 line=$2 from=$3 to=$4 target=$5 regex=${6:-}

fail() { echo "mutate: $*" >&2; exit 2; }
[[ -f $file ]] || fail "no file $file"
[[ $line =~ ^[1-9][0-9]*$ ]] || fail "line '$line' is not a line number"
[[ -n $from ]] || fail "FROM is empty"
[[ -f $build/CMakeCache.txt ]] || fail "no configured build in $build (cmake --preset debug)"

built=
saved=$(mktemp "${TMPDIR:-/tmp}/mutate.XXXXXX")
cp -p -- "$file" "$saved" || fail "cannot keep a copy of $file"
restore() {
  if [[ -f $saved ]]; then
    cp -p -- "$saved" "$file"
    rm -f -- "$saved"
    # A newer time stamp than the mutant's, so the next build compiles the
    # file as it is again.
    touch -- "$file"
    if [[ -n $built ]]; then
      cmake --build "$build" --target "$target" -j "${MUTATE_JOBS:-6}" >/dev/null 2>&1 ||
        echo "mutate: $target does not build again after $file was put back" >&2
    fi
  fi
}
trap restore EXIT
trap 'exit 130' INT TERM HUP

# The change: exactly one occurrence, on exactly that line.
# (The texts go through the environment: awk -v would read backslashes.)
if ! MUTATE_FROM=$from MUTATE_TO=$to awk -v n="$line" '
  BEGIN { a = ENVIRON["MUTATE_FROM"]; b = ENVIRON["MUTATE_TO"] }
  NR == n {
    at = index($0, a)
    if (at == 0) { found = 0; print; next }
    found = 1
    $0 = substr($0, 1, at - 1) b substr($0, at + length(a))
  }
  { print }
  END { exit (NR < n || !found) ? 1 : 0 }' "$saved" >"$file"; then
  fail "'$from' is not on line $line of $file"
fi

where="$file:$line '$from' -> '$to'"
built=yes
if ! cmake --build "$build" --target "$target" -j "${MUTATE_JOBS:-6}" >/dev/null 2>&1; then
  echo "caught (build fails): $where"
  exit 0
fi

if [[ -n $regex ]]; then
  out=$(ctest --test-dir "$build" -R "$regex" -j "${MUTATE_JOBS:-6}" 2>&1)
else
  # The module's folder: the file's own, less a trailing src/ or include/...
  dir=$(dirname -- "$file")
  dir=${dir%%/src*}
  dir=${dir%%/include*}
  dir=${dir%%/tests*}
  out=$(ctest --test-dir "$build/$dir" -j "${MUTATE_JOBS:-6}" 2>&1)
fi
if grep -q 'No tests were found' <<<"$out" || ! grep -q 'tests passed' <<<"$out"; then
  fail "no test selected for $where"
fi
# A test that did not run (its binary not built) catches nothing.
listed=$(sed -n '/The following tests FAILED:/,$p' <<<"$out" | grep -E '^[[:space:]]+[0-9]+ - ' || true)
failed=$(grep -vc '(Not Run)' <<<"$listed" || true)
[[ -z $listed ]] && failed=0
notrun=$(grep -c '(Not Run)' <<<"$listed" || true)
if [[ ${failed:-0} -gt 0 ]]; then
  echo "caught by $failed test(s): $where"
else
  echo "SURVIVED: $where"
fi
if [[ ${notrun:-0} -gt 0 ]]; then
  echo "mutate: $notrun selected test(s) not run (not built): they count for nothing" >&2
fi
