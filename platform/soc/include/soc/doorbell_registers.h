// The doorbell register block's addresses, as firmware sees them: 1,024
// registers of 32 bits at 0x2_F000_0000. The firmware is given a doorbell's
// address and ORs bits 31..28 into it, which selects this block; an address
// outside it names no doorbell. The block's model is soc/doorbell.h.
#pragma once

#include <cstdint>

namespace soc {

inline constexpr uint64_t kDoorbellBase = 0x2F0000000ull;
inline constexpr uint64_t kDoorbellCount = 1024;
inline constexpr uint64_t kDoorbellSize = 4 * kDoorbellCount;
// The bits a doorbell's given address gets ORed in before it is used.
inline constexpr uint64_t kDoorbellSelect = 0xF0000000ull;

// True when [address, address + 4) is one register of the block.
inline bool DoorbellRegister(uint64_t address) {
  return address >= kDoorbellBase && address - kDoorbellBase < kDoorbellSize && address % 4 == 0;
}

}  // namespace soc
