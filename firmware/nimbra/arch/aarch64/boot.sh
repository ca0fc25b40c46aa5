#!/usr/bin/env bash
# Boots an image on the emulated virt machine (one Cortex-A57, 128 MiB) with
# its console on standard output; the image powers the machine off when it
# stops. Usage: boot.sh QEMU IMAGE.elf [seconds]
set -uo pipefail
qemu=$1 image=$2 limit=${3:-10}
exec timeout --kill-after=2 "$limit" "$qemu" -M virt -cpu cortex-a57 -m 128M -nographic -monitor none \
  -serial stdio -no-reboot -icount shift=0,sleep=off -kernel "$image"
