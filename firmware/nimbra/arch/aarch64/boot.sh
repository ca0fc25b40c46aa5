#!/usr/bin/env bash
# Boots an image on the emulated virt machine (one Cortex-A57, 128 MiB) with
# its console on standard output; the image powers the machine off when it
# stops. Usage: boot.sh QEMU IMAGE.elf [seconds] [icount|host]
# The clock is the instruction count by default (one instruction a
# nanosecond, idle waits skip to the next deadline: the same console every
# run); "host" runs it on the host's time, interrupts landing wherever the
# emulator happens to be.
set -uo pipefail
qemu=$1 image=$2 limit=${3:-10} clock=${4:-icount}
clock_args=(-icount shift=0,sleep=off)
[ "$clock" = host ] && clock_args=()
exec timeout --kill-after=2 "$limit" "$qemu" -M virt -cpu cortex-a57 -m 128M -nographic -monitor none \
  -serial stdio -no-reboot "${clock_args[@]}" -kernel "$image"
