// The vision-resize filter over a recording port: the general mode's
// subsampling and crop, the fixed programme, outputs with the min/max
// statistics, the register-bank flag, the infrared unit, stops while busy,
// and malformed commands and frames.
#include "camera/vision_resize.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera/flow_types.h"
#include "camera/pdaf_isp.h"
#include "capture.h"
#include "flow_world.h"
#include "vision_resize_port.h"

namespace {

using namespace visionres_testing;

class VisionResize : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Make(0, false);
  }
  void Make(unsigned long ch, bool infrared) {
    vr.reset();
    port = std::make_unique<Port>();
    port->unit1 = infrared;
    port->Pool(0, 2, 2, 216 * 256);
    port->Pool(0, 1, 2, 216 * 256);
    vr = std::make_unique<CVisionResizeWendo>("VisionRes", ch, infrared, port.get());
    vr->Started();
  }
  // A frame: metadata, host metadata with the min/max section, a third buffer.
  struct Sent {
    Buf *meta, *host, *third;
  };
  Sent Frame(uint32_t W, uint32_t H, uint32_t registerBank = 0, uint8_t prescale = 0) {
    Sent s{port->Own(sizeof(sMetaData)), port->Own(0x3000), port->Own(16)};
    auto* record = reinterpret_cast<sMetaData*>(s.meta->plane[0].data());
    record->capture.frameNumber = 9;
    sICVisionInputs* m = &record->capture.vision;
    m->pdpWindow[0] = W;
    m->pdpWindow[1] = H;
    m->irSize[0] = 240;
    m->irSize[1] = 320;
    m->dataSource = 18;
    m->rsclPrescaleMode = prescale;
    uint32_t const count = 62, at = 0x100;
    std::memcpy(s.host->plane[0].data() + 16, &count, 4);
    std::memcpy(s.host->plane[0].data() + 160, &at, 4);
    CBuffer* b[3] = {C(s.meta), C(s.host), C(s.third)};
    sFrameExtraInfo x{};
    x.registerBank = registerBank;
    x.programmed = 0x5E4A;
    vr->BufferProcessor(0, 3, b, sizeof x, &x);
    return s;
  }
  template <typename T>
  unsigned long Cmd(uint32_t code, T a, unsigned long cut = 0) {
    return vr->CmdProcessor(code, &a, sizeof a - cut);
  }
  std::string Log() const { return yomble::testing::Captured(); }
  std::unique_ptr<Port> port;
  std::unique_ptr<CVisionResizeWendo> vr;
};

TEST_F(VisionResize, AFullHdCropBecomes216x256ThroughTwoSubsampleSteps) {
  ASSERT_EQ(Cmd(CVisionResize::kCmdInputCrop, CVisionResize::sRect{40, 20, 1920, 1080}), 0u);
  Frame(1920, 1080);
  EXPECT_EQ(vr->State(), CVisionResizeWendo::kBusy);
  EXPECT_TRUE(port->Called("PreProc(0, 0, 1)"));
  EXPECT_TRUE(port->Called("Subsample(0, 1, 1, 0)"));
  EXPECT_TRUE(port->Called("SetSrcSize(0, 480, 270)"));
  // The crop clamped to the input, then scaled by the steps.
  EXPECT_TRUE(port->Called("SetupRes(0, 10, 5, 470, 265, 216, 256)")) << port->calls.size();
  EXPECT_TRUE(port->Called("OutDma(0, 216, 256, 3, 1)"));
  EXPECT_TRUE(port->Called("Destination(18, 570, 0)"));
  EXPECT_EQ(port->signalled, std::vector<uint64_t>{0x5E4A});
  EXPECT_TRUE(port->On(0).empty());
  // The unit's done: the result leaves with the min/max statistics.
  EXPECT_EQ(vr->ISRDMADoneIRQ(4), 1);
  vr->SignalProcessor();
  auto const out = port->On(0);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].buffers.size(), 4u);
  EXPECT_EQ(out[0].extra.size(), 40u);
  uint32_t frame;
  uint16_t wh[2];
  std::memcpy(&frame, out[0].extra.data(), 4);
  std::memcpy(wh, out[0].extra.data() + 4, 4);
  EXPECT_EQ(frame, 9u);
  EXPECT_EQ(wh[0], 216);
  EXPECT_EQ(wh[1], 256);
  Buf* host = out[0].buffers[2];
  uint32_t mm[6];
  std::memcpy(mm, host->plane[0].data() + 0x100 + 0x246C, 24);
  EXPECT_EQ(mm[0], 11u);
  EXPECT_EQ(mm[1], 33u);
  EXPECT_EQ(mm[5], 77u);
  EXPECT_EQ(vr->State(), CVisionResizeWendo::kReady);
  EXPECT_EQ(port->Held(), 0);
  vr->Info();
  EXPECT_NE(Log().find("  channel = 0\n  VisionResFSM: VisionResReady\n"), std::string::npos);
}

TEST_F(VisionResize, TheFixedProgrammeFor1104x1312) {
  ASSERT_EQ(Cmd(CVisionResize::kCmdOutputSize, std::array<uint16_t, 2>{100, 100}), 0u);
  Frame(1104, 1312, 0, 1);
  EXPECT_TRUE(port->Called("SetSrcSize(0, 276, 328)"));
  EXPECT_TRUE(port->Called("SetupRes(0, 0, 0, 0x14800, 0x14800, 0xc7ce, 0xc7ce, 216, 256)"));
  EXPECT_TRUE(port->Called("MMSConfig(0, 0, 0, 216, 256, 0, 0xffff, 216)"));
  EXPECT_TRUE(port->Called("MMSEnable(0, 1)"));
}

TEST_F(VisionResize, SubsampleStepsOfSmallCrops) {
  struct Case {
    char const* name;
    uint8_t floor;
    char const* pre;
    char const* sub;
  };
  Case const cases[] = {{"floor cleared", 0, "PreProc(0, 0, 0)", "Subsample(0, 0, 0, 0)"},
                        {"floor set", 1, "PreProc(0, 0, 1)", "Subsample(0, 0, 0, 0)"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(Cmd(CVisionResize::kCmdSubsampleFloor, c.floor), 0u);
    ASSERT_EQ(Cmd(CVisionResize::kCmdInputCrop, CVisionResize::sRect{0, 0, 200, 200}), 0u);
    Frame(640, 480);
    EXPECT_TRUE(port->Called(c.pre));
    EXPECT_TRUE(port->Called(c.sub));
  }
}

// A frame programmed with the defaults: output 216 x 256 in format 3,
// luma coefficients 4, 8, 4, the PDP on, the subsample floor set.
TEST_F(VisionResize, AFrameWithTheDefaultsProgrammesTheHostsValues) {
  Sent s{port->Own(sizeof(sMetaData)), port->Own(0x3000), port->Own(16)};
  auto* record = reinterpret_cast<sMetaData*>(s.meta->plane[0].data());
  sICVisionInputs* m = &record->capture.vision;
  m->pdpWindow[0] = 216;
  m->pdpWindow[1] = 256;
  static PDAF::ISP::PDP const pdp{};
  m->pdpParams = &pdp;
  m->sensorOutputSize[0] = 4000;
  m->sensorOutputSize[1] = 3000;
  m->sensorBlackLevel = 64;
  CBuffer* b[3] = {C(s.meta), C(s.host), C(s.third)};
  sFrameExtraInfo x{};
  vr->BufferProcessor(0, 3, b, sizeof x, &x);
  EXPECT_TRUE(port->Called("OutDma(0, 216, 256, 3, 1)"));
  EXPECT_TRUE(port->Called("Luma(0, 4, 8, 4)"));
  EXPECT_TRUE(port->Called("PDPSetParams(0, 4000, 3000)"));
  EXPECT_EQ(port->pdpRecord, &pdp);  // the frame's own record
  EXPECT_TRUE(port->Called("PDPSetBlackLevel(0, 64)"));
  EXPECT_TRUE(port->Called("PDPEnable(0, 1)"));
  // The crop equals the output: both steps come from the floor.
  EXPECT_TRUE(port->Called("PreProc(0, 0, 1)"));
  EXPECT_TRUE(port->Called("SetupRes(0, 0, 0, 108, 128, 216, 256)"));
  EXPECT_EQ(vr->radialByte, 3);
  EXPECT_EQ(vr->radialGains[0], 0x1000);
  EXPECT_EQ(vr->radialGains[256], 0x1000);
}

// The phase-detection block of each unit takes the frame's record only
// when the block is on and the frame carries one; otherwise it is turned
// off and given nothing.
TEST_F(VisionResize, ThePhaseDetectionBlockTakesTheFramesRecordOnlyWhenOn) {
  static PDAF::ISP::PDP const pdp{};
  struct Case {
    bool record;
    uint8_t enable;
    bool programmed;
  } const cases[] = {{true, 1, true}, {false, 1, false}, {true, 0, false}, {false, 0, false}};
  for (Case const& c : cases) {
    Make(1, true);
    uint32_t p[2] = {CVisionResize::kPropInfrared, 1};
    ASSERT_EQ(vr->CmdProcessor(CVisionResize::kCmdPropertyWrite, p, sizeof p), 0u);
    ASSERT_EQ(Cmd(CVisionResize::kCmdPdpEnable, c.enable), 0u);
    Sent s{port->Own(sizeof(sMetaData)), port->Own(0x3000), port->Own(16)};
    sICVisionInputs* m = &reinterpret_cast<sMetaData*>(s.meta->plane[0].data())->capture.vision;
    m->pdpWindow[0] = 640;
    m->pdpWindow[1] = 480;
    m->irSize[0] = 240;
    m->irSize[1] = 320;
    m->pdpParams = c.record ? &pdp : nullptr;
    m->sensorOutputSize[0] = 4032;
    m->sensorOutputSize[1] = 3024;
    m->sensorBlackLevel = 0xFFC0;  // -64 in 16 bits
    CBuffer* b[3] = {C(s.meta), C(s.host), C(s.third)};
    sFrameExtraInfo x{};
    vr->BufferProcessor(0, 3, b, sizeof x, &x);
    for (unsigned u = 0; u < 2; ++u) {
      std::string const n = std::to_string(u);
      EXPECT_EQ(port->Called("PDPSetParams(" + n + ", 4032, 3024)"), c.programmed) << c.record << c.enable << u;
      EXPECT_EQ(port->Called("PDPSetBlackLevel(" + n + ", 65472)"), c.programmed) << c.record << c.enable << u;
      EXPECT_TRUE(port->Called("PDPEnable(" + n + ", " + (c.programmed ? "1" : "0") + ")")) << c.record << c.enable;
    }
    EXPECT_EQ(port->pdpRecord, c.programmed ? &pdp : nullptr);
  }
}

// The commands by the host's numbers, each landing on what it sets.
TEST_F(VisionResize, CommandsAndTheInfraredPropertyAnswerOnTheHostsIds) {
  ASSERT_EQ(Cmd(0u, CVisionResize::sRect{1, 2, 300, 400}), 0u);
  EXPECT_EQ(vr->crop.x, 1u);
  EXPECT_EQ(vr->crop.height, 400u);
  ASSERT_EQ(Cmd(1u, std::array<uint16_t, 2>{100, 50}), 0u);
  EXPECT_EQ(vr->outWidth, 100);
  EXPECT_EQ(vr->outHeight, 50);
  ASSERT_EQ(Cmd(2u, uint32_t{6}), 0u);
  EXPECT_EQ(vr->outFormat, 6u);
  ASSERT_EQ(Cmd(2u, uint32_t{7}), 0u);  // 7 and above are ignored
  EXPECT_EQ(vr->outFormat, 6u);
  ASSERT_EQ(Cmd(3u, uint8_t{0}), 0u);
  EXPECT_EQ(vr->subsampleFloor, 0);
  ASSERT_EQ(Cmd(4u, uint8_t{0}), 0u);
  EXPECT_EQ(vr->pdpEnable, 0);
  ASSERT_EQ(Cmd(5u, std::array<uint32_t, 2>{0x1A00, 1}), 0u);
  EXPECT_EQ(vr->irEnable, 1);
  ASSERT_EQ(Cmd(5u, std::array<uint32_t, 2>{0x1A01, 0}), 0u);  // another property: ignored
  EXPECT_EQ(vr->irEnable, 1);
  uint32_t p[2] = {0x1A00, 7};
  ASSERT_EQ(vr->CmdProcessor(6, p, sizeof p), 0u);
  EXPECT_EQ(p[1], 1u);
  uint16_t gains[257];
  for (auto& g : gains) g = 0x0800;
  struct {
    uint8_t byte, spare[7];
    uint64_t address;
  } radial{5, {}, reinterpret_cast<uintptr_t>(gains)};
  ASSERT_EQ(Cmd(7u, radial), 0u);
  EXPECT_EQ(vr->radialByte, 5);
  EXPECT_EQ(vr->radialGains[256], 0x0800);
  // An id past the table is ignored.
  EXPECT_EQ(Cmd(8u, uint32_t{0}), 0u);
}

// The subsample steps at their edges (factors 2, 4, 32, 64, 128), and the
// step added across when only the vertical factor subsamples.
TEST_F(VisionResize, SubsampleStepsAtTheirEdges) {
  struct Case {
    uint16_t outW, outH;
    uint32_t cropW, cropH;
    char const* sub;
  };
  Case const cases[] = {
      {10, 10, 39, 39, "Subsample(0, 0, 0, 0)"},      {10, 10, 40, 40, "Subsample(0, 1, 1, 0)"},
      {10, 10, 319, 319, "Subsample(0, 1, 1, 0)"},    {10, 10, 320, 320, "Subsample(0, 2, 2, 0)"},
      {10, 10, 640, 640, "Subsample(0, 3, 3, 0)"},    {10, 10, 1280, 1280, "Subsample(0, 3, 3, 0)"},
      {10, 10, 1290, 1290, "Subsample(0, 0, 0, 0)"},  {30, 100, 60, 400, "Subsample(0, 0, 0, 0)"},
      {10, 100, 20, 400, "Subsample(0, 1, 1, 0)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.cropW) + " x " + std::to_string(c.cropH));
    SetUp();
    ASSERT_EQ(Cmd(CVisionResize::kCmdOutputSize, std::array<uint16_t, 2>{c.outW, c.outH}), 0u);
    ASSERT_EQ(Cmd(CVisionResize::kCmdInputCrop, CVisionResize::sRect{0, 0, c.cropW, c.cropH}), 0u);
    Frame(4000, 3000);
    EXPECT_TRUE(port->Called(c.sub)) << port->calls.size();
  }
}

TEST_F(VisionResize, TheBankFlagFollowsTheChannel) {
  struct Case {
    unsigned long ch;
    uint32_t bank, flag;
  };
  Case const cases[] = {{0, 1, 1}, {0, 0, 0}, {3, 1, 1}, {1, 0, 1}, {2, 1, 0}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ch);
    Make(c.ch, false);
    Frame(640, 480, c.bank);
    EXPECT_TRUE(port->Called("Bank(0, " + std::to_string(c.flag) + ")"));
    char sel[64];
    std::snprintf(sel, sizeof sel, "InputConfig(0, 640, 480, %u, 0)", c.ch == 3 ? 12u : static_cast<unsigned>(c.ch));
    EXPECT_TRUE(port->Called(sel));
  }
}

TEST_F(VisionResize, WithoutAnOutputBufferTheFrameCompletesAtOnce) {
  port->pools.clear();
  vr->dbgLevel = 20;
  Frame(640, 480);
  EXPECT_NE(Log().find("VisionRes: output buffer unavailable, Bra [9, 0] prj 0"), std::string::npos);
  EXPECT_TRUE(port->Called("OutDmaEnable(0, 0)"));
  EXPECT_FALSE(port->Called("Destination(18, 570, 0)"));
  EXPECT_EQ(vr->State(), CVisionResizeWendo::kReady);
  EXPECT_TRUE(port->On(0).empty());
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(VisionResize, AnInfraredChannelWithoutItsBufferWaitsForTheMainOutput) {
  Make(1, true);
  uint32_t p[2] = {CVisionResize::kPropInfrared, 1};
  ASSERT_EQ(vr->CmdProcessor(CVisionResize::kCmdPropertyWrite, p, sizeof p), 0u);
  port->pools.erase({0, 1});
  Frame(640, 480);
  // Output 0's DMA is on: the frame waits for its interrupt.
  EXPECT_EQ(vr->State(), CVisionResizeWendo::kBusy);
  EXPECT_TRUE(port->Called("InputConfig(1, 320, 240, 10, 1)"));
  EXPECT_TRUE(port->Called("OutDmaEnable(1, 0)"));
  vr->ISRDMADoneIRQ(4);
  vr->SignalProcessor();
  EXPECT_EQ(port->On(0).size(), 1u);
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(VisionResize, AStopWhileBusyIsAcknowledgedAfterTheFrame) {
  Frame(640, 480);
  vr->Stopped();
  EXPECT_FALSE(vr->StopAcknowledged());
  Sent late = Frame(640, 480);  // dropped while stopping
  EXPECT_EQ(late.meta->retains, 0);
  vr->ISRDMADoneIRQ(0);  // another block's status: not this unit's done
  vr->SignalProcessor();
  EXPECT_FALSE(vr->StopAcknowledged());
  vr->ISRDMADoneIRQ(4);
  vr->SignalProcessor();
  EXPECT_TRUE(vr->StopAcknowledged());
  EXPECT_TRUE(port->masked);
  EXPECT_EQ(vr->State(), CVisionResizeWendo::kIdle);
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(VisionResize, AFullQueueReleasesTheFrame) {
  // The four entries: one frame in the unit, three queued.
  for (int i = 0; i < 4; ++i) Frame(640, 480);
  EXPECT_EQ(vr->Queued(), 3u);
  Sent s = Frame(640, 480);
  EXPECT_NE(Log().find("VisionRes: Buffer reference cannot be put to the queue!"), std::string::npos);
  EXPECT_EQ(s.meta->retains, 0);
  for (int i = 0; i < 4; ++i) {
    vr->ISRDMADoneIRQ(4);
    vr->SignalProcessor();
  }
  EXPECT_EQ(vr->Queued(), 0u);
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(VisionResize, MalformedCommandsAndFrames) {
  EXPECT_EQ(Cmd(CVisionResize::kCmdOutputSize, std::array<uint16_t, 2>{0, 256}), CVisionResize::kRefused);
  EXPECT_EQ(Cmd(CVisionResize::kCmdOutputSize, std::array<uint16_t, 2>{216, 0}), CVisionResize::kRefused);
  EXPECT_EQ(Cmd(CVisionResize::kCmdInputCrop, CVisionResize::sRect{}, 1), CVisionResize::kRefused);
  EXPECT_EQ(Cmd(CVisionResize::kCmdRadialGain, uint8_t{1}), CVisionResize::kRefused);
  // The radial gains: the byte and the table at the record's address; a
  // record without an address or cut before it changes nothing.
  uint16_t gains[257];
  for (unsigned k = 0; k < 257; ++k) gains[k] = static_cast<uint16_t>(0x2000 + k);
  std::array<uint8_t, 16> record{};
  record[0] = 9;
  EXPECT_EQ(Cmd(CVisionResize::kCmdRadialGain, record), CVisionResize::kRefused) << "no address";
  uint64_t const address = reinterpret_cast<uintptr_t>(gains);
  std::memcpy(record.data() + 8, &address, sizeof address);
  EXPECT_EQ(Cmd(CVisionResize::kCmdRadialGain, record, 1), CVisionResize::kRefused) << "cut short";
  EXPECT_EQ(vr->radialByte, 3);
  EXPECT_EQ(vr->radialGains[256], 0x1000);
  EXPECT_EQ(Cmd(CVisionResize::kCmdRadialGain, record), 0u);
  EXPECT_EQ(vr->radialByte, 9);
  EXPECT_EQ(vr->radialGains[0], 0x2000);
  EXPECT_EQ(vr->radialGains[256], 0x2000 + 256);
  EXPECT_EQ(vr->CmdProcessor(CVisionResize::kCmdOutputFormat, nullptr, 4), CVisionResize::kRefused);
  EXPECT_EQ(Cmd(CVisionResize::kCmdOutputFormat, uint32_t{7}), 0u);
  EXPECT_EQ(vr->outFormat, 3u);
  EXPECT_EQ(vr->outWidth, 216);
  // A crop far outside the input is clamped into it.
  ASSERT_EQ(Cmd(CVisionResize::kCmdInputCrop, CVisionResize::sRect{5000, 5000, 0xFFFFFFFF, 0xFFFFFFFF}), 0u);
  Frame(640, 480);
  EXPECT_TRUE(port->Called("SetSrcSize(0, 320, 240)"));
  EXPECT_TRUE(port->Called("SetupRes(0, 319, 239, 0, 0, 216, 256)"));
  vr->ISRDMADoneIRQ(4);
  vr->SignalProcessor();
  // A frame without metadata, or on another input, is released.
  Buf* b = port->Own(8);
  CBuffer* one[1] = {C(b)};
  vr->BufferProcessor(0, 1, one, 0, nullptr);
  EXPECT_EQ(b->retains, 0);
  Buf* c = port->Own(sizeof(sMetaData));
  CBuffer* other[1] = {C(c)};
  vr->BufferProcessor(1, 1, other, 0, nullptr);
  EXPECT_EQ(c->retains, 0);
  EXPECT_EQ(port->Held(), 0);
}

// The frame's metadata is the capture's whole record as the capture hands
// it over: the resizer takes the frame number and its vision inputs from
// the capture's part, not the record's first bytes (the exposure part);
// a plane short of the whole record is refused.
TEST_F(VisionResize, TheFrameIsTheCapturesWholeRecord) {
  struct Case {
    size_t plane;
    bool taken;
  } const cases[] = {{sizeof(sMetaData), true}, {sizeof(sMetaData) + 64, true}, {sizeof(sMetaData) - 1, false},
                     {sizeof(sICFrameMeta), false}};
  for (Case const& c : cases) {
    Make(0, false);
    yomble::testing::Clear();
    Buf* meta = port->Own(c.plane);
    std::memset(meta->plane[0].data(), 0xA5, sizeof(sICFrameMeta::ae));  // the exposure part
    auto* record = reinterpret_cast<sMetaData*>(meta->plane[0].data());
    if (c.plane >= sizeof(sICFrameMeta)) {
      record->capture.frameNumber = 321;
      record->capture.vision.pdpWindow[0] = 640;
      record->capture.vision.pdpWindow[1] = 480;
      record->capture.vision.dataSource = 7;
    }
    Buf* host = port->Own(0x3000);
    CBuffer* b[3] = {C(meta), C(host), C(port->Own(16))};
    sFrameExtraInfo x{};
    vr->BufferProcessor(0, 3, b, sizeof x, &x);
    if (!c.taken) {
      EXPECT_NE(Log().find("frame without its metadata released"), std::string::npos) << c.plane;
      for (auto const& call : port->calls) EXPECT_NE(call.rfind("InputConfig", 0), 0u) << call;
      EXPECT_EQ(port->Held(), 0) << c.plane;
      continue;
    }
    EXPECT_TRUE(port->Called("InputConfig(0, 640, 480, 0, 0)")) << c.plane;
    EXPECT_TRUE(port->Called("Destination(7, 570, 0)"));
    vr->ISRDMADoneIRQ(4);
    vr->SignalProcessor();
    auto const out = port->On(0);
    ASSERT_EQ(out.size(), 1u);
    uint32_t frame = 0;
    std::memcpy(&frame, out[0].extra.data(), 4);
    EXPECT_EQ(frame, 321u);
  }
}

}  // namespace
