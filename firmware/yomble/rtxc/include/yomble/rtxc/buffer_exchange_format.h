// The 448-byte exchange block of the host buffer exchange ("BUF_H2T" and
// "BUF_T2H"), little-endian and the same both ways; shared by both sides,
// the layout is the wire format.
#pragma once

#include <cstddef>
#include <cstdint>

// Packed to 4-byte alignment: the 64-bit tag sits at +40 of a descriptor
// that itself starts at +8 of the block.
struct __attribute__((packed, aligned(4))) yombleInterProcBuffDescr {
  uint32_t address[4];
  // Bits 27..0 the plane's payload; bit 30 the firmware cleaned the data
  // cache over it. 0 in deliveries.
  uint32_t planeWord[4];
  uint32_t planes;  // 0: an empty descriptor
  uint32_t poolId;
  uint64_t tag;
};
static_assert(sizeof(yombleInterProcBuffDescr) == 48, "descriptor layout");

struct yombleInterProcMsgBuff {
  uint32_t count;  // descriptors, 0 ... 8
  yombleInterProcBuffDescr descriptors[8];
  uint32_t userLength;  // 0 ... 52
  uint8_t user[52];
};

struct yombleInterProcBlock {
  uint32_t kind;  // 1 delivery, 2 synchronous give (firmware to host only)
  yombleInterProcMsgBuff message;
};
static_assert(sizeof(yombleInterProcBlock) == 448, "exchange block layout");
static_assert(offsetof(yombleInterProcBlock, message.userLength) == 392, "user data length at +392");

namespace bufexchange {

constexpr uint32_t kBlockSize = 448;
constexpr uint32_t kMaxDescriptors = 8;
constexpr uint32_t kMaxPlanes = 4;
constexpr uint32_t kMaxUser = 52;
constexpr uint32_t kKindDelivery = 1;
constexpr uint32_t kKindGive = 2;
constexpr uint32_t kPayloadMask = 0x0FFFFFFF;
constexpr uint32_t kCleaned = 0x40000000;
// Slot arguments.
constexpr uint32_t kBlockForm = 0x10000000;  // BUF_H2T: the slot holds a block
constexpr uint32_t kPoolIdMask = 0x0FFFFFFF;
constexpr uint32_t kAnswer = 0x80000000;     // BUF_H2T answers
// The size word of a BUF_H2T answer counts the buffers of the message the
// firmware refused (0: all taken); a block it did not read at all (outside
// the shared window, over 8 descriptors) is answered with kBlockUnread.
constexpr uint32_t kBlockUnread = 0xFFFFFFFF;
constexpr uint32_t kDelivery = 0x30000000;   // BUF_T2H deliveries
constexpr uint32_t kGive = 0x10000000;       // BUF_T2H gives: OR the pin
constexpr uint32_t kTagMisc = 0x4D495343;    // 'MISC'

}  // namespace bufexchange
