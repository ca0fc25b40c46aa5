// One ring layout on both sides: the sensor hub's ring writer and the
// camera's CIOPRingBuffer reader over one region (64-byte cells), and back;
// the packets inside parse as the hub sent them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Kavren/ring.h"
#include "camera/motion_packets.h"
#include "yomble/rtxc/iop_ring_buffer.h"
#include "yomble/rtxc/iop_ring_format.h"

namespace {

void Nop(void*, const void*, uint64_t) {}
void NopNotify(void*, uint32_t) {}
void NopBarrier(void*) {}
int g_corrupt = 0;
void Corrupt(void*, const char*, int) { ++g_corrupt; }
kavren_ring_ops const kOps{Nop, Nop, NopNotify, NopBarrier, Corrupt, nullptr};

constexpr uint64_t kRegion = iopring::kControlSize + 4096;

TEST(MotionSharedRing, HubWritesTheCameraReads) {
  std::vector<uint64_t> region(kRegion / 8, 0);
  kavren_ring hub{};
  ASSERT_TRUE(kavren_ring_init(&hub, nullptr, &kOps, region.data(), kRegion, true, 64, false));
  CIOPRingBuffer camera("IOPRingBufferReader", nullptr, region.data(), kRegion, true, -1, 0, 0, 0, false, nullptr);
  ASSERT_TRUE(camera.Usable());
  uint8_t sample[94] = {};
  sample[1] = 94;
  // Enough packets to wrap the ring several times.
  for (uint16_t seq = 0; seq < 200; ++seq) {
    uint8_t packet[kMcPacketMax];
    uint32_t const size = McBuildRequest(packet, kMcTypeMotionSample, seq, kMcKindMessage, sample, sizeof sample);
    kavren_iovec const io{packet, size};
    ASSERT_TRUE(kavren_ring_push(&hub, 0, 0, &io, 1)) << seq;
    uint8_t got[kMcPacketMax];
    uint32_t length = sizeof got, format = 0;
    ASSERT_EQ(camera.ReadMessage(got, &length, false, nullptr, nullptr, &format), 0) << seq;
    EXPECT_EQ(format, 7u);
    ASSERT_EQ(length, size);
    sMcPacket p{};
    ASSERT_EQ(McParsePacket(got, length, format, &p), kMcOk);
    EXPECT_EQ(p.sequence, seq);
    EXPECT_EQ(p.type, kMcTypeMotionSample);
  }
  EXPECT_EQ(g_corrupt, 0);
}

struct Drained {
  std::vector<std::vector<uint8_t>> packets;
};
void Deliver(void* context, uint32_t, const uint8_t* payload, uint32_t length, uint32_t) {
  static_cast<Drained*>(context)->packets.emplace_back(payload, payload + length);
}

// The camera's writer rings are laid out by the hub (the camera does not
// initialise them), as in the image.
TEST(MotionSharedRing, CameraWritesTheHubReads) {
  std::vector<uint64_t> region(kRegion / 8, 0);
  kavren_ring hub{};
  ASSERT_TRUE(kavren_ring_init(&hub, nullptr, &kOps, region.data(), kRegion, true, 64, false));
  CIOPRingBuffer camera("IOPRingBufferWriter", nullptr, region.data(), kRegion, false, -1, 0, 0, 0, false, nullptr);
  ASSERT_TRUE(camera.Usable());
  for (uint16_t seq = 0; seq < 120; ++seq) {
    uint8_t packet[kMcPacketMax];
    uint32_t const size = McBuildRateRequest(packet, seq, true, 200 + seq);
    ASSERT_EQ(camera.WriteMessage(packet, size, 0, 0), 0) << seq;
    Drained d;
    ASSERT_EQ(kavren_ring_drain(&hub, Deliver, &d), KAVREN_RING_OK) << seq;
    ASSERT_EQ(d.packets.size(), 1u);
    sMcPacket p{};
    ASSERT_EQ(McParsePacket(d.packets[0].data(), uint32_t(d.packets[0].size()), 7, &p), kMcOk);
    EXPECT_EQ(p.sequence, seq);
    EXPECT_EQ(McGet32(p.payload + 8), 200u + seq);
  }
  EXPECT_EQ(g_corrupt, 0);
}

}  // namespace
