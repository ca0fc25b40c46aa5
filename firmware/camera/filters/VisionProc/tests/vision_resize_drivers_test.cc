// The vision-resize filter on the vision unit's drivers and the ISP
// model's register banks: a full-HD frame's resizer programmed to
// 216 x 256 from a 480 x 270 source, and the fixed 276 x 328 programme.
#include "camera/vision_resize_drivers.h"

#include <cstring>

#include "backend_fixture.h"
#include "camera/flow_types.h"
#include "capture.h"
#include "flow_world.h"

namespace {

using vflow_testing::Buf;
using vflow_testing::C;

// The buffer half over the flows' buffer world.
class Port : public CVisionResDriversWendo {
 public:
  Port() : CVisionResDriversWendo("VisionRes", false, nullptr) {}
  vflow_testing::World w;
  bool PoolBound(unsigned slot) override { return w.pools.count({0, slot}) != 0; }
  CBuffer* PoolGet(unsigned slot) override { return w.PoolGet(0, slot); }
  void Release(CBuffer* b) override { w.Release(b); }
  uint8_t* Plane(CBuffer* b, unsigned p, uint64_t* s) override { return w.Plane(b, p, s); }
  uint64_t PlaneAddress(CBuffer* b, unsigned p) override { return w.PlaneAddress(b, p); }
  uint32_t PlaneStride(CBuffer* b, unsigned p) override { return w.PlaneStride(b, p); }
  void CacheInvalidate(CBuffer*, unsigned) override {}
  bool OutputBound(unsigned) override { return true; }
  bool Post(unsigned pin, unsigned long n, CBuffer* const* b, unsigned long xl, void const* x) override {
    return w.Post(0, pin, n, b, xl, x);
  }
  void SemaphoreSignal(uint64_t) override {}
  void InterruptMask(bool) override {}
};

class VisionResizeOnTheModel : public camera_backend_testing::BackendTest {
 protected:
  uint32_t Res(uint32_t offset) { return hw.pipe0.Peek<uint32_t>(0x5C000 + 0x3B0 + offset); }
  void Frame(Port& port, CVisionResizeWendo& vr, uint32_t W, uint32_t H, uint8_t prescale) {
    Buf* meta = port.w.Own(sizeof(sVisionResFrameMeta));
    auto* m = reinterpret_cast<sVisionResFrameMeta*>(meta->plane[0].data());
    m->pdpWindow[0] = W;
    m->pdpWindow[1] = H;
    m->rsclPrescaleMode = prescale;
    CBuffer* b[3] = {C(meta), C(port.w.Own(64)), C(port.w.Own(16))};
    sFrameExtraInfo x{};
    vr.BufferProcessor(0, 3, b, sizeof x, &x);
  }
};

TEST_F(VisionResizeOnTheModel, AFullHdFrameAndTheFixedProgramme) {
  WithEngine([&] {
    Port port;
    port.w.Pool(0, 2, 2, 216 * 256);
    CVisionResizeWendo vr("VisionRes", 0, false, &port);
    CVisionResize::sRect const crop{0, 0, 1920, 1080};
    ASSERT_EQ(vr.CmdProcessor(CVisionResize::kCmdInputCrop, const_cast<CVisionResize::sRect*>(&crop), sizeof crop),
              0u);
    vr.Started();
    Frame(port, vr, 1920, 1080, 0);
    EXPECT_EQ(Res(0x04), 480u | 270u << 16);
    EXPECT_EQ(Res(0x08), 216u | 256u << 16);
    EXPECT_EQ(Res(0x14) & 0x7FFFF, static_cast<uint32_t>(480.0f / 216 * 65536 + 0.5f));
    EXPECT_EQ(vr.State(), CVisionResizeWendo::kBusy);
    vr.ISRDMADoneIRQ(4);
    vr.SignalProcessor();
    ASSERT_EQ(port.w.On(0).size(), 1u);
    Frame(port, vr, 1104, 1312, 1);
    EXPECT_EQ(Res(0x04), 276u | 328u << 16);
    EXPECT_EQ(Res(0x14) & 0x7FFFF, 0x14800u);
    EXPECT_EQ(Res(0x1C) & 0x7FFFF, 0xC7CEu);
    vr.ISRDMADoneIRQ(4);
    vr.SignalProcessor();
    EXPECT_EQ(port.w.Held(), 0);
  });
}

}  // namespace
