// The vision-resize filter on the vision unit's drivers and the ISP
// model's register banks: a full-HD frame's resizer programmed to
// 216 x 256 from a 480 x 270 source, and the fixed 276 x 328 programme.
#include "camera/vision_resize_drivers.h"
#include "camera/vision_resize_filter.h"

#include <cstring>

#include "backend_fixture.h"
#include "camera/flow_types.h"
#include "camera/pdaf_isp.h"
#include "camera/vision_stats_drv.h"
#include "capture.h"
#include "flow_world.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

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
  void Frame(Port& port, CVisionResizeWendo& vr, uint32_t W, uint32_t H, uint8_t prescale,
             PDAF::ISP::PDP const* pdp = nullptr) {
    Buf* meta = port.w.Own(sizeof(sMetaData));
    sICVisionInputs* m = &reinterpret_cast<sMetaData*>(meta->plane[0].data())->capture.vision;
    m->pdpWindow[0] = W;
    m->pdpWindow[1] = H;
    m->rsclPrescaleMode = prescale;
    m->pdpParams = pdp;
    m->sensorOutputSize[0] = 4;
    m->sensorOutputSize[1] = 2;
    m->sensorBlackLevel = 64;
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

// A frame's phase-detection record reaches unit 0's block at 0x2C: its
// words, its positions moved by the sensor's output size, the black level
// negated and as given, the block on; a frame without one turns it off.
TEST_F(VisionResizeOnTheModel, AFramesPhaseDetectionRecordReachesTheUnitsBlock) {
  WithEngine([&] {
    Port port;
    port.w.Pool(0, 2, 2, 216 * 256);
    CVisionResizeWendo vr("VisionRes", 0, false, &port);
    vr.Started();
    using R = PDAF::ISP::PDP;
    auto* r = new R{};
    r->At(R::kControl) = 0x81;
    r->At(R::kSitesB) = 100u | 200u << 16;
    Frame(port, vr, 640, 480, 0, r);
    auto pdp = [&](uint32_t offset) { return hw.pipe0.Peek<uint32_t>(0x5C000 + 0x2C + offset); };
    EXPECT_EQ(pdp(0x00), 0x80u);
    EXPECT_EQ(pdp(0x84), 104u | 202u << 16);
    EXPECT_EQ(pdp(0x24) & 0x1FFFF, 0x1FFC0u);
    EXPECT_EQ(pdp(0x28) & 0x1FFFF, 0x40u);
    vr.ISRDMADoneIRQ(4);
    vr.SignalProcessor();
    Frame(port, vr, 640, 480, 0);
    EXPECT_EQ(pdp(0x00), 0x81u);
    vr.ISRDMADoneIRQ(4);
    vr.SignalProcessor();
    EXPECT_EQ(port.w.Held(), 0);
    delete r;
  });
}

}  // namespace

namespace {

// The consumer of "VISRES".
class ResultSink : public CFilter {
 public:
  ResultSink() : CFilter("VisResSink", nullptr, 30, 1, 0, 0) {}
  std::vector<std::vector<CBuffer*>> got;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    got.emplace_back(b, b + count);
  }
};

TEST_F(VisionResizeOnTheModel, TheKernelObjectOutputsAFrameOnTheUnitsDone) {
  WithEngine([&] {
    auto* vr = new CVisionResizeFilterWendo("VisionRes", nullptr, 40, 0, false, nullptr);
    ASSERT_TRUE(vr->Ready());
    auto* sink = new ResultSink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    ASSERT_EQ(sink->Spawn(4096, 1, &sema, false), 0u);
    CPipe in("ICVisionRes", nullptr, 4), out("VISRES", nullptr, 4);
    ASSERT_EQ(vr->BindInput(0, &in), 0u);
    ASSERT_EQ(vr->BindOutput(0, &out), 0u);
    ASSERT_EQ(sink->BindInput(0, &out), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const outSize[1] = {216 * 256}, metaSize[1] = {sizeof(sMetaData)}, hostSize[1] = {0x3000};
    CBufferPoolStatic results("VisResOut", nullptr, 2, 1, outSize, align, stride);
    CBufferPoolStatic metas("Meta", nullptr, 2, 1, metaSize, align, stride);
    CBufferPoolStatic hosts("Host", nullptr, 2, 1, hostSize, align, stride);
    ASSERT_EQ(vr->BindBufferPool(2, &results), 0u);
    ASSERT_EQ(vr->Start(), 0u);
    ASSERT_EQ(sink->Start(), 0u);
    uint16_t size[2] = {216, 256};
    EXPECT_EQ(vr->Command(CVisionResize::kCmdOutputSize, size, sizeof size), 0u);
    uint16_t zero[2] = {0, 256};
    EXPECT_EQ(vr->Command(CVisionResize::kCmdOutputSize, zero, sizeof zero), 0xFFFFFFFFu);
    CBuffer* meta = metas.Get(0);
    CBuffer* host = hosts.Get(0);
    std::memset(meta->Data(0), 0, sizeof(sMetaData));
    std::memset(host->Data(0), 0, 0x3000);
    static_cast<sMetaData*>(meta->Data(0))->capture.frameNumber = 4;
    sICVisionInputs* m = &static_cast<sMetaData*>(meta->Data(0))->capture.vision;
    m->pdpWindow[0] = 1104;
    m->pdpWindow[1] = 1312;
    m->rsclPrescaleMode = 1;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
    msg.ref.count = 2;
    msg.ref.buffers[0] = meta;
    msg.ref.buffers[1] = host;
    ASSERT_EQ(in.Post(&msg, 0), 0u);
    meta->Release(false, false);
    host->Release(false, false);
    // A command after the frame: the task has prepared it.
    EXPECT_EQ(vr->Command(CVisionResize::kCmdPdpEnable, zero, 1), 0u);
    EXPECT_EQ(Res(0x04), 276u | 328u << 16);
    EXPECT_TRUE(sink->got.empty());
    // The unit's done: another block's status does nothing, bit 2 completes.
    CVisionResizeFilterWendo::ISRDMADoneIRQ(vr, 1, static_cast<eRivuInterruptSource>(54));
    CVisionResizeFilterWendo::ISRDMADoneIRQ(vr, 4, static_cast<eRivuInterruptSource>(54));
    EXPECT_EQ(vr->Command(CVisionResize::kCmdPdpEnable, zero, 1), 0u);
    ASSERT_EQ(sink->got.size(), 1u);
    ASSERT_EQ(sink->got[0].size(), 4u);
    EXPECT_EQ(sink->got[0][1], meta);
    for (CBuffer* b : sink->got[0])
      if (b) b->Release(false, false);
    sink->got.clear();
    EXPECT_EQ(results.BufferInPoolGet(), 2);
    EXPECT_EQ(metas.BufferInPoolGet(), 2);
    vr->Stop();
    sink->Stop();
    delete vr;
    delete sink;
  });
}

// The kernel object keeps its name whatever becomes of the caller's
// text: a frame without its metadata is released with a line that names
// it, after the buffer its name came from was reused.
TEST_F(VisionResizeOnTheModel, TheKernelObjectsLinesNameItAfterTheCallersNameIsGone) {
  WithEngine([&] {
    char name[32] = "FlowVisionRes03";
    auto* vr = new CVisionResizeFilterWendo(name, nullptr, 40, 3, false, nullptr);
    char irName[32] = "FlowVisionRes02";
    auto* ir = new CVisionResizeFilterWendo(irName, nullptr, 40, 2, true, nullptr);
    std::memset(name, 0xCC, sizeof name - 1);
    std::memset(irName, 0xCC, sizeof irName - 1);
    ASSERT_TRUE(vr->Ready());
    // Each unit's driver is named after its filter; only an infrared
    // channel has the second unit.
    ASSERT_NE(vr->Unit(0), nullptr);
    EXPECT_STREQ(vr->Unit(0)->Name(), "VisionStatsDrvFlowVisionRes03");
    EXPECT_EQ(vr->Unit(1), nullptr);
    ASSERT_NE(ir->Unit(1), nullptr);
    EXPECT_STREQ(ir->Unit(0)->Name(), "VisionStatsDrvFlowVisionRes02");
    EXPECT_STREQ(ir->Unit(1)->Name(), "VisionStatsDrv1FlowVisionRes02");
    delete ir;
    CPipe in("ICVisionRes", nullptr, 4);
    ASSERT_EQ(vr->BindInput(0, &in), 0u);
    ASSERT_EQ(vr->Start(), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0}, small[1] = {64};
    CBufferPoolStatic shorts("Short", nullptr, 1, 1, small, align, stride);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + 40);
    msg.ref.count = 1;
    msg.ref.buffers[0] = shorts.Get(0);
    ASSERT_EQ(in.Post(&msg, 0), 0u);
    msg.ref.buffers[0]->Release(false, false);
    // A command after the frame: the task has taken it.
    uint8_t off = 0;
    EXPECT_EQ(vr->Command(CVisionResize::kCmdPdpEnable, &off, 1), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("FlowVisionRes03: frame without its metadata released"),
              std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(shorts.BufferInPoolGet(), 1);
    vr->Stop();
    delete vr;
  });
}

}  // namespace
