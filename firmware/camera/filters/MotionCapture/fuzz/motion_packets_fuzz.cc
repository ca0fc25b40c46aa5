// Packets as the sensor hub (or a damaged ring) could hand them over: byte
// 0 picks the ring version and the endpoint, the rest is the packet. Every
// field read must stay inside the packet, and a parsed payload inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "camera/motion_packets.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  uint32_t const version = (data[0] & 1) ? 6 : 7;
  uint32_t const endpoint = (data[0] >> 1) % 4;
  size_t n = size - 1;
  if (n > kMcPacketMax) n = kMcPacketMax;
  // An exact-size copy, so that a read past the packet is caught.
  uint8_t* packet = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  std::memcpy(packet, data + 1, n);
  sMcPacket p{};
  if (McParsePacket(packet, uint32_t(n), version, &p) == kMcOk) {
    if (p.payload < packet || p.payload + p.payloadLength > packet + n) std::abort();
    if (p.payloadLength >= McPayloadMinimum(endpoint, p.type, p.payload, p.payloadLength)) {
      sMotionDataMeta record;
      if (p.type == kMcTypeMotionSample) McBuildMotionRecord(p.payload, p.payloadLength, 1, data[0] & 2, &record);
      uint8_t reply[255];
      if (p.type == 0xA0) McI2CReadReply(p, uint8_t(p.sequence), reply);
      sMcMotionStats stats;
      McResetMotionStats(&stats);
      McAccountSample(&stats, p.sequence, version, double(p.payloadLength) * 100);
      McAccountSample(&stats, uint16_t(p.sequence + 1), version, 5000);
    }
    if (version == 7) McMakePingReply(packet, uint32_t(n), 42);
  }
  std::free(packet);
  return 0;
}
