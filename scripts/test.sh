#!/usr/bin/env bash
# Sets up, builds and runs every test: each fuzzer for a short time box, then
# the unit and integration tests under AddressSanitizer and UBSan (last, so
# their summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."
# Every build of one commit is the same, whenever it runs: the images' build
# date and time (in their start-up lines) are the last commit's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
bash scripts/setup.sh
# Firmware reaches the simulator only through its kernel's port and soc/access.h.
bash scripts/check-seam.sh
# No camera include climbs a layer or reaches past a folder's public headers.
bash scripts/check-layers.sh
jobs=$(nproc)

cmake --preset debug
# No camera library links a library of a layer above its own (the link
# graph of the configured build).
bash scripts/check-layers.sh build/debug
cmake --build --preset debug -j "$jobs"
# No camera object calls code only a layer above defines (nm over the
# objects just built), and the links again.
bash scripts/check-layers.sh build/debug
# The optimised build the main job runs must link too (components and their
# fakes meet at link time, and which objects an archive gives changes with
# the optimisation level).
cmake --preset release
cmake --build --preset release -j "$jobs"

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
# No image links test code (the fakes kits, a fakes namespace's symbols).
bash scripts/check-images.sh build/debug build/release build/fuzz
if ctest --test-dir build/fuzz -N -L fuzz | grep -q "Total Tests: [1-9]"; then
  if ! ctest --preset fuzz -j "$jobs"; then
    # What each failed fuzzer said as it stopped (its whole output is
    # above, among the others'): the error, the input's file and bytes.
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; said = "" }
         /_fuzz: |ERROR: |leak of |^SUMMARY|Test unit written|^Base64/ { said = said "  " $0 "\n" }
         /^Test Failed/ { printf "%s failed:\n%s", name, said }' build/fuzz/Testing/Temporary/LastTest.log
    exit 1
  fi
fi

# The kernel on a real 64-bit Arm core: the cross build, booted on the
# emulated virt machine.
cmake -S firmware/nimbra/arch/aarch64 -B build/aarch64 -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-none.cmake"
cmake --build build/aarch64 -j "$jobs"
ctest --test-dir build/aarch64 --output-on-failure -j "$jobs"

if ! ctest --preset debug -j "$jobs"; then
  # What each failed test said (its whole output is above, among the
  # others'): its failed checks with what they compared, a sanitizer's
  # report and the last lines it wrote, so the record's tail shows why.
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; n = 0; keep = 0; delete tail; said = ""; inside = 0; next }
       /^Output:$/ { inside = 1; next }
       /^<end of output>$/ { inside = 0; next }
       inside {
         tail[n++ % 5] = $0
         if ($0 ~ /: Failure$/) keep = 8
         if (keep > 0 || $0 ~ /ERROR: |SUMMARY: |runtime error: |^    #[0-9] |Expected|Which is:/) {
           if (length(said) < 8000) said = said "  " $0 "\n"
           if (keep > 0) keep--
         }
       }
       /^Test (Failed|Not Run)|^Test Failed|^\*\*\*/ {
         printf "%s failed:\n%s  last lines:\n", name, said
         for (i = (n > 5 ? n - 5 : 0); i < n; i++) printf "  %s\n", tail[i % 5]
       }' build/debug/Testing/Temporary/LastTest.log
  exit 1
fi
