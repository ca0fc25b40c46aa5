// Host commands of any content and size through the flow controller's
// logic, with the stages run to idle after each: it must answer every slot
// but power down, keep at most four frames in flight and five buffers per
// client, and never read past a record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flow_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flowtest;
  Harness h;
  size_t at = 0;
  while (at + 4 <= size) {
    // A chunk: u16 claimed size, u8 id, u8 client, then the record's bytes.
    uint32_t claimed = static_cast<uint32_t>(data[at] | data[at + 1] << 8) * 4;
    uint32_t id = data[at + 2] % 13;
    uint32_t client = data[at + 3] % 4;
    at += 4;
    uint32_t length = claimed > davev::kHevcEncodeSize + 64 ? davev::kHevcEncodeSize + 64 : claimed;
    uint8_t* r = h.Record(id, client, static_cast<uint32_t>(at), length ? length : davev::kHeaderSize, client & 1);
    size_t take = size - at < 64 ? size - at : 64;
    size_t room = h.SizeOf(r) - davev::kHeaderSize;
    std::memcpy(r + davev::kHeaderSize, data + at, take < room ? take : room);
    at += take;
    size_t acks = h.acks.size();
    h.Send(r, length);
    if (id != davev::kCmdPowerDown && h.acks.size() != acks + 1) std::abort();
    h.RunToIdle(200);
    if (h.core->FramesInFlight() > FlowCore::kRingSlots) std::abort();
    for (uint32_t s = 0; s < FlowCore::kClients; ++s)
      if (h.core->PoolFree(s) > FlowCore::kPoolBuffers) std::abort();
  }
  return 0;
}
