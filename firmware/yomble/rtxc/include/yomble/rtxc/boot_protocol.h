// The start-up protocol between a framework image and its host driver, on
// the eight shared registers: what each side writes where, the host's boot
// block and the channel table. Both sides build from this one description.
#pragma once

#include <cstdint>

namespace yomble::boot {

// The word both sides agree on (and its complement, the host's answer). It
// differs from 0 and from the inter-processor token kept in register 0.
constexpr uint32_t kHandshakeWord = 0x59424F54;  // "YBOT"

// Shared registers: the u32 at 0x2_2BAA_4100 + 4 i.
enum Register : unsigned {
  kRegChannels = 0,   // channel count, then the boot block / table address; suspend handshake
  kRegTableSize = 1,
  kRegRowSize = 2,
  kRegExtraHeap = 3,  // the extra heap wanted, then the host's acknowledgement, then 0 (boot done)
  kRegHostFlag = 4,
  kRegProgress = 6,   // suspend and resume progress markers
  kRegStatus = 7,     // the handshake, and the boot status word of a restart
  kRegisters = 8,
};

// The host's boot block: u32 words at these byte offsets.
enum BootBlock : uint32_t {
  kBlockPhysicalBase = 0,
  kBlockTable = 4,
  kBlockSharedBase = 8,
  kBlockSharedSize = 12,
  kBlockExtraBase = 16,
  kBlockExtraSize = 20,
  kBlockBoardId = 24,
  kBlockLogBase = 28,
  kBlockLogSize = 32,
  kBlockLogOffset = 36,
  kBlockTableRegion = 40,
  kBlockArgCount = 60,
  kBlockArgs = 64,
  kBlockHeader = 64,
};
// The most boot arguments either side handles; a larger count is clamped.
constexpr uint32_t kMaxBootArgs = 256;

// The channel table: seven rows of 256 bytes at the table address rounded
// up to 64, then the rings of 64-byte slots.
constexpr uint32_t kChannels = 7;
constexpr uint32_t kRowSize = 256;
constexpr uint32_t kSlotSize = 64;
constexpr uint32_t kTableSize = 44864;  // 44800 and 64 for the alignment
enum Row : uint32_t { kRowName = 0, kRowType = 64, kRowGroup = 68, kRowSlots = 72, kRowRing = 76 };
enum ChannelType : uint32_t { kInbound = 0, kOutbound = 1, kTerminal = 2 };

struct ChannelSpec {
  char const* name;
  uint32_t type;
  uint32_t group;
  uint32_t slots;
};
constexpr ChannelSpec kChannelTable[kChannels] = {
    {"TERMINAL", kTerminal, 0, 512}, {"IO", kInbound, 1, 8},       {"DEBUG", kInbound, 1, 8},
    {"BUF_H2T", kInbound, 2, 64},    {"BUF_T2H", kOutbound, 3, 64}, {"SHAREDMALLOC", kOutbound, 3, 8},
    {"IO_T2H", kOutbound, 3, 8},
};
constexpr uint32_t kFirstRing = kChannels * kRowSize;  // +0x700
// The outbound channels whose messages the firmware waits on until the
// host answers (requests to the host); on "BUF_T2H" buffers go back to the
// host, which answers at its leisure.
constexpr char const* kAwaitedChannels[] = {"SHAREDMALLOC", "IO_T2H"};
// Of those, the ones the host answers at once from its own service (a
// grant of shared memory), which the firmware waits for without a limit.
constexpr char const* kGrantedChannels[] = {"SHAREDMALLOC"};

// Suspend and resume progress markers in register 6.
constexpr uint32_t kSuspendMarkers[] = {0x5A040100, 0x5A040200, 0x5A040300, 0x5A040400, 0x5A040500};
constexpr uint32_t kResumeMarkers[] = {0x5A060000, 0x5A060100, 0x5A060500, 0x5A0603FF,
                                       0x5A060400, 0x5A060600, 0x5A060700, 0x5A060800};

}  // namespace yomble::boot
