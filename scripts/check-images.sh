#!/usr/bin/env bash
# No image links test code: for each build folder given (all of build/*
# by default) every executable in its images/ folder
#   - links no library whose sources live under a testing/ folder (the
#     fakes kits: the link line CMake wrote for the image names it), and
#   - holds no symbol of a fakes namespace (`nm -C`: "fakes::").
# Run after the builds; fails naming each image and what it carries.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
[[ ${#builds[@]} -gt 0 ]] || builds=(build/*)

# The libraries made from sources under a testing/ folder, by target name
# (each add_library(...) read whole, over its lines).
mapfile -t testing_libs < <(
  git ls-files '*CMakeLists.txt' | xargs awk '
    /^[[:space:]]*add_library\(/ { block = ""; open = 1 }
    open { block = block " " $0; if ($0 ~ /\)/) { open = 0
      if (block ~ /[[:space:](\/]testing\//) { sub(/.*add_library\([[:space:]]*/, "", block); sub(/[[:space:])].*/, "", block); print block } } }' |
    sort -u)

failures=()
checked=0
for build in "${builds[@]}"; do
  [[ -d $build/images ]] || continue
  for image in "$build"/images/*; do
    [[ -f $image && -x $image ]] || continue
    checked=$((checked + 1))
    name=$(basename "$image")
    # The image's link line (ninja's own record of it).
    link=$(ninja -C "$build" -t commands "images/$name" 2>/dev/null | tail -1 || true)
    for lib in "${testing_libs[@]}"; do
      if grep -qE "(^|[ /])lib${lib}\.a( |$)" <<<"$link"; then
        failures+=("$image links $lib (test code)")
      fi
    done
    symbols=$(nm -C "$image" 2>/dev/null | grep 'fakes::' || true)
    if [[ -n $symbols ]]; then
      failures+=("$image holds $(wc -l <<<"$symbols") symbols of a fakes namespace, e.g. $(head -1 <<<"$symbols" | cut -c20-)")
    fi
  done
done

if [[ ${#failures[@]} -gt 0 ]]; then
  printf 'check-images: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "check-images: $checked images, no test code"
