// The host's readers of the gfx firmware's rings (the log channels, the
// trace, event and statistics rings) over a world whose blocks the
// firmware wrote as it liked: read and write indices, log slots naming
// any record, records of any bytes, and the shared root's pointers
// themselves. Every read stays inside the world (the host follows only
// its own record of where it put the blocks) and every drain ends.
//
// Byte 0: bits 0-2 hold the trace, event and statistics rings. Then
// records: a block byte (the root, or one of the rings' control and
// record blocks; 0xFF drains the rings), a u16 offset into the block and
// a length byte, then that many bytes written there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/gfx_world.h"

namespace {

using host::gfx::World;

struct Block {
  uint64_t root_offset;  // 0: the root itself
  uint64_t size;
};
// The blocks the firmware writes, as the world lays them out.
constexpr Block kBlocks[] = {{0, 0x2000},          {0x40, 0x20},         {0x48, 256 * 56}, {0x50, 6 * 0x20},
                             {0x58, 6 * 256 * 56}, {0x60, 0x20},         {0x68, 256 * 56}, {0x70, 0x20},
                             {0x78, 256 * 40},     {0x7c8, 6 * 256 * 216}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static std::vector<uint8_t>* span = new std::vector<uint8_t>(World::kSize);
  World world(span->data(), 0x8'0000'0000, 0x10'0000'0000, host::gfx::Regions{});
  world.HoldTrace(data[0] & 1);
  world.HoldEvents(data[0] & 2);
  world.HoldStats(data[0] & 4);
  uint8_t* blocks[sizeof kBlocks / sizeof kBlocks[0]];
  for (size_t b = 0; b < sizeof kBlocks / sizeof kBlocks[0]; ++b)
    blocks[b] = kBlocks[b].root_offset == 0 ? world.root()
                                            : world.At(World::Get<uint64_t>(world.root(), kBlocks[b].root_offset));
  for (size_t at = 1; at < size;) {
    const uint8_t which = data[at++];
    if (which == 0xFF) {
      (void)world.Drain();
      continue;
    }
    if (size - at < 3) break;
    const Block& block = kBlocks[which % (sizeof kBlocks / sizeof kBlocks[0])];
    const uint64_t offset = (data[at] | data[at + 1] << 8) % block.size;
    const size_t n = std::min<size_t>({size_t{data[at + 2]}, size - at - 3, block.size - offset});
    std::memcpy(blocks[which % (sizeof kBlocks / sizeof kBlocks[0])] + offset, data + at + 3, n);
    at += 3 + n;
  }
  (void)world.Drain();
  return 0;
}
