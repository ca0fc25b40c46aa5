#!/usr/bin/env bash
# scripts/check-layers.sh on a scratch copy of the tree (SOURCE_DIR's files
# as they stand): a layer-2 file that includes an image-top header by
# <camera/...> or through a macro fails the include pass; a common-services
# object that calls a function only the image top defines fails the symbol
# pass, while the image top's call down to common services passes, and so
# does the climbing call once it is listed as a port.
set -euo pipefail
src=$(cd "${1:?usage: climbing_call.sh SOURCE_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$src"
git ls-files -z | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$scratch"
cd "$scratch"
git init -q . && git add -A >/dev/null

fail() { echo "FAIL: $*"; echo "--- check output:"; cat "$scratch/out"; exit 1; }
check() { # expected status, then the check's arguments
  local want=$1 got=0
  shift
  bash scripts/check-layers.sh "$@" >out 2>&1 || got=$?
  [[ $got == "$want" ]] || fail "check-layers.sh $* exited $got, not $want"
}

low=firmware/camera/common/misc/src/system_utilities.cc
top=firmware/camera/image/src/module_calibration.cc
driver=firmware/camera/bases/src/strobe_driver.cc
check 0

# The include pass: an angle include and a macro include of an image-top
# header from bases.
cp "$driver" "$driver.orig"
printf '#include <camera/module_calibration.h>\n' >>"$driver"
check 1
grep -q "strobe_driver.cc:.*camera/module_calibration.h.* climbs from bases and drivers (bases) to the image top (image)" out ||
  fail "the angle include is not named"
cp "$driver.orig" "$driver"
printf '#define SCRATCH_TOP_HEADER "camera/module_calibration.h"\n#include SCRATCH_TOP_HEADER\n' >>"$driver"
check 1
grep -q "strobe_driver.cc:.*climbs from bases and drivers (bases) to the image top (image)" out ||
  fail "the macro include is not named"
cp "$driver.orig" "$driver"
printf '#include SCRATCH_NOWHERE_HEADER\n' >>"$driver"
check 1
grep -q "SCRATCH_NOWHERE_HEADER.*names its header through a macro no camera file defines" out ||
  fail "a macro include the check cannot read passes"
mv "$driver.orig" "$driver"
check 0

# The symbol pass over the two objects, built alone.
cat >>"$low" <<'CC'
int ScratchLayerTop();
int ScratchLayerBottom();
int ScratchLayerCallUp();
int ScratchLayerBottom() { return 1; }
int ScratchLayerCallUp() { return ScratchLayerTop(); }
CC
cat >>"$top" <<'CC'
int ScratchLayerTop();
int ScratchLayerBottom();
int ScratchLayerCallDown();
int ScratchLayerTop() { return 6; }
int ScratchLayerCallDown() { return ScratchLayerBottom(); }
CC
build=build/scratch
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >configure.log 2>&1 || { cat configure.log; exit 1; }
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -nE 's|^(\S+/(system_utilities\|module_calibration)\.cc\.o): .*|\1|p' |
  grep -E 'fw_camera_(misc|image_captures)\.dir/')
((${#objects[@]} == 2)) || { echo "FAIL: the two objects not found: ${objects[*]}"; exit 1; }
ninja -C "$build" "${objects[@]}" >build.log 2>&1 || { tail -30 build.log; exit 1; }
check 1 "$build"
grep -q "system_utilities.cc calls ScratchLayerTop(), defined only by $top" out || fail "the climbing call is not named"
! grep -q ScratchLayerBottom out || fail "the call down is reported"
grep -q "production sources not built in $build" out || fail "the unbuilt sources are not said"
printf '_Z15ScratchLayerTopv a port the image top serves\n' >>scripts/layers-ports.txt
check 0 "$build"
echo "PASS: climbing includes and calls fail the layer check; calls down and ports pass"
