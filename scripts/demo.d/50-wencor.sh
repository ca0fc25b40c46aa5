#!/usr/bin/env bash
# WencorServiceFilter: the HID event system stand-in loads the trackpad
# plug-in bundle, matches it to a keyboard's trackpad, and plays gesture
# scripts through it; prints what reaches the applications for each gesture.
set -euo pipefail
dir="$NB_BUILD/plugins/WencorServiceFilter"
"$dir/wencor-gestures" "$dir/WencorServiceFilter.bundle" plugins/WencorServiceFilter/tools/gestures.txt
