#!/usr/bin/env bash
# The firmware's seam: code under firmware/ reaches the simulator only
# through its kernel's architecture port and soc/access.h. Outside the
# tests/, fuzz/ and bench/ folders no firmware file may
#   - include a host header (threads, locks, streams, the host clock, files,
#     POSIX), GoogleTest or Google Benchmark;
#   - include a header of the platform layer (platform/**/include: the
#     simulated core, the bus and device models, the host link and drivers,
#     the machines), other than soc/access.h, the register-address headers
#     soc/*_registers.h and the RTXC kernel's services (rtxc/);
#   - name simcore:: or soc::Mmu.
# Host programs go to tools/, an image's process and board set-up to
# platform/host/, device models to platform/soc or platform/devices.
#
# scripts/seam-pending.txt lists the files that still break the seam and
# are yet to move, one a line; each run names them, and those that keep to
# the seam now.
set -euo pipefail
cd "$(dirname "$0")/.."

host_headers='thread|mutex|shared_mutex|condition_variable|future|atomic_wait|iostream|fstream|sstream|chrono|filesystem|pthread\.h|unistd\.h|fcntl\.h|signal\.h|dlfcn\.h|sys/[a-z_]+\.h|gtest/[^>]*|gmock/[^>]*|benchmark/[^>]*'
pending_file=scripts/seam-pending.txt
declare -A pending=()
if [[ -f $pending_file ]]; then
  while read -r line; do
    [[ -z $line || $line == \#* ]] || pending[$line]=1
  done <"$pending_file"
fi

# The platform layer's public headers, by the path an include names.
declare -A platform_header=()
while read -r h; do platform_header[$h]=1; done < <(
  git ls-files 'platform/**/include/**' | sed -E 's#^platform/(.*/)?include/##')
declare -A firmware_header=()
while read -r h; do firmware_header[$h]=1; done < <(
  git ls-files 'firmware/**/include/**' | sed -E 's#^firmware/(.*/)?include/##')

allowed() {
  case $1 in
    soc/access.h | soc/*_registers.h | rtxc/*) return 0 ;;
  esac
  return 1
}

failures=()
still=()
while read -r file; do
  why=$(grep -nE "#include\s*<($host_headers)>|simcore::|soc::Mmu" "$file" | head -3 || true)
  while read -r n inc; do
    [[ -n $inc ]] || continue
    if [[ -n ${platform_header[$inc]:-} && -z ${firmware_header[$inc]:-} ]] && ! allowed "$inc" \
       && [[ ! -f $(dirname "$file")/$inc ]]; then
      why+=${why:+$'\n'}"$n:#include \"$inc\""
    fi
  done < <(grep -nE '^\s*#\s*include\s*"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1 \2/')
  [[ -n $why ]] || continue
  if [[ -n ${pending[$file]:-} ]]; then
    still+=("$file")
    unset "pending[$file]"
  else
    failures+=("$file"$'\n'"$(sed 's/^/    /' <<<"$why")")
  fi
done < <(git ls-files firmware | grep -E '\.(c|cc|cpp|h|hpp)$' | grep -vE '/(tests?|fuzz|bench)/')

status=0
if ((${#still[@]})); then
  echo "seam: ${#still[@]} files still to move out of firmware/ ($pending_file):"
  printf '  %s\n' "${still[@]}"
fi
for f in "${!pending[@]}"; do
  echo "seam: $f keeps to the seam now (or is gone): it can leave $pending_file"
done
if ((${#failures[@]})); then
  echo "seam: these firmware files reach the host or the simulator past the port:"
  printf '  %s\n' "${failures[@]}"
  echo "Move the code behind the kernel's architecture port, into a register-address header, or to platform/ or tools/."
  status=1
fi
((status)) || echo "seam: no firmware file past the port beyond the list"
exit $status
